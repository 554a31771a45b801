#pragma once

#include "pages/TemplateVariables.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvello
{

class VariableSource;

// A control-page template (".ht" file), parsed once into a tree of text lines, loops and
// conditionals, then expanded into HTML text.
//
// Template file syntax (8-bit text, lines ending in LF or CR LF):
// - A directive line starts, after any spaces and tabs, with one of "#{", "#}", "#[" or "#]" and
//   produces no output.
// - "#{" NAME opens a loop. NAME runs, after the keyword and any blanks, up to the next space, tab or
//   end of line; the rest of the line is ignored.
// - "#[" NAME ... "=" VALUES opens a conditional. NAME is read as for a loop (so "#[ PART=1" names a
//   variable "PART=1" and has no values); then the first "=" further on the line, blanks, and VALUES
//   up to the next blank or the end: integers separated by ",". The body is shown once when the
//   variable, read as an integer (missing: 0), equals one of the pieces (an empty piece is 0; a
//   leading comma is skipped; a trailing comma adds no piece).
// - "#}" and "#]" close the innermost open block, whichever kind it is. A close at the outermost level
//   ends the template: the lines after it are never used. An unclosed block runs to the end.
// - Every other line is text: `NAME` (between backquotes) is replaced by the variable's value,
//   HTML-escaped, or by "<?>" when there is no such variable; a backquote without a partner drops
//   the rest of the line. Each text line is written followed by CR LF.
// - Lines longer than 4095 characters are taken as several lines of 4095 (the last keeps the rest).
//
// Loops draw their values from the VariableSource; each value is set as the loop's variable before
// the body is shown. Nesting is unbounded and costs no stack.
class Template
{
public:
    static constexpr size_t MaxLineLength = 4095;

    // loadTemplate: a missing or unreadable file gives an empty template (empty output).
    Template(VariableSource* source, const std::string& path);
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;
    ~Template();

    // Parses template text directly (used by the loader; handy for callers that hold the text).
    [[nodiscard]] static Template fromText(VariableSource* source, std::string_view text);

    void setVariable(std::string_view name, const char* text); // null counts as empty
    void setVariable(std::string_view name, std::string_view text);
    void setVariableInt(std::string_view name, long long value);
    [[nodiscard]] std::string getVariable(std::string_view name, std::string_view def) const;
    [[nodiscard]] int getVariableInt(std::string_view name, int def) const;

    // The expansion as text.
    [[nodiscard]] std::string render();

    [[nodiscard]] bool isEmpty() const { return lines_.empty(); }

    // "&", "<", ">", double and single quotes as character references.
    static void appendEscaped(std::string& out, std::string_view text);
    [[nodiscard]] static std::string escapeHtml(std::string_view text);

private:
    enum class Kind
    {
        Text,
        Loop,
        Conditional
    };
    struct Node
    {
        Kind kind = Kind::Text;
        int line = 0;
        std::string name;
        std::string values;
        int body = -1;
        int next = -1;
    };

    Template(VariableSource* source);
    Template(Template&& other) noexcept;
    void parse(std::string_view text);
    void buildTree();
    void emitText(std::string& out, const std::string& line) const;
    [[nodiscard]] bool conditionHolds(const Node& node) const;

    VariableSource* source_ = nullptr;
    TemplateVariables variables_;
    std::vector<std::string> lines_;
    std::vector<Node> nodes_;
    int root_ = -1;
};

} // namespace tarvello
