// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The checks every file of the tool passes before it is written or read, so that a name
// planted in the working folder (a symbolic link, a FIFO, a device node, an endless or
// huge file) can neither make the tool write over another file nor hang it or fill its
// memory. A file the tool writes follows a symbolic link only to a regular file of the
// link's own owner, or never (LinkRule); a file it reads must be a regular file, checked
// on the open descriptor, of at most a size that fits its kind. Every refusal is one line
// that names the file (and a link's target) and the reason. Safe from several threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::utils {

// The largest input of each kind that is read: far above any real file of the kind, far
// below what would hurt the machine.
inline constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
inline constexpr std::uintmax_t kDeviceTableMaxBytes = 16 * kMiB;     // ip.txt
inline constexpr std::uintmax_t kNamesCsvMaxBytes = 16 * kMiB;        // names.csv
inline constexpr std::uintmax_t kWorkbookMaxBytes = 64 * kMiB;        // config.csv
inline constexpr std::uintmax_t kConfIniMaxBytes = 16 * kMiB;         // conf.ini
inline constexpr std::uintmax_t kManifestMaxBytes = 1 * kMiB;         // SHA256SUMS
inline constexpr std::uintmax_t kFirmwareImageMaxBytes = 1024 * kMiB; // QUORVEX.FW
inline constexpr std::uintmax_t kTrustFileMaxBytes = 16 * kMiB;       // the trust files
inline constexpr std::uintmax_t kSettingsFileMaxBytes = 16 * kMiB;    // a window settings file

// How a file the tool writes may be reached through a symbolic link at its name.
enum class LinkRule {
    // Followed only to a regular file of the link's own owner (an ip.txt kept elsewhere);
    // a link to anything else, or to a file of another owner, is refused.
    OwnRegularFile,
    // Refused whatever it points to (the trust files, the pending-reformat record).
    Never,
};

// Whether an input may be read through a symbolic link at its name.
enum class InputLinks { Follow, Refuse };

// A file descriptor, closed when destroyed.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// An opened file, or why it was not opened.
struct OpenedFile
{
    FileDescriptor fd;
    std::uintmax_t size = 0; // of an input when opened
    std::string error;       // one line when not opened
    bool missing = false;    // not opened because nothing is at the name (error says so too)
    bool unfit = false;      // refused: a special file, too large, a link the rule refuses
    [[nodiscard]] bool opened() const { return fd.valid(); }
};

enum class WriteMode {
    Append,  // every write goes to the end (O_APPEND)
    Rewrite, // the file is emptied, once every check has passed, and written from the start
};

// Opens the file at `path` for writing under `rule`. A missing file is made with
// `createMode` (never through a name planted meanwhile), or left missing without one.
[[nodiscard]] OpenedFile openForWriting(const std::filesystem::path& path, LinkRule rule,
                                        WriteMode mode, std::optional<mode_t> createMode);

// Where a whole-file replacement of `path` puts the new content under `rule`: the path
// itself or, for a link the rule follows, its target; with the status of the file that is
// there now (none when there is none). `error` is set instead when the rule refuses.
struct WriteTarget
{
    std::filesystem::path path;
    std::optional<struct stat> existing;
    std::string error;
    bool unfit = false; // the error is the rule's refusal, not the system's
};
[[nodiscard]] WriteTarget writeTarget(const std::filesystem::path& path, LinkRule rule);

// Opens an input for reading: O_NONBLOCK, so that a FIFO cannot hang the open, then
// checked on the descriptor to be a regular file of at most `maxBytes`.
[[nodiscard]] OpenedFile openInputFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                       InputLinks links = InputLinks::Follow);

// The whole content of an input opened as openInputFile does; never more than `maxBytes`
// is read, even from a file that grows meanwhile (it is refused as too large).
struct InputText
{
    std::optional<std::string> text;
    std::string error;    // one line when there is no text
    bool missing = false; // nothing is at the name
    bool unfit = false;   // as OpenedFile::unfit
};
[[nodiscard]] InputText readInputFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                      InputLinks links = InputLinks::Follow);

} // namespace ostrel::utils
