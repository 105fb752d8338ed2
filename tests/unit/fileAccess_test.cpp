// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Names planted where the tool keeps its files, through the real classes that write and
// read them: the trust store with its lock, the pending-reformat record, the result files
// and the whole-file replacement. The working folder is a subfolder of the test's own
// folder; every planted link points into the test's folder.

#include "cli/cliCommands.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/atomicFile.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/upgrade/pendingReformat.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uid_t kNobody = 65534;
const std::string kOldText = "# not a trust entry: kept byte for byte\nline two\n";

enum class Target { OwnFile, OtherOwnersFile, Fifo, Missing };

const char* nameOf(Target target)
{
    switch (target) {
    case Target::OwnFile:
        return "OwnFile";
    case Target::OtherOwnersFile:
        return "OtherOwnersFile";
    case Target::Fifo:
        return "Fifo";
    case Target::Missing:
        break;
    }
    return "Missing";
}

// The test's folder, with the working folder (the current one meanwhile) inside it.
class PlantedFiles : public ::testing::Test
{
protected:
    PlantedFiles() : m_old(fs::current_path())
    {
        fs::create_directory(m_dir.path() / "work");
        fs::current_path(m_dir.path() / "work");
    }
    ~PlantedFiles() override { fs::current_path(m_old); }

    // A link `name` in the working folder to a new target of the kind in the test's folder.
    fs::path plantLink(const std::string& name, Target kind)
    {
        const fs::path target = m_dir.path() / ("target-of-" + name);
        if (kind == Target::Fifo) {
            EXPECT_EQ(mkfifo(target.c_str(), 0644), 0);
        }
        if (kind == Target::OwnFile || kind == Target::OtherOwnersFile)
            test::writeFile(target, kOldText);
        if (kind == Target::OtherOwnersFile) {
            EXPECT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        }
        fs::create_symlink(target, name);
        return target;
    }

    static ::testing::AssertionResult untouched(const fs::path& target, Target kind)
    {
        std::error_code error;
        const bool same = kind == Target::Fifo      ? fs::is_fifo(target)
                          : kind == Target::Missing ? !fs::exists(fs::symlink_status(target, error))
                                                    : test::readFile(target) == kOldText;
        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << target << " was changed";
    }

    static bool skipsForeignOwner(Target kind)
    {
        return kind == Target::OtherOwnersFile && geteuid() != 0;
    }

    test::TempDir m_dir;
    fs::path m_old;
};

// A file that is never used through a link, and a write of it that reports its error.
struct NeverLinked
{
    const char* name;
    std::function<std::string()> write; // the refusal text, empty when the write went ahead
};

std::string trustWrite(trust::Kind kind)
{
    const trust::Verdict verdict = trust::checkPeer(kind, "127.0.0.5", "SHA256:new");
    return verdict.trusted ? "" : verdict.error;
}

std::string pendingWrite()
{
    CaptureStdout();
    const bool recorded = upgrade::recordPendingReformat("127.0.0.5");
    const std::string out = GetCapturedStdout();
    return recorded ? "" : out;
}

const std::vector<NeverLinked>& neverLinked()
{
    static const std::vector<NeverLinked> files = {
        {trust::KNOWN_HOSTS_FILE, [] { return trustWrite(trust::Kind::SshHostKey); }},
        {trust::KNOWN_CERTS_FILE, [] { return trustWrite(trust::Kind::TlsCertificate); }},
        {upgrade::PENDING_REFORMAT_FILE, pendingWrite},
    };
    return files;
}

class NeverThroughALink : public PlantedFiles,
                          public ::testing::WithParamInterface<std::tuple<NeverLinked, Target>>
{};

// Whatever the link points to, the file is neither read nor replaced through it: the
// write fails with one line naming the link and its target, which stays as it was.
TEST_P(NeverThroughALink, RefusesTheWriteAndLeavesTheTarget)
{
    const auto& [file, kind] = GetParam();
    if (skipsForeignOwner(kind))
        GTEST_SKIP() << "only root can give a file to another owner";
    const fs::path target = plantLink(file.name, kind);

    const std::string refusal = file.write();
    EXPECT_NE(refusal.find(std::string(file.name) + " is a symbolic link to " + target.string()),
              std::string::npos)
        << refusal;
    EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), refusal.ends_with('\n') ? 1 : 0)
        << refusal;
    EXPECT_TRUE(untouched(target, kind));
    EXPECT_TRUE(fs::is_symlink(file.name));
}

INSTANTIATE_TEST_SUITE_P(
    Files, NeverThroughALink,
    ::testing::Combine(::testing::ValuesIn(neverLinked()),
                       ::testing::Values(Target::OwnFile, Target::OtherOwnersFile, Target::Fifo,
                                         Target::Missing)),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).name;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name + "_" + nameOf(std::get<1>(info.param));
    });

// A lock that cannot lock (a link, a folder) is an error, not a lock silently done
// without: nothing is checked or recorded without the lock.
TEST_F(PlantedFiles, ATrustLockThatIsALinkOrAFolderIsAnError)
{
    test::writeFile(m_dir.path() / "lock-target", kOldText);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "folder");
        fs::remove_all("ostrel_trust.lock");
        if (link)
            fs::create_symlink(m_dir.path() / "lock-target", "ostrel_trust.lock");
        else
            fs::create_directory("ostrel_trust.lock");
        const trust::Verdict verdict =
            trust::checkPeer(trust::Kind::SshHostKey, "127.0.0.5", "SHA256:aaa");
        EXPECT_FALSE(verdict.trusted);
        EXPECT_NE(verdict.error.find("ostrel_trust.lock is"), std::string::npos) << verdict.error;
        EXPECT_FALSE(fs::exists(trust::KNOWN_HOSTS_FILE));
    }
    EXPECT_EQ(test::readFile(m_dir.path() / "lock-target"), kOldText);
}

// Trust files and the pending record that are not files of their kind (a FIFO no one
// writes, a huge sparse file) are refused at once, not waited on or read in full.
TEST_F(PlantedFiles, UnfitTrustFilesAndPendingRecordAreRefused)
{
    struct Case
    {
        const char* name;
        std::uintmax_t maxBytes;
        std::function<std::string()> use;
    } cases[] = {
        {trust::KNOWN_HOSTS_FILE, utils::kTrustFileMaxBytes,
         [] { return trustWrite(trust::Kind::SshHostKey); }},
        {trust::KNOWN_CERTS_FILE, utils::kTrustFileMaxBytes,
         [] { return trustWrite(trust::Kind::TlsCertificate); }},
        {upgrade::PENDING_REFORMAT_FILE, upgrade::PENDING_REFORMAT_MAX_BYTES, pendingWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.name);
        ASSERT_EQ(mkfifo(c.name, 0600), 0);
        EXPECT_NE(c.use().find(std::string(c.name) + " is a FIFO, not a regular file"),
                  std::string::npos);
        EXPECT_TRUE(fs::is_fifo(c.name));
        fs::remove(c.name);
        test::writeFile(c.name, "");
        fs::resize_file(c.name, c.maxBytes + 1);
        EXPECT_NE(c.use().find(std::string(c.name) + " is larger than " +
                               std::to_string(c.maxBytes) + " bytes"),
                  std::string::npos);
        EXPECT_EQ(fs::file_size(c.name), c.maxBytes + 1);
        fs::remove(c.name);
    }
}

class ResultFileLink : public PlantedFiles, public ::testing::WithParamInterface<Target>
{};

// A result file planted as a link after the start-of-run removal: appended to through a
// link to a regular file of the link's owner; refused in one line otherwise, the run's
// status then 1.
TEST_P(ResultFileLink, IsAppendedOnlyThroughALinkToAnOwnRegularFile)
{
    const Target kind = GetParam();
    if (skipsForeignOwner(kind))
        GTEST_SKIP() << "only root can give a file to another owner";
    const fs::path target = plantLink("failed.txt", kind);
    const cmdline::CommandTable table({{"upgrade",
                                        [](const cmdline::CommandCall& call) {
                                            call.failed->push_back("127.0.0.7");
                                            return 0;
                                        },
                                        true, 3}});
    CaptureStdout();
    const int status =
        cmdline::runOneCommand(table, {{"upgrade", "3.2.0", "admin", "pw"}}, "failed.txt", {});
    const std::string out = GetCapturedStdout();
    if (kind == Target::OwnFile) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(test::readFile(target), kOldText + "127.0.0.7\n");
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(untouched(target, kind));
    EXPECT_NE(out.find("failed.txt is a symbolic link to " + target.string()), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Targets, ResultFileLink,
                         ::testing::Values(Target::OwnFile, Target::OtherOwnersFile, Target::Fifo,
                                           Target::Missing),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// The replacement's rule on a link, the one under ip.txt, --report and the settings
// file: followed to an own regular file (the link stays), refused to anything else.
TEST_F(PlantedFiles, ReplacementFollowsALinkOnlyToAnOwnRegularFile)
{
    for (const Target kind :
         {Target::OwnFile, Target::OtherOwnersFile, Target::Fifo, Target::Missing}) {
        if (skipsForeignOwner(kind))
            continue;
        SCOPED_TRACE(nameOf(kind));
        const std::string name = std::string("table-") + nameOf(kind);
        const fs::path target = plantLink(name, kind);
        const utils::FileWrite written = utils::replaceFileContents(name, "new\n");
        EXPECT_TRUE(fs::is_symlink(name));
        if (kind == Target::OwnFile) {
            EXPECT_TRUE(written.ok) << written.error;
            EXPECT_EQ(test::readFile(target), "new\n");
            continue;
        }
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.error.find(name + " is a symbolic link to " + target.string()), 0u)
            << written.error;
        EXPECT_TRUE(untouched(target, kind));
    }
    // The rule for the trust files refuses even the own file.
    const fs::path own = plantLink("own", Target::OwnFile);
    EXPECT_FALSE(utils::replaceFileContents("own", "new\n", utils::LinkRule::Never).ok);
    EXPECT_TRUE(untouched(own, Target::OwnFile));
}

} // namespace
} // namespace ostrel
