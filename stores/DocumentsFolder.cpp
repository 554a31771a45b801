/*
 * Finds the documents folder that goes with the running program and carries its files into the
 * application directory's own "DOC". updateDocuments either copies the whole folder at once or
 * goes through it file by file, weighing the digest of the shipped file, the digest of the kept
 * one and those recorded in "DOC.SUM" to tell an old shipped version from a user's edit. The
 * record is read before that comparison and written after it. Copies and the record are first made
 * under a ".partial" name and then renamed into place.
 */
#include "stores/DocumentsFolder.h"

#include "InstallPaths.h"
#include "platform/AppPaths.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvello
{

std::filesystem::path shippedDocumentsDirectory()
{
    return shippedDocumentsDirectoryFor(platform::executablePath());
}

std::filesystem::path shippedDocumentsDirectoryFor(const std::filesystem::path& executable)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    // With /opt/t/bin/prog the candidates are /opt/t/bin/DOC and then /opt/t/share/tarvello/DOC;
    // an empty path leaves only the configured folder below.
    if (!executable.empty())
    {
        const fs::path folder = executable.parent_path();
        candidates.push_back(folder / "DOC");
        candidates.push_back(folder.parent_path() / "share" / "tarvello" / "DOC");
    }
    candidates.push_back(fs::path(TARVELLO_INSTALL_DATA_DIR) / "DOC");
    for (const fs::path& candidate : candidates)
    {
        // The error_code overload does not throw, so a candidate that cannot be examined is passed
        // over like a missing one.
        std::error_code error;
        if (fs::is_directory(candidate, error))
        {
            return candidate;
        }
    }
    return {};
}

namespace
{

namespace fs = std::filesystem;

constexpr const char* RecordName = "DOC.SUM";

// The hexadecimal SHA-256 of the file at path; "" when it cannot be read.
std::string fileDigest(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return {};
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    std::array<char, 16384> buffer{};
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test: a
    // file of 20000 bytes gives 16384, then 3616, then 0, which ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
    {
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
        {
            return {};
        }
    }
    // End of file and a read error both end the loop; only the latter sets bad, and the digest of
    // half a file must not pass for the whole.
    if (in.bad())
    {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    {
        return {};
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 0xf];
    }
    return text;
}

// "DOC.SUM": one line per shipped version of a file, "<sha256> <path inside DOC>".
using Record = std::set<std::pair<std::string, std::string>>; // (path, digest)

Record readRecord(const fs::path& file)
{
    Record record;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t space = line.find(' ');
        // A SHA-256 in hexadecimal has 64 digits, so the first blank must stand at index 64 with a
        // path after it; other lines are dropped. Later blanks belong to the path.
        if (space == 64 && space + 1 < line.size())
        {
            record.emplace(line.substr(space + 1), line.substr(0, space));
        }
    }
    return record;
}

bool writeRecord(const fs::path& file, const Record& record)
{
    const fs::path partial = file.string() + ".partial";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [name, digest] : record)
        {
            out << digest << ' ' << name << '\n';
        }
        if (!out.flush())
        {
            return false;
        }
    }
    std::error_code error;
    fs::rename(partial, file, error);
    return !error;
}

// The regular files of shipped, as paths relative to it.
std::vector<fs::path> shippedFiles(const fs::path& shipped)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(shipped, error), end; !error && it != end; it.increment(error))
    {
        if (it->is_regular_file(error) && !it->is_symlink(error))
        {
            files.push_back(fs::relative(it->path(), shipped, error));
        }
    }
    return files;
}

// A first copy: under a temporary name and renamed at the end, so that a "DOC" is either whole or
// absent.
bool copyWhole(const fs::path& applicationDirectory, const fs::path& shipped, const fs::path& target)
{
    std::error_code error;
    const fs::path partial = applicationDirectory / "DOC.partial";
    // An interrupted run may have left this folder; its files must not mix with the new copy.
    fs::remove_all(partial, error);
    error.clear();
    fs::copy(shipped, partial, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    if (!error)
    {
        fs::rename(partial, target, error);
    }
    if (error)
    {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return false;
    }
    return true;
}

} // namespace

int updateDocuments(const std::filesystem::path& applicationDirectory, const std::filesystem::path& shipped)
{
    std::error_code error;
    const fs::path target = applicationDirectory / "DOC";
    if (shipped.empty() || !fs::is_directory(shipped, error) || fs::equivalent(shipped, target, error))
    {
        return 0;
    }
    const fs::path recordFile = applicationDirectory / RecordName;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // replaced by a fresh copy.
    const bool fresh = !fs::exists(fs::symlink_status(target, error));
    if (!fresh && !fs::is_directory(fs::symlink_status(target, error)))
    {
        return 0; // not a folder of documents (a link is the user's own arrangement): left alone
    }
    if (fresh && !copyWhole(applicationDirectory, shipped, target))
    {
        return -1;
    }
    // A new copy starts from an empty record, whatever an earlier "DOC" left in the file.
    Record record = fresh ? Record() : readRecord(recordFile);
    bool copied = fresh;
    bool failed = false;
    for (const fs::path& name : shippedFiles(shipped))
    {
        const std::string digest = fileDigest(shipped / name);
        // An empty digest must not go further: it would equal the empty current of a missing file
        // and pass as up to date.
        if (digest.empty())
        {
            continue;
        }
        const fs::path kept = target / name;
        const std::string key = name.generic_string();
        if (!fresh)
        {
            const bool present = fs::exists(fs::symlink_status(kept, error));
            const std::string current = present ? fileDigest(kept) : std::string();
            const bool unchangedOld = present && !current.empty() && record.count({key, current}) != 0;
            if (current == digest)
            {
                // Up to date.
            }
            else if (!present || (unchangedOld && fs::is_regular_file(fs::symlink_status(kept, error))))
            {
                fs::create_directories(kept.parent_path(), error);
                const fs::path partial = kept.string() + ".partial";
                fs::copy_file(shipped / name, partial, fs::copy_options::overwrite_existing, error);
                if (!error)
                {
                    fs::rename(partial, kept, error);
                }
                if (error)
                {
                    fs::remove(partial, error);
                    failed = true;
                    continue;
                }
                copied = true;
            }
            else
            {
                continue; // the user's edit: kept, and the shipped version not recorded as theirs
            }
        }
        // Older digests of the same path stay in the set beside the new one: with A recorded and B
        // shipped, both are known from here on.
        record.emplace(key, digest);
    }
    if (!writeRecord(recordFile, record))
    {
        failed = true;
    }
    // A failure outweighs the copies that succeeded: -1 even when other files were replaced.
    return failed ? -1 : copied ? 1 : 0;
}

} // namespace tarvello
