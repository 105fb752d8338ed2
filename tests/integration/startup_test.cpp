// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Start-up through the real executable: the front-end choice, the external SSH library
// confirmation and loading, the exit statuses of start-up and the application log.

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

const char* const kCopyright = "Copyright (c) 2026 The Ostrel Upgrade Tool developers";
const char* const kLogFile = "ostrel-upgrade-tool-log.txt";

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A private installation of the program: the executable with files/ beside it and,
// when asked, a lib/ folder holding one of the fixture SSH libraries. The working
// directory is a separate folder, so that the log file's place can be checked.
class Installation
{
public:
    explicit Installation(const char* libraryFolder = nullptr)
    {
        fs::path tool(OSTREL_TOOL_PATH);
        m_tool = m_root.path() / tool.filename();
        fs::copy_file(tool, m_tool);
        fs::copy(tool.parent_path() / "files", m_root.path() / "files",
                 fs::copy_options::recursive);
        if (libraryFolder) {
            fs::create_directory(libFolder());
            fs::copy(libraryFolder, libFolder(), fs::copy_options::recursive);
        }
        fs::create_directory(workDir());
    }
    [[nodiscard]] fs::path libFolder() const { return m_root.path() / "lib"; }
    [[nodiscard]] fs::path workDir() const { return m_root.path() / "work"; }

    test::ProcessResult run(std::vector<std::string> args, const std::string& input = "",
                            bool display = false) const
    {
        test::ProcessOptions options;
        options.workDir = workDir();
        options.input = input;
        options.env["OSTREL_TIME_SCALE"] = "0.01";
        // The window would open on another platform than the display.
        options.unsetEnv.push_back("QT_QPA_PLATFORM");
        if (display)
            options.env["DISPLAY"] = ":99";
        else
            options.unsetEnv.push_back("DISPLAY");
        options.timeout = std::chrono::seconds(20);
        args.insert(args.begin(), m_tool.string());
        return test::runProcess(args, options);
    }

private:
    test::TempDir m_root;
    fs::path m_tool;
};

TEST(Startup, NoArgumentsWithoutDisplayStartsThePromptAfterTheBanner)
{
    Installation app;
    auto result = app.run({});
    EXPECT_EQ(result.status, 0) << result.err;
    auto banner = result.out.find(kCopyright);
    auto prompt = result.out.find("Command: ");
    ASSERT_NE(banner, std::string::npos) << result.out;
    ASSERT_NE(prompt, std::string::npos) << result.out;
    EXPECT_LT(banner, prompt);
}

TEST(Startup, LogRecordsGoToTheWorkingDirectoryAndStandardError)
{
    Installation app;
    ASSERT_EQ(app.run({}).status, 0);
    auto second = app.run({});
    ASSERT_EQ(second.status, 0);

    const std::regex line(R"(INFO \d{8}-\d{6}\.\d{3}: Ostrel Upgrade Tool v0\.1\.0)");
    std::istringstream log(readFile(app.workDir() / kLogFile));
    std::string record;
    int records = 0;
    while (std::getline(log, record)) {
        EXPECT_TRUE(std::regex_match(record, line)) << record;
        ++records;
    }
    EXPECT_EQ(records, 2); // appended, not replaced
    EXPECT_TRUE(std::regex_search(second.err, line)) << second.err;
    EXPECT_EQ(second.out.find("Ostrel Upgrade Tool v0.1.0"), std::string::npos);
}

TEST(Startup, UnwritableLogFileLeavesTheConsoleLogAndGoesOn)
{
    Installation app;
    fs::create_directory(app.workDir() / kLogFile); // cannot be opened as a file
    auto result = app.run({});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(std::string("the log file ") + kLogFile + " cannot be written"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("INFO "), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Command: "), std::string::npos) << result.out;
}

// DISPLAY names a display that nobody serves inside the test's network namespace: the
// window mode is chosen, and it ends with a plain message instead of the toolkit's abort.
TEST(Startup, WindowModeWithAnUnreachableDisplaySaysSoAndEndsWith1)
{
    Installation app;
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--debug"},
                             std::vector<std::string>{"--demo", "--allow-downgrade"}}) {
        auto result = app.run(args, "", true);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("the window cannot open: the display :99 cannot be reached"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find(kCopyright), std::string::npos);
        EXPECT_EQ(result.out.find("Command: "), std::string::npos) << result.out;
    }
}

TEST(Startup, DemoModeWithoutDisplayPrintsTheDemoTextBeforeTheBanner)
{
    Installation app;
    auto result = app.run({"--demo"});
    EXPECT_EQ(result.status, 1);
    auto demo = result.out.find("DEMO MODE:\n* Action->Generate adds a bunch of devices");
    ASSERT_NE(demo, std::string::npos) << result.out;
    EXPECT_LT(demo, result.out.find(kCopyright));
}

TEST(Startup, DemoWithNoguiIsRefusedByTheWindowOptions)
{
    Installation app;
    auto result = app.run({"--demo", "--nogui"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("unrecognized arguments: --nogui"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(kCopyright), std::string::npos);
}

TEST(Startup, DeclinedExternalLibraryEndsWith67AfterAskingAgain)
{
    Installation app(OSTREL_EXTSSH_GOOD_DIR);
    auto result = app.run({"--loadexternallib", "--nogui"}, "\nCancel\n");
    EXPECT_EQ(result.status, 67);
    EXPECT_EQ(occurrences(result.out, " [O]K [C]ancel"), 2) << result.out;
    EXPECT_NE(result.out.find("chose not to load"), std::string::npos);
    EXPECT_EQ(result.out.find("EXTERNAL APP PATH"), std::string::npos);
    EXPECT_EQ(result.out.find(kCopyright), std::string::npos);
    EXPECT_FALSE(fs::exists(app.workDir() / kLogFile));
}

TEST(Startup, ExternalLibraryThatCannotLoadEndsWith65AndNothingElseRuns)
{
    struct Case
    {
        const char* name;
        const char* library; // nullptr: no lib folder at all
        const char* reason;
    };
    const Case cases[] = {
        {"no lib folder", nullptr, "does not exist"},
        {"wrong interface version", OSTREL_EXTSSH_BADABI_DIR, "ABI version 999"},
    };
    for (const auto& c : cases) {
        Installation app(c.library);
        auto result = app.run({"--loadexternallib", "--nogui"}, "OK\n");
        EXPECT_EQ(result.status, 65) << c.name << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("WARNING: The external SSH library could not be loaded"),
                  std::string::npos)
            << c.name << "\n"
            << result.out;
        EXPECT_NE(result.out.find(c.reason), std::string::npos) << c.name << "\n" << result.out;
        EXPECT_EQ(result.out.find(kCopyright), std::string::npos) << c.name;
        EXPECT_EQ(result.out.find("Command: "), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(app.workDir() / kLogFile)) << c.name;
    }
}

TEST(Startup, ConfirmedExternalLibraryIsLoadedFromLibBesideTheProgram)
{
    Installation app(OSTREL_EXTSSH_GOOD_DIR);
    // The answer and the commands typed after it come through one pipe: none is lost.
    auto result = app.run({"--loadexternallib", "--nogui"}, "O\nlist\nexit\n");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("RUNONE:  ['list']\nOstrel PDU IP list:"), std::string::npos)
        << result.out;
    const std::string lib = app.libFolder().string();
    EXPECT_NE(result.out.find("EXTERNAL APP PATH: " + lib + "\n"), std::string::npos) << result.out;
    auto searchPath = result.out.find("LD_LIBRARY_PATH: ");
    ASSERT_NE(searchPath, std::string::npos) << result.out;
    std::string searchLine =
        result.out.substr(searchPath, result.out.find('\n', searchPath) - searchPath);
    EXPECT_TRUE(searchLine.ends_with(lib)) << searchLine; // added at the end
    auto version = result.out.find("External SSH library version: fixture-ssh 1.0");
    ASSERT_NE(version, std::string::npos) << result.out;
    // Only --loadexternallib is left once --nogui is removed: the interactive prompt.
    EXPECT_LT(version, result.out.find(kCopyright));
    EXPECT_NE(result.out.find("Command: "), std::string::npos) << result.out;
}

TEST(Startup, BadTimeScaleIsRefusedBeforeAnythingElse)
{
    Installation app;
    test::ProcessOptions options;
    options.workDir = app.workDir();
    options.env["OSTREL_TIME_SCALE"] = "fast";
    options.unsetEnv.push_back("DISPLAY");
    auto result = test::runProcess({OSTREL_TOOL_PATH}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("OSTREL_TIME_SCALE"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(fs::exists(app.workDir() / kLogFile));
}

// The password lives in the process's memory: a crash must not leave it in a core file.
TEST(Startup, TheProgramCannotWriteACoreFile)
{
    Installation app;
    test::ProcessOptions options;
    options.workDir = app.workDir();
    options.unsetEnv.push_back("DISPLAY");
    options.keepInputOpen = true; // the prompt waits
    test::BackgroundProcess tool({OSTREL_TOOL_PATH}, options);
    ASSERT_TRUE(tool.waitForLine(kCopyright, std::chrono::seconds(10))) << tool.output();
    const std::string limits = readFile("/proc/" + std::to_string(tool.pid()) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size\s+0\s+0\s)"))) << limits;
}

} // namespace
} // namespace ostrel
