#include "pages/Template.h"

#include "pages/FormQuery.h"
#include "pages/VariableSource.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvello
{

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

enum class Directive
{
    None,
    OpenLoop,
    OpenConditional,
    Close
};

// Classifies a line; pos receives the index just after the keyword.
Directive classify(const std::string& line, size_t& pos)
{
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
    {
        ++i;
    }
    if (i + 1 >= line.size() || line[i] != '#')
    {
        return Directive::None;
    }
    pos = i + 2;
    switch (line[i + 1])
    {
    case '{':
        return Directive::OpenLoop;
    case '[':
        return Directive::OpenConditional;
    case '}':
    case ']':
        return Directive::Close;
    default:
        return Directive::None;
    }
}

// After blanks, the run up to the next blank or the end; pos ends just after it.
std::string readWord(const std::string& line, size_t& pos)
{
    while (pos < line.size() && isBlank(line[pos]))
    {
        ++pos;
    }
    const size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos]))
    {
        ++pos;
    }
    return line.substr(start, pos - start);
}

} // namespace

Template::Template(VariableSource* source) : source_(source) {}

Template::Template(Template&& other) noexcept = default;

Template::Template(VariableSource* source, const std::string& path) : source_(source)
{
    // A path naming a directory (an empty template name in the settings) reads as no template:
    // reading a directory through the stream buffer would throw.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
    {
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return;
    }
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    {
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    parse(text);
}

Template::~Template() = default;

Template Template::fromText(VariableSource* source, std::string_view text)
{
    Template result(source);
    result.parse(text);
    return result;
}

void Template::parse(std::string_view text)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        const bool lastWithoutBreak = end == std::string_view::npos;
        if (lastWithoutBreak)
        {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!lastWithoutBreak && !line.empty() && line.back() == '\r')
        {
            line.remove_suffix(1);
        }
        // A long line is read in pieces of MaxLineLength, the last keeping the remainder.
        do
        {
            const size_t take = line.size() < MaxLineLength ? line.size() : MaxLineLength;
            lines_.emplace_back(line.substr(0, take));
            line.remove_prefix(take);
        } while (!line.empty());
        start = end + 1;
    }
    buildTree();
}

void Template::buildTree()
{
    struct Open
    {
        int owner; // node whose body is being built; -1 for the root chain
        int last;  // last node of that chain so far
    };
    std::vector<Open> open{{-1, -1}};
    for (size_t i = 0; i < lines_.size(); ++i)
    {
        const std::string& line = lines_[i];
        size_t pos = 0;
        const Directive directive = classify(line, pos);
        if (directive == Directive::Close)
        {
            if (open.size() == 1)
            {
                break; // a close at the outermost level ends the template
            }
            open.pop_back();
            continue;
        }
        Node node;
        node.line = static_cast<int>(i);
        if (directive == Directive::OpenLoop)
        {
            node.kind = Kind::Loop;
            node.name = readWord(line, pos);
        }
        else if (directive == Directive::OpenConditional)
        {
            node.kind = Kind::Conditional;
            node.name = readWord(line, pos);
            const size_t equals = line.find('=', pos);
            if (equals != std::string::npos)
            {
                size_t valuesPos = equals + 1;
                node.values = readWord(line, valuesPos);
            }
        }
        const int index = static_cast<int>(nodes_.size());
        nodes_.push_back(std::move(node));
        Open& top = open.back();
        if (top.last >= 0)
        {
            nodes_[static_cast<size_t>(top.last)].next = index;
        }
        else if (top.owner >= 0)
        {
            nodes_[static_cast<size_t>(top.owner)].body = index;
        }
        else
        {
            root_ = index;
        }
        top.last = index;
        if (directive != Directive::None)
        {
            open.push_back({index, -1});
        }
    }
}

void Template::setVariable(std::string_view name, const char* text)
{
    variables_.set(name, text ? std::string_view(text) : std::string_view());
}

void Template::setVariable(std::string_view name, std::string_view text)
{
    variables_.set(name, text);
}

void Template::setVariableInt(std::string_view name, long long value)
{
    variables_.setInt(name, value);
}

std::string Template::getVariable(std::string_view name, std::string_view def) const
{
    return variables_.get(name, def);
}

int Template::getVariableInt(std::string_view name, int def) const
{
    return variables_.getInt(name, def);
}

void Template::appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
}

std::string Template::escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

void Template::emitText(std::string& out, const std::string& line) const
{
    size_t pos = 0;
    while (pos < line.size())
    {
        const size_t mark = line.find('`', pos);
        if (mark == std::string::npos)
        {
            out.append(line, pos, std::string::npos);
            break;
        }
        out.append(line, pos, mark - pos);
        const size_t close = line.find('`', mark + 1);
        if (close == std::string::npos)
        {
            break; // an unpaired backquote drops the rest of the line
        }
        const std::string_view name(line.data() + mark + 1, close - mark - 1);
        if (const std::string* value = variables_.find(name))
        {
            appendEscaped(out, *value);
        }
        else
        {
            out += "<?>";
        }
        pos = close + 1;
    }
    out += "\r\n";
}

bool Template::conditionHolds(const Node& node) const
{
    const int value = variables_.getInt(node.name, 0);
    std::string_view values = node.values;
    if (!values.empty() && values.front() == ',')
    {
        values.remove_prefix(1);
    }
    while (!values.empty())
    {
        const size_t comma = values.find(',');
        const std::string_view piece = values.substr(0, comma);
        if (FormQuery::parseInt(piece) == value)
        {
            return true;
        }
        if (comma == std::string_view::npos)
        {
            break;
        }
        values.remove_prefix(comma + 1); // a trailing comma leaves nothing and adds no piece
    }
    return false;
}

std::string Template::render()
{
    std::string out;
    struct Frame
    {
        int node; // next node of the chain being emitted; -1 at its end
        int loop; // loop node whose body this chain is, or -1
    };
    std::vector<Frame> frames{{root_, -1}};
    while (!frames.empty())
    {
        Frame& frame = frames.back();
        if (frame.node < 0)
        {
            if (frame.loop >= 0)
            {
                const Node& loop = nodes_[static_cast<size_t>(frame.loop)];
                std::optional<std::string> value;
                if (source_)
                {
                    value = source_->nextValue(loop.name);
                }
                if (value)
                {
                    variables_.set(loop.name, *value);
                    frame.node = loop.body; // an empty body draws again until the loop is over
                    continue;
                }
            }
            frames.pop_back();
            continue;
        }
        const int current = frame.node;
        const Node& node = nodes_[static_cast<size_t>(current)];
        frame.node = node.next;
        switch (node.kind)
        {
        case Kind::Text:
            emitText(out, lines_[static_cast<size_t>(node.line)]);
            break;
        case Kind::Loop:
            if (source_)
            {
                source_->beginLoop(node.name);
                frames.push_back({-1, current}); // its first step draws the first value
            }
            break;
        case Kind::Conditional:
            if (node.body >= 0 && conditionHolds(node))
            {
                frames.push_back({node.body, -1});
            }
            break;
        }
    }
    return out;
}

} // namespace tarvello
