#include "foundation/ProfileFile.h"

#include "platform/PrivateProfile.h"

#include <utility>
#include <vector>

namespace tarvello
{

ProfileFile::ProfileFile(std::string path, std::string section) : path_(std::move(path)), section_(std::move(section))
{
}

std::string ProfileFile::getString(const std::string& key) const
{
    // The platform call cuts the value to the buffer; a result of size - 1 may be a cut one, so
    // the buffer is doubled until the value fits with room to spare.
    std::vector<char> buffer(80);
    for (;;)
    {
        const int size = static_cast<int>(buffer.size());
        const int got = platform::PrivateProfile::readString(path_, section_, key, "", buffer.data(), size);
        if (got < size - 1 || size > (1 << 29))
        {
            return std::string(buffer.data(), static_cast<size_t>(got));
        }
        buffer.resize(buffer.size() * 2);
    }
}

int ProfileFile::getInt(const std::string& key, int defaultValue) const
{
    return platform::PrivateProfile::readInt(path_, section_, key, defaultValue);
}

bool ProfileFile::setString(const std::string& key, const std::string& value)
{
    return platform::PrivateProfile::writeString(path_, section_, key, value);
}

bool ProfileFile::setInt(const std::string& key, int value)
{
    return setString(key, std::to_string(value));
}

} // namespace tarvello
