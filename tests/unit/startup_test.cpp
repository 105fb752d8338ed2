// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/externalSshLib.h"
#include "ostrel/common/consoleOutput.h"
#include "rav.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel {
namespace {

// Collects what start-up prints through the bulk-style console output.
class PrintCapture
{
public:
    PrintCapture()
    {
        // The hook keeps this object's address, so the object must outlive any printing; the
        // destructor removes the hook before m_lines is gone.
        utils::set_print_Override([this](const std::string& text) { m_lines.push_back(text); });
    }
    ~PrintCapture() { utils::set_print_Override(nullptr); }
    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    // Counts lines that contain the part, not occurrences: a line holding it twice adds 1.
    [[nodiscard]] int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : m_lines)
            n += line.find(part) != std::string::npos;
        return n;
    }

private:
    std::vector<std::string> m_lines;
};

// Sets or unsets an environment variable for one test and puts it back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a string because the pointer from getenv may stop being
        // valid once setenv or unsetenv runs.
        if (const char* old = std::getenv(name))
            m_old = old;
        // A null value means the variable is to be absent during the test, which differs from
        // being set to an empty text.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must live as long as this object; a literal or
    // constant does.
    const char* m_name;
    // Empty when the variable did not exist before, in which case the destructor unsets it instead
    // of leaving an empty value behind.
    std::optional<std::string> m_old;
};

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(FrontEnd, FollowsTheModeTable)
{
    struct Case
    {
        std::vector<std::string> args;
        bool displayMissing;
        FrontEnd expected;
    };
    // A window needs a display and nothing but the three known switches, each at most once. --demo
    // overrides both conditions and even --nogui, while the short form -d does not count here and
    // leads to the command line.
    const Case cases[] = {
        {{}, false, FrontEnd::Window},
        {{}, true, FrontEnd::CommandLine},
        {{"--debug"}, false, FrontEnd::Window},
        {{"--debug", "--loadexternallib", "--allow-downgrade"}, false, FrontEnd::Window},
        {{"--debug", "--debug"}, false, FrontEnd::CommandLine}, // counted once each
        {{"--debug"}, true, FrontEnd::CommandLine},
        {{"--nogui"}, false, FrontEnd::CommandLine},
        {{"--nogui", "--debug"}, false, FrontEnd::CommandLine},
        {{"--demo"}, true, FrontEnd::Window},
        {{"--demo", "--nogui", "list"}, false, FrontEnd::Window},
        {{"-d"}, false, FrontEnd::CommandLine},
        {{"list"}, false, FrontEnd::CommandLine},
        {{"--fwversion", "3.2.0"}, false, FrontEnd::CommandLine},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(chooseFrontEnd(c.args, c.displayMissing), c.expected)
            << "args: [" << shown << "] display missing: " << c.displayMissing;
    }
}

TEST(VersionText, DropsEveryLineEndAndFallsBackToUnknown)
{
    test::TempDir dir;
    // Line ends are removed inside the text as well, so 3.2 and .1 on two lines join to 3.2.1. An
    // empty file gives an empty version; UNKNOWN is kept for a file that cannot be found.
    const std::pair<std::string, std::string> cases[] = {
        {"3.2.1\r\n", "3.2.1"},
        {"3.2.1", "3.2.1"},
        {"3.2\r\n.1\n", "3.2.1"},
        {"", ""},
    };
    for (const auto& [content, expected] : cases) {
        auto file = dir.path() / "version.txt";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back.
        std::ofstream(file, std::ios::binary) << content;
        EXPECT_EQ(versionTextFrom(file), expected);
    }
    EXPECT_EQ(versionTextFrom(dir.path() / "missing.txt"), "UNKNOWN");
}

TEST(VersionText, VersionStringIsNameBlankVAndVersion)
{
    EXPECT_EQ(getVerstring(), getAPP_NAME() + " v" + getAPP_VER());
    EXPECT_EQ(getAPP_NAME(), "Ostrel Upgrade Tool");
}

TEST(WindowOptions, KnowsItsOwnOptionsAndNamesTheRest)
{
    // Here -d does mean demo mode, unlike in the front-end choice. --debug is accepted without
    // setting a field checked here, and it must not end up among the unknown options.
    WindowOptions demo = parseWindowOptions({"-d", "--allow-downgrade", "--debug"});
    EXPECT_TRUE(demo.demo);
    EXPECT_TRUE(demo.allowDowngrade);
    EXPECT_FALSE(demo.help);
    EXPECT_TRUE(demo.unknown.empty());

    WindowOptions quiet = parseWindowOptions({"--debug", "--loadexternallib"});
    EXPECT_FALSE(quiet.demo);
    EXPECT_FALSE(quiet.allowDowngrade);
    EXPECT_TRUE(quiet.unknown.empty());

    EXPECT_TRUE(parseWindowOptions({"--help"}).help);
    // Unknown arguments keep their order, and a plain word such as list is reported just like an
    // unknown switch.
    EXPECT_EQ(parseWindowOptions({"--demo", "--nogui", "list"}).unknown,
              (std::vector<std::string>{"--nogui", "list"}));
    // Abbreviations are not options of the window.
    EXPECT_EQ(parseWindowOptions({"--dem"}).unknown, (std::vector<std::string>{"--dem"}));
}

TEST(WindowOptions, HelpCarriesTheVersionStringAndEveryOption)
{
    std::string help = windowHelp("tool");
    EXPECT_EQ(help.rfind(windowUsage("tool"), 0), 0u);
    EXPECT_NE(help.find(getVerstring()), std::string::npos);
    for (const char* word : {"--help", "--demo", "--allow-downgrade", "--debug",
                             "--loadexternallib", "enable demo mode"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(LoaderPrompt, AcceptsOnlyTheListedAnswers)
{
    struct Case
    {
        std::string input;
        LoaderAnswer expected;
        // How often the question has to appear: once, plus once more after each line that is not
        // an accepted answer.
        int questions;
    };
    // Answers are case-sensitive: ok and yes are both refused, so O is taken at the third
    // question. End of input counts as Cancel, so an empty stream cancels at the first question
    // and a lone blank line at the second.
    const Case cases[] = {
        {"O\n", LoaderAnswer::Proceed, 1},
        {"OK\r\n", LoaderAnswer::Proceed, 1},
        {"C\n", LoaderAnswer::Cancel, 1},
        {"\nCancel\n", LoaderAnswer::Cancel, 2},
        {"ok\nyes\nO\n", LoaderAnswer::Proceed, 3},
        {"", LoaderAnswer::Cancel, 1},
        {"\n", LoaderAnswer::Cancel, 2},
    };
    for (const auto& c : cases) {
        // A new capture for each case starts the counts at zero; the previous one is destroyed at
        // the end of its pass, before this one sets its hook.
        PrintCapture printed;
        std::istringstream in(c.input);
        EXPECT_EQ(LOADERprompt(in), c.expected) << "input: " << c.input;
        EXPECT_EQ(printed.count(" [O]K [C]ancel"), c.questions) << "input: " << c.input;
        EXPECT_EQ(printed.count("--loadexternallib"), 1) << "input: " << c.input;
        EXPECT_EQ(printed.count("chose not to load"), c.expected == LoaderAnswer::Cancel ? 1 : 0)
            << "input: " << c.input;
    }
}

TEST(SshLibraryChoice, WithoutTheSwitchNothingIsAskedOrLoaded)
{
    PrintCapture printed;
    std::istringstream in("O\n");
    EXPECT_EQ(chooseSshLibrary({"--nogui", "list"}, "tool", in), 0);
    EXPECT_TRUE(printed.lines().empty());
    // The read position is still 0, so the waiting O was not consumed.
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(externalSshLibrary(), nullptr);
}

TEST(SshLibraryChoice, QuestionBoxAnswersOutsideTheConsoleForm)
{
    std::string title;
    // Three states: false declines, while nullopt says the box could not be shown. The lambda
    // below holds this variable by reference, so changing it later changes what the box answers.
    std::optional<bool> answer = false;
    setLoaderQuestionBox([&](const std::string& t, const std::string&) {
        title = t;
        return answer;
    });
    std::istringstream in("O\n");
    // The stream offers O but the result is 67, the code for a cancelled load, so the box decided
    // and the console input was ignored. The title checked next carries only the last part of the
    // program path.
    EXPECT_EQ(chooseSshLibrary({"--loadexternallib"}, "/opt/x/ostrel-upgrade-tool", in), 67);
    EXPECT_EQ(title, "ostrel-upgrade-tool: Warning! --loadexternallib argument");
    EXPECT_EQ(in.tellg(), 0);

    // With --nogui the console form asks, not the box.
    title.clear();
    std::istringstream cancel("C\n");
    EXPECT_EQ(chooseSshLibrary({"--loadexternallib", "--nogui"}, "tool", cancel), 67);
    // The title was cleared before the call and is still empty, so the box was never opened.
    EXPECT_TRUE(title.empty());

    // A box that cannot be shown hands over to the console form.
    answer = std::nullopt;
    std::istringstream cancelAgain("Cancel\n");
    EXPECT_EQ(chooseSshLibrary({"--loadexternallib"}, "tool", cancelAgain), 67);
    // Now the title is filled again: the box was tried first, and only its missing answer led to
    // the console question.
    EXPECT_FALSE(title.empty());
    // The box refers to local variables of this test, so it must be removed before they go out of
    // scope.
    setLoaderQuestionBox(nullptr);
}

TEST(SshLibraryChoice, ConfirmedButNoLibFolderGives65)
{
    PrintCapture printed;
    std::istringstream in("OK\n");
    // The test needs the folder to be absent; if it existed, the call below would go on to try a
    // real load instead of giving 65.
    ASSERT_FALSE(std::filesystem::exists(externalSshFolder()));
    EXPECT_EQ(chooseSshLibrary({"--loadexternallib", "--nogui"}, "tool", in), 65);
    EXPECT_EQ(printed.count("WARNING: The external SSH library could not be loaded"), 1);
    EXPECT_EQ(externalSshLibrary(), nullptr);
}

TEST(ExternalSshLoader, LoadsTheLibraryAndKeepsItsFolderOnTheSearchPath)
{
    // Declared first and so destroyed last: the search path that the loader extends is put back
    // when the test ends.
    ScopedEnv path(kLibrarySearchPathVariable, "/usr/local/lib");
    PrintCapture printed;
    const OstrelExternalSsh& table = loadExternalSshLibrary(OSTREL_EXTSSH_GOOD_DIR);
    EXPECT_STREQ(table.version(), "fixture-ssh 1.0");
    // The loader returns the very table that externalSshLibrary hands out afterwards, not a copy.
    EXPECT_EQ(externalSshLibrary(), &table);
    // The library's folder goes after the existing entries, separated by a colon, so those keep
    // their precedence.
    EXPECT_EQ(env(kLibrarySearchPathVariable),
              std::string("/usr/local/lib:") + OSTREL_EXTSSH_GOOD_DIR);
    EXPECT_EQ(printed.count(std::string("EXTERNAL APP PATH: ") + OSTREL_EXTSSH_GOOD_DIR), 1);
    EXPECT_EQ(printed.count("External SSH library version: fixture-ssh 1.0"), 1);

    OstrelSshSession* session = table.create();
    ASSERT_NE(session, nullptr);
    // Connecting without parameters has to come back as an error code, and the session must still
    // be destroyed afterwards through the same table that created it.
    EXPECT_EQ(table.connect(session, nullptr), OSTREL_SSH_ERROR);
    table.destroy(session);
}

TEST(ExternalSshLoader, FailureRestoresTheSearchPath)
{
    test::TempDir notALibrary;
    // The file has the expected name but is plain text, so the folder and file are found and the
    // failure comes from the system's loader.
    std::ofstream(notALibrary.path() / kExternalSshFileName) << "not a shared library";
    struct Case
    {
        std::string folder;
        std::string detailPart;
    };
    // Three different failures: a library whose ABI version is refused, a folder that does not
    // exist, and a file that is no library.
    const Case cases[] = {
        {OSTREL_EXTSSH_BADABI_DIR, "ABI version 999"},
        {(notALibrary.path() / "missing").string(), "no such folder"},
        {notALibrary.path().string(), kExternalSshFileName}, // the loader's own text
    };
    // An earlier test in the same process may have loaded a library, so the check below compares
    // with this value instead of with null.
    const OstrelExternalSsh* loadedBefore = externalSshLibrary();
    // The cast gives both list entries the same type, without which the loop's list would not
    // compile. The null entry runs the cases with the variable unset.
    for (const char* before : {"/usr/local/lib", static_cast<const char*>(nullptr)}) {
        for (const auto& c : cases) {
            ScopedEnv path(kLibrarySearchPathVariable, before);
            PrintCapture printed;
            try {
                (void)loadExternalSshLibrary(c.folder);
                // Reached only if the load did not throw; the failure is recorded and the
                // remaining cases still run.
                ADD_FAILURE() << "loaded " << c.folder;
            } catch (const ExternalSshLoadError& e) {
                EXPECT_NE(e.detail().find(c.detailPart), std::string::npos) << e.detail();
            }
            // With the variable unset beforehand, it must be absent again after the failure, not
            // left as an empty text.
            EXPECT_EQ(env(kLibrarySearchPathVariable),
                      before ? std::optional<std::string>(before) : std::nullopt)
                << c.folder;
            EXPECT_EQ(externalSshLibrary(), loadedBefore);
        }
    }
}

} // namespace
} // namespace ostrel
