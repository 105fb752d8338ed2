// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/imageManifest.h"

#include "ostrel/common/fileAccess.h"
#include "ostrel/upgrade/ciSearchFilename.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace ostrel::upgrade {

namespace fs = std::filesystem;

namespace {

// Decides whether a release's firmware image may be uploaded by comparing its SHA-256 with the
// list in the same folder. imageRejection locates both files; when the list exists, checkAgainst
// parses it, picks the lines that name the image and compares their digests with the computed one.
// Computed digests go through one mutex-guarded cache, which imageDigest uses as well. Without a
// list, the process-wide g_required flag settles the outcome.
constexpr std::size_t kDigestLength = 64;

bool isHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// One line of the list; absent when it is not in either of sha256sum's two forms.
std::optional<ManifestEntry> parseLine(std::string_view line)
{
    // 64 digits, two separator characters and at least one character of name make 67. The length
    // is tested first, since the tests after it index up to position 65.
    if (line.size() < kDigestLength + 3 || !isHex(line.substr(0, kDigestLength)) ||
        line[kDigestLength] != ' ' ||
        (line[kDigestLength + 1] != ' ' && line[kDigestLength + 1] != '*'))
        return std::nullopt;
    // Lower-cased to match what hexOf writes, so that digests can be compared as plain strings.
    return ManifestEntry{lowerCase(line.substr(0, kDigestLength)),
                         std::string(line.substr(kDigestLength + 2))};
}

std::string hexOf(const unsigned char* bytes, unsigned int length)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f gives "3", then "f".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

// The digest of the image, read no further than its size allows.
std::optional<std::string> computeDigest(const fs::path& path)
{
    const utils::OpenedFile image = utils::openInputFile(path, utils::kFirmwareImageMaxBytes);
    if (!image.opened())
        return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::array<char, 1 << 16> buffer{};
    std::uintmax_t total = 0;
    for (;;) {
        const ssize_t got = read(image.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (total += static_cast<std::uintmax_t>(got)) > utils::kFirmwareImageMaxBytes)
            return std::nullopt;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    return hexOf(digest.data(), length);
}

// What identifies the contents read last: a file rewritten in place shows another size
// or modification time.
struct FileStamp
{
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stampOf(const fs::path& path)
{
    std::error_code error;
    FileStamp stamp{fs::file_size(path, error), {}};
    if (error)
        return std::nullopt;
    stamp.modified = fs::last_write_time(path, error);
    return error ? std::nullopt : std::optional(stamp);
}

struct CachedDigest
{
    FileStamp stamp;
    std::optional<std::string> digest;
};

// The image's digest, read once per process while its size and time stay the same. The
// five workers of a run ask for the same image at once; the lock makes one of them read
// it and the others wait for its result.
std::optional<std::string> cachedDigest(const fs::path& path)
{
    static std::mutex mutex;
    static std::map<std::string, CachedDigest> cache;
    const std::lock_guard lock(mutex);
    // Taken before the contents are read: if the file changes during the read, the digest is
    // stored under the old stamp and the next call reads the file again.
    const std::optional<FileStamp> stamp = stampOf(path);
    std::error_code error;
    // Absolute, so that a relative path and its full form share one cache entry.
    const std::string key = fs::absolute(path, error).string();
    if (!stamp || error)
        return std::nullopt;
    const auto found = cache.find(key);
    if (found != cache.end() && found->second.stamp == *stamp)
        return found->second.digest;
    std::optional<std::string> digest = computeDigest(path);
    cache[key] = {*stamp, digest};
    return digest;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return lowerCase(a) == lowerCase(b);
}

// The verdict on an image with a list beside it.
std::optional<std::string> checkAgainst(const fs::path& image, const fs::path& manifest)
{
    const utils::InputText list = utils::readInputFile(manifest, utils::kManifestMaxBytes);
    if (!list.text)
        return "Cannot read the firmware image list " + manifest.string() +
               (list.unfit ? ": " + list.error : "");
    const ManifestParse parsed = parseManifest(*list.text);
    if (!parsed.entries)
        return "The firmware image list " + manifest.string() + " is malformed: " + parsed.problem;
    // The folder's names may differ in letter case from those the list was made with.
    const std::string name = image.filename().string();
    std::vector<std::string> listed;
    for (const ManifestEntry& entry : *parsed.entries)
        if (equalIgnoringCase(entry.fileName, name))
            listed.push_back(entry.digest);
    if (listed.empty())
        return "The firmware image " + image.string() + " is not listed in " + manifest.string();
    const std::optional<std::string> digest = cachedDigest(image);
    if (!digest) {
        const utils::OpenedFile why = utils::openInputFile(image, utils::kFirmwareImageMaxBytes);
        return "Cannot read the firmware image " + image.string() +
               (why.unfit ? ": " + why.error : "");
    }
    for (const std::string& expected : listed)
        if (expected != *digest)
            return "The firmware image " + image.string() + " does not match " + manifest.string() +
                   ": its SHA-256 is " + *digest + ", the list has " + expected;
    return std::nullopt;
}

} // namespace

ManifestParse parseManifest(std::string_view text)
{
    std::vector<ManifestEntry> entries;
    std::size_t number = 0;
    while (!text.empty()) {
        // Without a further line feed, find returns npos and the minimum makes the rest of the
        // text the last line. For "ab\ncd", `end` is 2 and three characters are removed; then
        // `end` is 2 again and the second minimum stops the removal at the two that are left.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Blank lines are counted too, so the number in the message is the line's place in the
        // file.
        ++number;
        // Done before the test for a blank line, so that a line holding just a CR is passed over.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::optional<ManifestEntry> entry = parseLine(line);
        if (!entry)
            return {std::nullopt,
                    "line " + std::to_string(number) + " is not \"<SHA-256 in hex>  <file name>\""};
        entries.push_back(std::move(*entry));
    }
    return {std::move(entries), {}};
}

std::optional<std::string> imageDigest(const fs::path& path)
{
    return cachedDigest(path);
}

std::optional<std::string> imageRejection(const std::string& version, bool manifestRequired)
{
    const fs::path image = ciSearchFilename(firmwareImagePath(version));
    const fs::path manifest =
        ciSearchFilename(firmwareImagePath(version).parent_path() / kManifestName);
    if (const utils::OpenedFile file = utils::openInputFile(image, utils::kFirmwareImageMaxBytes);
        file.unfit)
        return "Cannot upload the firmware image: " + file.error;
    std::error_code error;
    if (fs::exists(manifest, error))
        return checkAgainst(image, manifest);
    if (manifestRequired)
        return "The firmware image list " + manifest.string() + " is missing (--require-manifest)";
    return std::nullopt;
}

} // namespace ostrel::upgrade
