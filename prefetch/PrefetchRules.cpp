#include "prefetch/PrefetchRules.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace tarvello
{

namespace
{

constexpr std::string_view NewRequest = "NEW_REQUEST";
constexpr std::string_view NewHref = "NEW_HREF_INPAGE";
constexpr std::string_view Power = "_POWERPERCENT";
constexpr int DontListPriority = 50;

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The "%d" conversion: blanks skipped, optional sign, at least one digit; clamped to int.
std::optional<int> readNumber(std::string_view text, size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
    {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT_MAX} + 1);
    }
    return clampToInt(negative ? -value : value);
}

} // namespace

int PrefetchRules::Rule::apply(int priority) const
{
    const int64_t scaled = int64_t{multiplier} * priority;
    return clampToInt(scaled / (divisor == 0 ? 1 : divisor) + addend);
}

PrefetchRules::Rule PrefetchRules::parseRule(std::string_view text)
{
    Rule rule;
    size_t i = 0;
    const auto multiplier = readNumber(text, i);
    if (!multiplier)
    {
        return rule;
    }
    rule.multiplier = *multiplier;
    if (i >= text.size() || text[i] != '/')
    {
        return rule;
    }
    ++i;
    const auto divisor = readNumber(text, i);
    if (!divisor)
    {
        return rule;
    }
    rule.divisor = *divisor == 0 ? 1 : *divisor;
    if (i >= text.size() || text[i] != ',')
    {
        return rule;
    }
    ++i;
    if (const auto addend = readNumber(text, i))
    {
        rule.addend = *addend;
    }
    return rule;
}

PrefetchRules::PrefetchRules(const std::string& path)
{
    (void)store_.openOrCreate(path);
    if (store_.sectionExists(NewRequest) != 1)
    {
        store_.setString(NewRequest, "Same_Domain", "1/1,1");
        store_.setString(NewRequest, "Same_Dir", "1/1,2");
        store_.setString(NewRequest, "Same_Ext", "1/1,3");
        store_.setString(NewRequest, "Same_PageContext", "1/1,5");
    }
    if (store_.sectionExists(NewHref) != 1)
    {
        store_.setString(NewHref, "Moderator", "1/1,-10");
        store_.setInt(NewHref, "Base_Priority", 100);
        store_.setInt(NewHref, "Same_Domain_Priority", 106);
        store_.setInt(NewHref, "Same_Dir_Priority", 108);
    }
    if (store_.sectionExists(Power) != 1)
    {
        store_.setInt(Power, Power, 20);
    }
    if (store_.isModified())
    {
        store_.save();
    }
}

PrefetchRules::~PrefetchRules()
{
    store_.saveAndClose();
}

PrefetchRules::Rule PrefetchRules::readRule(std::string_view section, std::string_view key) const
{
    const char* text = store_.getString(section, key);
    return text == nullptr ? Rule{} : parseRule(text);
}

int PrefetchRules::readInt(std::string_view key, int fallback) const
{
    int value = fallback;
    (void)store_.getInt(NewHref, key, value);
    return value;
}

int PrefetchRules::initialPriority(const Url& link, const Url& page, bool onDontList) const
{
    if (onDontList)
    {
        return DontListPriority;
    }
    if (link.host() != page.host())
    {
        return readInt("Base_Priority", 100);
    }
    if (link.directory() == page.directory())
    {
        return readInt("Same_Dir_Priority", 108);
    }
    return readInt("Same_Domain_Priority", 106);
}

void PrefetchRules::applyModerator(PrefetchQueue& queue, std::string_view linkText) const
{
    const Rule moderator = readRule(NewHref, "Moderator");
    for (PrefetchEntry& entry : queue)
    {
        if (entry.url.text() != linkText)
        {
            entry.priority = moderator.apply(entry.priority);
        }
    }
}

void PrefetchRules::rerankForRequest(PrefetchQueue& queue, const Url& requested, const PageContext& reference) const
{
    // The rules are read (and parsed) only for a queue that holds the requested host.
    if (std::none_of(queue.begin(), queue.end(),
                     [&requested](const PrefetchEntry& entry) { return entry.url.host() == requested.host(); }))
    {
        return;
    }
    const Rule sameDomain = readRule(NewRequest, "Same_Domain");
    const Rule sameDir = readRule(NewRequest, "Same_Dir");
    const Rule sameExt = readRule(NewRequest, "Same_Ext");
    const Rule sameContext = readRule(NewRequest, "Same_PageContext");
    const std::string directory = requested.directory();
    const std::string extension = requested.extension();
    for (PrefetchEntry& entry : queue)
    {
        if (entry.url.host() != requested.host())
        {
            continue;
        }
        entry.priority = sameDomain.apply(entry.priority);
        if (entry.url.directory() == directory)
        {
            entry.priority = sameDir.apply(entry.priority);
        }
        if (entry.url.extension() != extension)
        {
            continue;
        }
        entry.priority = sameExt.apply(entry.priority);
        if (entry.context.equals(reference))
        {
            entry.priority = sameContext.apply(entry.priority);
            const int similarity = pathSimilarity(entry.url.path(), requested.path());
            if (similarity >= 90)
            {
                entry.priority = clampToInt(int64_t{entry.priority} + similarity / 10);
            }
        }
    }
}

int PrefetchRules::pathSimilarity(std::string_view a, std::string_view b)
{
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    if (shorter.empty())
    {
        return 0;
    }
    const auto score = [](char x, char y)
    {
        const int difference = static_cast<signed char>(x) - static_cast<signed char>(y);
        return (difference == 0 ? 1 : 0) + (difference == 1 || difference == -1 ? 1 : 0);
    };
    int64_t total = 0;
    for (size_t i = 0; i < shorter.size(); ++i)
    {
        total += score(shorter[i], longer[i]);
    }
    total += 1; // the two terminators, aligned at the ends
    for (size_t j = 1; j <= shorter.size(); ++j)
    {
        total += score(shorter[shorter.size() - j], longer[longer.size() - j]);
    }
    return clampToInt(total * 100 / static_cast<int64_t>(longer.size()));
}

int PrefetchRules::powerPercent()
{
    int value = 20;
    (void)store_.getInt(Power, Power, value);
    setPowerPercent(value);
    return std::clamp(value, 0, 100);
}

void PrefetchRules::setPowerPercent(int value)
{
    store_.setInt(Power, Power, std::clamp(value, 0, 100));
}

} // namespace tarvello
