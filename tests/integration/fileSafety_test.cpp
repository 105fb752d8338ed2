// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Names planted in the working folder, through the real program: a symbolic link under the
// name of a file the tool writes, and a FIFO or a huge sparse file under the name of one it
// reads. The working folder is a subfolder of the test's own folder, and every link and
// special file planted lies in or points into the test's folder, nowhere else.

#include "ostrel/bulk/journalReader.h"
#include "ostrel/common/fileAccess.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
const std::string kOldText = "old text that must stay\n";

// What a planted link points to, in the test's folder.
enum class Target { OwnFile, OtherOwnersFile, Fifo };

const char* nameOf(Target target)
{
    switch (target) {
    case Target::OwnFile:
        return "OwnFile";
    case Target::OtherOwnersFile:
        return "OtherOwnersFile";
    case Target::Fifo:
        break;
    }
    return "Fifo";
}

// The lines of the output that contain every one of `parts`.
std::vector<std::string> linesWith(const std::string& output, const std::vector<std::string>& parts)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const auto& part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

class PlantedNames : public ::testing::Test
{
protected:
    PlantedNames() { fs::create_directory(work()); }

    fs::path work() const { return m_dir.path() / "work"; }

    // A link work/name to a new target of the kind in the test's folder; the target.
    fs::path plantLink(const std::string& name, Target kind)
    {
        const fs::path target = m_dir.path() / ("target-of-" + fs::path(name).filename().string());
        if (kind == Target::Fifo) {
            EXPECT_EQ(mkfifo(target.c_str(), 0644), 0);
        } else {
            writeFile(target, kOldText);
            if (kind == Target::OtherOwnersFile) {
                EXPECT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
            }
        }
        fs::create_symlink(target, work() / name);
        return target;
    }

    // The target as it was planted: a FIFO still, or the old text byte for byte.
    static ::testing::AssertionResult untouched(const fs::path& target, Target kind)
    {
        if (kind == Target::Fifo)
            return fs::is_fifo(target) ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << target << " was replaced";
        const std::string now = readFile(target);
        if (now == kOldText)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << target << " now holds: " << now;
    }

    ProcessResult run(const Args& args, std::map<std::string, std::string> env = {}) const
    {
        Args argv{OSTREL_TOOL_PATH, "--nogui"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.workDir = work();
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        options.env = std::move(env);
        return runProcess(argv, options);
    }

    TempDir m_dir;
};

// A file the program writes, and a call that writes it without a PDU to answer.
struct WrittenFile
{
    const char* name;
    Args args;
};

const std::vector<WrittenFile>& writtenFiles()
{
    static const std::vector<WrittenFile> files = {
        {"ip.txt", {"add", "127.0.0.5"}},
        {"ostrel-upgrade-tool-log.txt", {"list"}},
        {"report.json",
         {"--addr", "127.0.0.5", "--user", "admin", "--pass", "x", "--conffile", "conf.ini",
          "--report", "report.json"}},
    };
    return files;
}

class WrittenThroughALink : public PlantedNames,
                            public ::testing::WithParamInterface<std::tuple<WrittenFile, Target>>
{};

// A link to a regular file of the link's own owner is followed (an ip.txt kept elsewhere
// keeps working); one to another owner's file or to a FIFO is refused in one line naming
// the link and its target, and the target stays as it was.
TEST_P(WrittenThroughALink, IsFollowedOnlyToARegularFileOfItsOwner)
{
    const auto& [file, kind] = GetParam();
    if (kind == Target::OtherOwnersFile && geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    writeFile(work() / "conf.ini", "[system]\nname=rack\n");
    const fs::path target = plantLink(file.name, kind);

    const ProcessResult r = run(file.args);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    const std::string output = r.out + r.err;
    EXPECT_TRUE(fs::is_symlink(work() / file.name));
    if (kind == Target::OwnFile) {
        EXPECT_NE(readFile(target), kOldText) << "the link to the own file was not followed";
        EXPECT_TRUE(linesWith(output, {target.string()}).empty()) << output;
        return;
    }
    EXPECT_TRUE(untouched(target, kind));
    EXPECT_EQ(linesWith(output, {file.name, " is a symbolic link to " + target.string()}).size(),
              1u)
        << output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WrittenThroughALink,
    ::testing::Combine(::testing::ValuesIn(writtenFiles()),
                       ::testing::Values(Target::OwnFile, Target::OtherOwnersFile, Target::Fifo)),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).name;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name + "_" + nameOf(std::get<1>(info.param));
    });

// ssh-debug.log is written while an SSH session runs: a session with a simulated PDU, a
// link under the log's name to another owner's file or a FIFO. The session goes on; the
// log is refused once.
TEST_F(PlantedNames, SshDebugLogIsNotWrittenThroughAForeignLink)
{
    for (const Target kind : {Target::OtherOwnersFile, Target::Fifo}) {
        if (kind == Target::OtherOwnersFile && geteuid() != 0)
            continue;
        SCOPED_TRACE(nameOf(kind));
        for (const fs::path& left :
             {work() / "ssh-debug.log", work() / "ostrel_known_hosts",
              work() / "ostrel_known_certs", m_dir.path() / "target-of-ssh-debug.log"})
            fs::remove(left); // a new simulator has new keys
        SimFleet sim;
        const fs::path target = plantLink("ssh-debug.log", kind);
        const ProcessResult r = run({"--addr", sim.address(), "--user", "admin", "--pass", "admin",
                                     "--fwversion", "2.3.27"});
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err; // already at the release: nothing to do
        EXPECT_TRUE(untouched(target, kind));
        EXPECT_EQ(
            linesWith(r.out + r.err, {"ssh-debug.log is a symbolic link to " + target.string()})
                .size(),
            1u)
            << r.out << r.err;
    }
}

// An input the program reads, where it lies in the working folder, and a call that reads
// it before any PDU is reached.
struct InputFile
{
    const char* kind;
    const char* path;
    std::uintmax_t maxBytes;
    Args args;
};

Args withDevice(Args args)
{
    Args all{"--addr", "127.0.0.5", "--user", "admin", "--pass", "x"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

const std::vector<InputFile>& inputFiles()
{
    static const std::vector<InputFile> files = {
        {"ipTxt", "ip.txt", utils::kDeviceTableMaxBytes, {"list"}},
        {"namesCsv", "names.csv", utils::kNamesCsvMaxBytes,
         withDevice({"--nameconfig", "names.csv", "None"})},
        {"confIni", "conf.ini", utils::kConfIniMaxBytes, withDevice({"--conffile", "conf.ini"})},
        {"configCsv", "config.csv", utils::kWorkbookMaxBytes,
         withDevice({"--lbtconfig", "config.csv"})},
        {"manifest", "pduReleases/3.2.0/SHA256SUMS", utils::kManifestMaxBytes,
         withDevice({"--fwversion", "3.2.0"})},
        {"image", "pduReleases/3.2.0/QUORVEX.FW", utils::kFirmwareImageMaxBytes,
         withDevice({"--fwversion", "3.2.0"})},
        {"journal",
         "run.jsonl",
         bulk::kJournalMaxBytes,
         {"--user", "admin", "--pass", "x", "--conffile", "c.ini", "--resume", "run.jsonl"}},
    };
    return files;
}

class UnfitInput : public PlantedNames, public ::testing::WithParamInterface<InputFile>
{
protected:
    // The release folder with a real image, for the inputs that are not the image.
    void prepareRelease() const
    {
        fs::create_directories(work() / "pduReleases" / "3.2.0");
        ASSERT_EQ(writeReleaseImage(work(), "3.2.0"), "");
        writeFile(work() / "c.ini", "[system]\n");
    }
};

// Standard error without the run's recap, which names the first error of each failed PDU again.
std::string withoutRecap(const std::string& err)
{
    return err.substr(0, err.find("Recap:\n"));
}

// A FIFO without a writer is refused at once (it would block every read), in one line.
TEST_P(UnfitInput, AFifoIsRefusedInOneLine)
{
    const InputFile& input = GetParam();
    prepareRelease();
    fs::remove(work() / input.path);
    ASSERT_EQ(mkfifo((work() / input.path).c_str(), 0644), 0);

    const ProcessResult r = run(input.args);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(linesWith(r.out + withoutRecap(r.err), {input.path, " is a FIFO, not a regular file"})
                  .size(),
              1u)
        << r.out << r.err;
}

// A file above the size of its kind (sparse: it takes no room) is refused before it is
// read, in one line naming the limit.
TEST_P(UnfitInput, AFileLargerThanItsKindIsRefusedInOneLine)
{
    const InputFile& input = GetParam();
    prepareRelease();
    fs::remove(work() / input.path);
    writeFile(work() / input.path, "");
    fs::resize_file(work() / input.path, input.maxBytes + 1);

    const ProcessResult r = run(input.args);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(
        linesWith(r.out + withoutRecap(r.err),
                  {input.path, " is larger than " + std::to_string(input.maxBytes) + " bytes"})
            .size(),
        1u)
        << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, UnfitInput, ::testing::ValuesIn(inputFiles()),
                         [](const auto& info) { return std::string(info.param.kind); });

} // namespace
} // namespace ostrel::test
