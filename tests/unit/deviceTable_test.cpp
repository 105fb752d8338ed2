// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/csvReader.h"
#include "ostrel/common/deviceTable.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Exercises the CSV reader and the device table built on ip.txt, from plain loading and storing to
// links, file modes and folders that refuse new entries. The table's path is relative, so
// DeviceTableTest moves the process into a temporary directory before a test and back afterwards.
// Print, load and store hooks are process-wide and are cleared in the same teardown. LockedFolder
// provides the folder in which the store has to fall back to rewriting the file in place.
TEST(CsvReader, SplitsFieldsQuotesAndLineEnds)
{
    // Six rows: CR LF and LF both end a row, a doubled quote inside quotes becomes one, a line end
    // inside quotes belongs to the field, and the last row needs no line end.
    std::istringstream in("a,b\r\n\n\"x,\"\"y\"\"\",z\n,lead\n\"multi\nline\"\nlast");
    auto rows = readCsv(in);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (CsvRow{"a", "b"}));
    // A blank line is a row without fields, not a row with one empty field.
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2], (CsvRow{"x,\"y\"", "z"}));
    EXPECT_EQ(rows[3], (CsvRow{"", "lead"}));
    EXPECT_EQ(rows[4], (CsvRow{"multi\nline"}));
    EXPECT_EQ(rows[5], (CsvRow{"last"}));
}

// Makes a folder refuse new entries for the life of the object: immutable where this user
// may set that (root), read-only otherwise.
class LockedFolder
{
public:
    // Tries the immutable flag first and falls back to the mode bits. The descriptor stays open
    // because the destructor needs it to clear the flag.
    explicit LockedFolder(std::filesystem::path folder) : m_folder(std::move(folder))
    {
        m_fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // The present flags are read first so that setting the new one keeps the others.
        if (m_fd >= 0 && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            // Fails without the needed privilege or on a file system without such flags;
            // m_immutable then stays false and chmod takes over.
            m_immutable = ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!m_immutable)
            chmod(m_folder.c_str(), 0555);
    }
    // The flag has to go before the mode is restored, as an immutable folder refuses chmod. The
    // object must also die before the folder's owner, which could not delete the entries
    // otherwise.
    ~LockedFolder()
    {
        int flags = 0;
        if (m_immutable && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        chmod(m_folder.c_str(), 0755);
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would unlock the folder early and close the same descriptor twice.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    // Whether a new file in the folder is really refused.
    [[nodiscard]] bool refusesNewFiles() const
    {
        // Mode bits do not tell what root may do, so a file is really created. mkstemp() writes
        // the chosen name over the six X, which is why it gets a buffer of its own.
        const std::string probe = (m_folder / "probe.XXXXXX").string();
        std::string name = probe;
        const int fd = mkstemp(name.data());
        if (fd < 0)
            return true;
        close(fd);
        unlink(name.c_str());
        return false;
    }

private:
    std::filesystem::path m_folder;
    int m_fd = -1;
    // True only once the flag was set here, so the destructor never clears one it did not set.
    bool m_immutable = false;
};

class DeviceTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    // Runs before m_dir is destroyed, so the process has left the temporary directory by the time
    // that is removed.
    void TearDown() override
    {
        utils::set_loadDeviceTable_Override({});
        utils::set_storeDeviceTable_Override({});
        utils::set_print_Override({});
        std::filesystem::current_path(m_old);
    }
    // Usable only after SetUp(), since the path is relative. The temporary stream closes at the
    // end of the statement, so the text is written before the next step.
    static void writeFile(const std::string& text) { std::ofstream(utils::IP_FILE) << text; }
    static std::string readFile()
    {
        std::ifstream in(utils::IP_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir m_dir;
    std::filesystem::path m_old;
};

TEST_F(DeviceTableTest, LoadsTheFirstFieldOfEveryNonEmptyRow)
{
    writeFile("10.0.0.1\n\n,10.0.0.9\n10.0.0.2,x\n\"10.0.0.3\" \n10.0.0.1\n");
    std::vector<std::string> printed;
    utils::set_print_Override([&](const std::string& t) { printed.push_back(t); });
    auto [status, list] = utils::loadDeviceTable();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(list, (utils::DeviceList{"10.0.0.1", "10.0.0.2", "10.0.0.3 ", "10.0.0.1"}));
    EXPECT_EQ(printed.front(), "Appending addr 10.0.0.1");
    EXPECT_EQ(printed.size(), 4u);
}

// Callers cannot tell a missing table from an empty one: both give status 0 and no addresses.
TEST_F(DeviceTableTest, MissingFileIsAnEmptyTable)
{
    auto [status, list] = utils::loadDeviceTable();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(DeviceTableTest, StoresOneAddressPerLineAndEmptyTableAsEmptyFile)
{
    ASSERT_EQ(utils::storeDeviceTable({"10.0.0.2", "10.0.0.10"}), 0);
    EXPECT_EQ(readFile(), "10.0.0.2\n10.0.0.10\n");
    // Storing nothing has to empty the file, or the two earlier addresses would be loaded again.
    ASSERT_EQ(utils::storeDeviceTable({}), 0);
    EXPECT_EQ(readFile(), "");
    EXPECT_TRUE(utils::loadDeviceTable().second.empty());
}

// Runs `work` as a user that file permissions bind: in this process when it is not root;
// as root, in a forked child that drops to nobody after `folder` and the files in it are
// given to that user. What `work` returns comes back through a pipe; absent when the
// child cannot drop its privileges (a user namespace without nobody, say).
std::optional<std::string> runUnprivileged(const std::filesystem::path& folder,
                                           const std::function<std::string()>& work)
{
    if (geteuid() != 0)
        return work();
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (lchown(entry.path().c_str(), kNobody, kNogroup) != 0)
            return std::nullopt;
    if (chown(folder.c_str(), kNobody, kNogroup) != 0)
        return std::nullopt;
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(fds[0]);
        const bool dropped =
            setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0;
        const std::string answer = dropped ? "+" + work() : "-";
        const bool sent =
            write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (answer.empty() || answer.front() != '+')
        return std::nullopt;
    return answer.substr(1);
}

TEST_F(DeviceTableTest, ReadOnlyTableIsLeftAsItWas)
{
    writeFile("10.0.0.1\n");
    chmod(utils::IP_FILE, 0444);
    const auto outcome = runUnprivileged(m_dir.path(), [] {
        std::string printed;
        utils::set_print_Override([&](const std::string& t) { printed += t + "|"; });
        const int status = utils::storeDeviceTable({"10.0.0.7"});
        utils::set_print_Override({});
        return std::to_string(status) + " " + printed;
    });
    if (!outcome)
        GTEST_SKIP() << "cannot drop root's privileges to the user nobody here";
    EXPECT_EQ(*outcome, "-1 Cannot open file named ip.txt|");
    EXPECT_EQ(readFile(), "10.0.0.1\n");
}

TEST_F(DeviceTableTest, UnwritableTableLocationFailsWithoutHalfAFile)
{
    // A directory in the table's place stops root as well, unlike file permissions.
    std::filesystem::create_directory(utils::IP_FILE);
    EXPECT_EQ(utils::storeDeviceTable({"10.0.0.7"}), -1);
    EXPECT_TRUE(std::filesystem::is_directory(utils::IP_FILE));
    // One entry means that only the directory remains and no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// ip.txt kept elsewhere through a link: the link stays, its target gets the table with its
// owner and mode, and names planted beside either file are never written through.
TEST_F(DeviceTableTest, ALinkedTableIsWrittenThroughAndPlantedLinksAreNotFollowed)
{
    test::TempDir elsewhere;
    const std::filesystem::path target = elsewhere.path() / "table";
    const std::filesystem::path victim = elsewhere.path() / "victim";
    test::writeFile(target, "127.0.0.1\n");
    test::writeFile(victim, "keep\n");
    // An unusual mode, so that a newly created file with default permissions would not match by
    // chance.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    const gid_t otherGroup = 12345; // only root may give the file to it
    // Without root the call must fail and the group stays as it was, so the later check compares
    // with the recorded state and not with otherGroup.
    ASSERT_EQ(chown(target.c_str(), getuid(), otherGroup), geteuid() == 0 ? 0 : -1);
    struct stat before
    {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    std::filesystem::create_symlink(target, utils::IP_FILE);
    // Eight links, four names in each of two folders, all lead to the victim; writing through any
    // of them would change its "keep".
    for (const std::filesystem::path& folder : {m_dir.path(), elsewhere.path()})
        for (const char* name : {".ip.txt.tmp", "ip.txt.tmp", ".table.tmp", "table.tmp"})
            std::filesystem::create_symlink(victim, folder / name);

    ASSERT_EQ(utils::storeDeviceTable({"127.0.0.7", "127.0.0.8"}), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(utils::IP_FILE));
    EXPECT_EQ(test::readFile(target), "127.0.0.7\n127.0.0.8\n");
    EXPECT_EQ(test::readFile(victim), "keep\n");
    struct stat after
    {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The mask drops the file type and leaves the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

// A folder that takes no new file (as root too: an immutable folder; else a read-only
// one) while ip.txt may be written: the table is rewritten in place, saying so.
TEST_F(DeviceTableTest, AFolderThatTakesNoNewFileGetsTheTableRewrittenInPlace)
{
    writeFile("127.0.0.1\n127.0.0.2\n127.0.0.3\n");
    // Comes after writeFile(), which could not create ip.txt in a locked folder. As a local it is
    // unlocked before the fixture removes the directory.
    const LockedFolder locked(m_dir.path());
    if (!locked.refusesNewFiles())
        GTEST_SKIP() << "neither an immutable nor a read-only folder stops this user";
    std::vector<std::string> printed;
    utils::set_print_Override([&](const std::string& t) { printed.push_back(t); });
    EXPECT_EQ(utils::storeDeviceTable({"127.0.0.9"}), 0);
    // Three addresses shrink to one, so a rewrite that did not cut the file would leave old text
    // behind.
    EXPECT_EQ(readFile(), "127.0.0.9\n");
    EXPECT_EQ(printed, (std::vector<std::string>{"The folder of ip.txt takes no new file: ip.txt "
                                                 "is rewritten in place, which is not atomic"}));
}

TEST_F(DeviceTableTest, HooksTakeTheFilesPlace)
{
    writeFile("10.0.0.1\n");
    utils::DeviceList stored;
    // The statuses 1 and 5 come back unchanged, which shows that the hook's result is passed on as
    // it is.
    utils::set_loadDeviceTable_Override([] { return std::pair{1, utils::DeviceList{"9.9.9.9"}}; });
    utils::set_storeDeviceTable_Override([&](const utils::DeviceList& l) {
        stored = l;
        return 5;
    });
    EXPECT_EQ(utils::loadDeviceTable(), (std::pair{1, utils::DeviceList{"9.9.9.9"}}));
    EXPECT_EQ(utils::storeDeviceTable({"10.0.0.8"}), 5);
    EXPECT_EQ(stored, utils::DeviceList{"10.0.0.8"});
    EXPECT_EQ(readFile(), "10.0.0.1\n");
}

} // namespace
} // namespace ostrel
