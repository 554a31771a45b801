#include "pages/Template.h"
#include "pages/VariableSource.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

// Loops with fixed values; records the calls.
class ListSource : public VariableSource
{
public:
    std::map<std::string, std::vector<std::string>> loops;
    std::map<std::string, size_t> cursor;
    std::vector<std::string> begun;

    void beginLoop(std::string_view name) override
    {
        begun.emplace_back(name);
        cursor[std::string(name)] = 0;
    }
    std::optional<std::string> nextValue(std::string_view name) override
    {
        auto it = loops.find(std::string(name));
        size_t& at = cursor[std::string(name)];
        if (it == loops.end() || at >= it->second.size())
        {
            return std::nullopt;
        }
        return it->second[at++];
    }
};

std::string render(std::string_view text, const std::map<std::string, std::string>& variables = {},
                   VariableSource* source = nullptr)
{
    Template page = Template::fromText(source, text);
    for (const auto& [name, value] : variables)
    {
        page.setVariable(name, value);
    }
    return page.render();
}

TEST(TemplateTest, TextLinesSubstituteEscapedVariables)
{
    struct Case
    {
        const char* text;
        std::map<std::string, std::string> variables;
        const char* expected;
    };
    const Case cases[] = {
        {"a`X`b", {{"X", "1"}}, "a1b\r\n"},
        {"a`X`b", {}, "a<?>b\r\n"},
        {"a`x`b", {{"X", "1"}}, "a<?>b\r\n"}, // names are case-sensitive
        {"``", {}, "<?>\r\n"},
        {"ab`cd", {{"cd", "1"}}, "ab\r\n"}, // an unpaired backquote drops the rest
        {"`A``B`", {{"A", "1"}, {"B", "2"}}, "12\r\n"},
        {"<b>`T`</b>",
         {{"T", "<i>\"Tom's\" & co</i>"}},
         "<b>&lt;i&gt;&quot;Tom&#39;s&quot; &amp; co&lt;/i&gt;</b>\r\n"},
        {"x\r\ny\n", {}, "x\r\ny\r\n"},
        {"last line", {}, "last line\r\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(render(c.text, c.variables), c.expected) << c.text;
    }
}

TEST(TemplateTest, ConditionalsCompareTheVariableWithTheirValues)
{
    struct Case
    {
        const char* directive;
        const char* value; // null: the variable is not set
        bool shown;
    };
    const Case cases[] = {
        {"#[ PART =1,3", "1", true},
        {"#[ PART =1,3", "3", true},
        {"#[ PART =1,3", "2", false},
        {"#[ PART=1", "1", false}, // the name is "PART=1"
        {"#[ PART=1", nullptr, false},
        {"#[ V =5,,6", nullptr, true}, // the empty piece is 0
        {"#[ V =,5", nullptr, false},  // a leading comma is skipped
        {"#[ V =5,", nullptr, false},  // a trailing comma adds no piece
        {"#[ V", nullptr, false},      // no values at all
        {"\t #[ V junk = 7 trailing", "7", true},
        {"#[ V =x", "0", true}, // a non-numeric piece reads as 0
        {"#[ V =-2", "-2", true},
    };
    for (const Case& c : cases)
    {
        std::map<std::string, std::string> variables;
        if (c.value)
        {
            variables[std::string(c.directive).find("PART") != std::string::npos ? "PART" : "V"] = c.value;
        }
        const std::string out = render(std::string(c.directive) + "\nbody\n#]\nafter\n", variables);
        EXPECT_EQ(out, c.shown ? "body\r\nafter\r\n" : "after\r\n")
            << c.directive << " with " << (c.value ? c.value : "none");
    }
}

TEST(TemplateTest, LoopsRepeatTheirBodyForEachValue)
{
    ListSource source;
    source.loops["ALIAS"] = {"news", "mail", "web"};
    EXPECT_EQ(render("<ul>\n  #{ ALIAS ignored words\n<li>`ALIAS`\n#}\n</ul>", {}, &source),
              "<ul>\r\n<li>news\r\n<li>mail\r\n<li>web\r\n</ul>\r\n");

    // Unknown loops give nothing; "#]" closes a loop as well as "#}".
    EXPECT_EQ(render("#{ NOTHING\nx\n#]\ny", {}, &source), "y\r\n");

    // Nested loops: the inner one restarts at every outer step.
    ListSource nested;
    nested.loops["DATE"] = {"d1", "d2"};
    nested.loops["EMAIL"] = {"a", "b"};
    EXPECT_EQ(render("#{ DATE\n#{ EMAIL\n`DATE`:`EMAIL`\n#}\n#}", {}, &nested), "d1:a\r\nd1:b\r\nd2:a\r\nd2:b\r\n");
    EXPECT_EQ(nested.begun, (std::vector<std::string>{"DATE", "EMAIL", "EMAIL"}));
}

TEST(TemplateTest, StructureQuirks)
{
    EXPECT_EQ(render("#}\nnever shown"), "");
    EXPECT_EQ(render("a\n#]\nb\n#[ X =0\nc"), "a\r\n");
    EXPECT_EQ(render("#[ X =0\nunclosed block runs to the end\n"), "unclosed block runs to the end\r\n");
    EXPECT_EQ(render("#[ X =1\nhidden\n#[ Y =0\nhidden too\n#]\n#]\nshown"), "shown\r\n");
    EXPECT_EQ(render("#x is text\n #"), "#x is text\r\n #\r\n");
}

TEST(TemplateTest, LongLinesAreReadInPiecesOf4095)
{
    const std::string line(5000, 'x');
    const std::string out = render(line + "\r\nend");
    EXPECT_EQ(out, std::string(4095, 'x') + "\r\n" + std::string(905, 'x') + "\r\nend\r\n");
    EXPECT_EQ(render(std::string(4095, 'y')), std::string(4095, 'y') + "\r\n");
}

TEST(TemplateTest, DeepNestingCostsNoStack)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
    {
        text += "#[ V =0\n";
    }
    text += "deep\n";
    EXPECT_EQ(render(text), "deep\r\n");
}

TEST(TemplateTest, LoadsFilesAndRendersThem)
{
    test::TempDir dir;
    test::TempDir::write(dir.file("page.ht"), "Hola `NAME`\n#[ N =3\ntres\n#]\n");
    Template page(nullptr, dir.file("page.ht"));
    page.setVariable("NAME", "mundo");
    page.setVariableInt("N", 3);
    page.setVariable("NULL", static_cast<const char*>(nullptr));
    EXPECT_EQ(page.getVariable("NULL", "default"), "");
    EXPECT_EQ(page.getVariable("MISSING", "default"), "default");
    EXPECT_EQ(page.getVariableInt("N", 0), 3);
    EXPECT_EQ(page.getVariableInt("MISSING", -4), -4);
    EXPECT_EQ(page.render(), "Hola mundo\r\ntres\r\n");

    // A missing template gives an empty output.
    Template missing(nullptr, dir.file("absent.ht"));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(missing.render(), "");
}

} // namespace
} // namespace tarvello
