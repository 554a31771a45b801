#include "pages/TemplateVariables.h"

#include "pages/FormQuery.h"

namespace tarvello
{

void TemplateVariables::set(std::string_view name, std::string_view value)
{
    auto it = values_.find(name);
    if (it == values_.end())
    {
        values_.emplace(std::string(name), std::string(value));
    }
    else
    {
        it->second.assign(value);
    }
}

void TemplateVariables::setInt(std::string_view name, long long value)
{
    set(name, std::to_string(value));
}

const std::string* TemplateVariables::find(std::string_view name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

std::string TemplateVariables::get(std::string_view name, std::string_view def) const
{
    const std::string* value = find(name);
    return value ? *value : std::string(def);
}

int TemplateVariables::getInt(std::string_view name, int def) const
{
    const std::string* value = find(name);
    return value ? FormQuery::parseInt(*value) : def;
}

} // namespace tarvello
