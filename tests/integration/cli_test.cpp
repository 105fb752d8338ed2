// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line as an operator's script sees it: the real executable in a fresh
// working folder, its output, its exit status and what it leaves in ip.txt. The start
// banner comes before the command line's own output, so the checks look for lines in
// order rather than comparing whole outputs.

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Runs the built tool as a separate process for each case and judges it by its exit status, its
// output and the bytes it leaves in the working folder. The fixture gives a test its own temporary
// folder, and options() hands that folder, the input and an environment without display variables
// to runProcess. The captured output then goes through linesInOrder for whole lines and through
// count or find for parts of lines. WaitingTool replaces runProcess where a signal must arrive
// while the tool is still waiting at a prompt. kHelpEnd stands last in the expected lines where
// help text is checked, so a help text cut short fails.
const std::string kHelpEnd = "\tExit the application";

// Every expected line occurs as a whole line of the output, in the given order.
::testing::AssertionResult linesInOrder(const std::string& output, const Lines& expected)
{
    Lines lines = splitLines(output);
    std::size_t at = 0;
    // The position moves forward and never back, so other lines may stand between two expected
    // ones, and a line expected twice must occur twice. With output a, b, c and expected a, c, the
    // position goes from 0 to 1, skips b and ends at 3.
    for (const auto& want : expected) {
        while (at < lines.size() && lines[at] != want)
            ++at;
        // The search began after the previous match, so this failure can also mean that the line
        // is there but comes too early.
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing line \"" << want << "\" in:\n"
                                                 << output;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping occurrences count
    // separately: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Gives the first path that this user may execute, or an empty string when there is none. Callers
// must test for the empty string: runWithoutPrivileges starts nothing then, and the permission
// test skips itself.
std::string unsharePath()
{
    for (const char* path : {"/usr/bin/unshare", "/bin/unshare"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// GoogleTest builds a new fixture object for each test, so the folder is fresh per test but shared
// by the runs within one. What one run leaves in ip.txt is what the next one reads, so loops over
// cases set the file again wherever a case may change it.
class CliProcess : public ::testing::Test
{
protected:
    ProcessResult run(const Args& args, const std::string& input = "")
    {
        Args argv{OSTREL_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, options(input));
    }

    // Runs the tool in a user namespace of its own, where file permissions bind even
    // when the tests run with root's rights.
    ProcessResult runWithoutPrivileges(const Args& args)
    {
        std::string unshare = unsharePath();
        // The default result says nothing about the tool, so a test has to check unsharePath()
        // before it judges a status from here.
        if (unshare.empty())
            return {};
        // The "--" ends the options of unshare itself, so that what follows is taken as the
        // program and its words, including words that begin with dashes.
        Args argv{unshare, "--user", "--", OSTREL_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, options(""));
    }

    ProcessOptions options(const std::string& input) const
    {
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.input = input;
        // Without a display the tool started with no arguments shows its command prompt, which
        // InteractiveSession depends on. A variable inherited from the desktop of whoever runs the
        // tests would change what is being tested.
        o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        o.timeout = std::chrono::milliseconds(20000);
        return o;
    }

    fs::path path(const std::string& name) const { return m_dir.path() / name; }
    std::string ipTxt() const { return readFile(path("ip.txt")); }
    void setIpTxt(const std::string& text) const { writeFile(path("ip.txt"), text); }

    TempDir m_dir;
};

TEST_F(CliProcess, BatchListShowsTheEchoTheReadsAndTheTable)
{
    setIpTxt("10.0.0.2\n10.0.0.1\n");
    ProcessResult r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(linesInOrder(r.out, {"RUNONE:  ['list']", "Appending addr 10.0.0.2",
                                     "Appending addr 10.0.0.1", "Ostrel PDU IP list:", "\t10.0.0.2",
                                     "\t10.0.0.1"}));
}

TEST_F(CliProcess, MalformedTableFileIsReadFieldByFieldAndRewrittenPlain)
{
    // The first field of a record is the address and the rest is ignored. The quoted comma in
    // "rack, 4" must not split its field, the blank line and the record with an empty first field
    // add nothing, and the last record counts although no line end follows it.
    setIpTxt("\"10.0.0.1\",\"rack, 4\"\r\n\r\n,orphan\r\n10.0.0.3\r\n\"10.0.0.2\"");
    ProcessResult list = run({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(
        linesInOrder(list.out, {"Ostrel PDU IP list:", "\t10.0.0.1", "\t10.0.0.3", "\t10.0.0.2"}));
    // A carriage return left over from the "\r\n" line ends would otherwise be printed as part of
    // an address.
    EXPECT_EQ(list.out.find('\r'), std::string::npos);

    // Adding one address rewrites the whole table: sorted, unquoted, one address per line with a
    // plain line feed. The second field of the first record is lost in this step.
    ProcessResult add = run({"add", "10.0.0.0"});
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(ipTxt(), "10.0.0.0\n10.0.0.1\n10.0.0.2\n10.0.0.3\n");
}

TEST_F(CliProcess, TableCommandsChangeIpTxt)
{
    struct Case
    {
        // Content of ip.txt before the run; `after` is compared with it byte for byte, line ends
        // included.
        std::string before;
        Args args;
        std::string input;
        int status;
        std::string after;
        Lines lines; // none: the command does not run at all
    };
    const Case cases[] = {
        {"10.0.0.9\n",
         {"add", "10.0.0.10"},
         "",
         0,
         "10.0.0.10\n10.0.0.9\n",
         {"Adding IP address 10.0.0.10"}},
        {"10.0.0.9\n",
         {"ADD"},
         "10.0.0.7\n",
         0,
         "10.0.0.7\n10.0.0.9\n",
         {"IP address to add: Appending addr 10.0.0.9", "Adding IP address 10.0.0.7"}},
        // Only exactly one word after the command is taken as the address.
        {"",
         {"add", "10.0.0.1", "10.0.0.2"},
         "10.0.0.8\n",
         0,
         "10.0.0.8\n",
         {"IP address to add: Adding IP address 10.0.0.8"}},
        {"10.0.0.9\n",
         {"add"},
         "",
         1,
         "10.0.0.9\n",
         {"IP address to add: ", "Input ended at the prompt; add abandoned"}},
        {"10.0.0.1\n10.0.0.2\n10.0.0.1\n",
         {"delete", "10.0.0.1"},
         "",
         0,
         "10.0.0.2\n10.0.0.1\n",
         {"Deleting IP address 10.0.0.1"}},
        // Not in the table: status 1 and the file stays byte for byte.
        {"10.0.0.1\r\n",
         {"delete"},
         "10.0.0.5\n",
         1,
         "10.0.0.1\r\n",
         {"IP address to delete: Appending addr 10.0.0.1", "Deleting IP address 10.0.0.5"}},
        {"10.0.0.1\n", {"clear"}, "", 0, "", {"RUNONE:  ['clear']"}},
        {"10.0.0.1\n", {"exit"}, "", 0, "10.0.0.1\n", {}},
        {"10.0.0.1\n", {"quit", "now"}, "", 0, "10.0.0.1\n", {}},
    };
    for (const auto& c : cases) {
        // All rows share one folder, so the file is set anew or a row would start from the result
        // of the row before it.
        setIpTxt(c.before);
        ProcessResult r = run(c.args, c.input);
        SCOPED_TRACE(c.args.front() + " with input '" + c.input + "'");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(ipTxt(), c.after);
        EXPECT_TRUE(linesInOrder(r.out, c.lines));
        // With no expected lines linesInOrder succeeds whatever the output is, so for exit and
        // quit the missing echo is the real check.
        if (c.lines.empty()) {
            EXPECT_EQ(r.out.find("RUNONE"), std::string::npos);
        }
    }
}

TEST_F(CliProcess, AddrReplacesTheTableInSortedOrder)
{
    // This address is not among the new ones, so it must be gone afterwards: the option replaces
    // the table and does not add to it.
    setIpTxt("10.9.9.9\n");
    ProcessResult r = run({"--addr", "10.0.0.2", "10.0.0.1", "--user", "a", "--pass", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ipTxt(), "10.0.0.1\n10.0.0.2\n");
    EXPECT_TRUE(linesInOrder(r.out, {"RUNONE:  ['clear']", "RUNONE:  ['add', '10.0.0.2']",
                                     "RUNONE:  ['add', '10.0.0.1']"}));

    // The option without an address is accepted and leaves the table as the first run wrote it; it
    // must not be taken as a request to clear.
    ProcessResult none = run({"--addr", "--user", "a", "--pass", "b"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(ipTxt(), "10.0.0.1\n10.0.0.2\n");
}

// Each address is still its own add (echoed and announced, in the given order), but the
// table is read once: before, every add read the whole table back, and printed every
// address of it, so a long list took time and output of the square of its length.
TEST_F(CliProcess, AddrOfManyAddressesReadsTheTableOnce)
{
    Args args{"--addr"};
    std::vector<std::string> sorted;
    for (int n = 300; n > 0; --n) {
        args.push_back("127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
        sorted.push_back(args.back());
    }
    std::sort(sorted.begin(), sorted.end());
    args.insert(args.end(), {"--user", "a", "--pass", "b"});
    setIpTxt("127.9.9.9\n");
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0);
    std::string table;
    for (const std::string& address : sorted)
        table += address + "\n";
    EXPECT_EQ(ipTxt(), table);
    Lines expected{"RUNONE:  ['clear']"};
    for (std::size_t i = 1; i < args.size() - 4; ++i) {
        expected.push_back("RUNONE:  ['add', '" + args[i] + "']");
        expected.push_back("Adding IP address " + args[i]);
    }
    EXPECT_TRUE(linesInOrder(r.out, expected));
    EXPECT_EQ(r.out.find("Appending addr"), std::string::npos);
}

TEST_F(CliProcess, OptionAndCommandErrorsEndWithTheirStatus)
{
    struct Case
    {
        Args args;
        int status;
        Lines lines;
    };
    // Help, too, ends with status 1, while an unknown command ends with 255. The password among
    // the unexpected arguments is masked although the command line is refused. "--pa" is the
    // beginning of both --pass and --passedFilename and is refused rather than completed, and
    // --nameconfig is refused with one value because it needs two.
    const Case cases[] = {
        {{"frobnicate", "x"}, 255, {"Invalid command: ['frobnicate', 'x']. Try 'help'."}},
        {{"upgrade", "3.5", "admin", "pw", "--user", "a"},
         1,
         {"Error: Cannot mix positional (BATCH_COMMAND) and optional (--) arguments", "",
          "Possibly unexpected arguments: ['upgrade', '3.5', 'admin', '********']", kHelpEnd}},
        {{"--fwversion"},
         1,
         {"Error: Invalid or missing argument", "argument --fwversion: expected 1 argument",
          kHelpEnd}},
        {{"--nameconfig", "names.csv", "--user", "a", "--pass", "b"},
         1,
         {"Error: Invalid or missing argument", kHelpEnd}},
        {{"--pa", "x", "--user", "a"}, 1, {"Error: Invalid or missing argument", kHelpEnd}},
        {{"--user", "a"}, 1, {"Error: Missing required params --user or --pass", "", kHelpEnd}},
        {{"--addr", "10.0.0.1"}, 1, {"Error: Missing required params --user or --pass"}},
        {{"-h"}, 1, {"arguments:", "BATCH_COMMANDs:", "", "add <IP address>", kHelpEnd}},
        {{"--help", "list"}, 1, {"BATCH_COMMANDs:", kHelpEnd}},
    };
    for (const auto& c : cases) {
        setIpTxt("10.0.0.1\n");
        ProcessResult r = run(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(linesInOrder(r.out, c.lines));
        // No echo means that the refusal came before a command was started. For the row with
        // --addr this is the check that counts, because its address is the one ip.txt already
        // holds.
        EXPECT_EQ(r.out.find("RUNONE"), std::string::npos);
        EXPECT_EQ(ipTxt(), "10.0.0.1\n");
    }
}

TEST_F(CliProcess, HelpShowsScanAndDebugOptionsOnlyWithTheDebugWord)
{
    ProcessResult plain = run({"-h"});
    // This searches the whole output for the bare word, so help text that mentions scanning in
    // passing fails here as well.
    EXPECT_EQ(plain.out.find("scan"), std::string::npos);
    EXPECT_EQ(plain.out.find("--allow-downgrade"), std::string::npos);

    // The debug word stands before -h here. The help then lists the extra option and, between
    // delete and list, the scan command; the exit status stays 1 as for plain help.
    ProcessResult debug = run({"--debug", "-h"});
    EXPECT_EQ(debug.status, 1);
    EXPECT_TRUE(
        linesInOrder(debug.out, {"Debug messages enabled",
                                 "  --allow-downgrade     Allow user to downgrade fwversion.",
                                 "delete <IP address>",
                                 "scan <Start IP address> <End IP address> "
                                 "<Community String>",
                                 "list", kHelpEnd}));
}

TEST_F(CliProcess, DebugOptionLineMasksThePassword)
{
    // Credentials without an operation are a valid command line: nothing runs and the status is 0.
    // The password is an unusual word, so finding it in the output can only mean that it was
    // printed.
    ProcessResult r = run({"--debug", "--user", "admin", "--pass", "Pw-7f3k9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(linesInOrder(r.out, {"Debug messages enabled"}));
    EXPECT_NE(r.out.find("pass='********'"), std::string::npos);
    EXPECT_EQ(r.out.find("Pw-7f3k9"), std::string::npos);
}

// With no address in ip.txt the first dashed operation ends with status 2 and the rest do
// not run; its result files are created (empty) after the old ones were deleted.
TEST_F(CliProcess, DashedOperationsRunInOrderAndStopAtTheFirstFailure)
{
    for (const char* file : {"conf.ini", "names.csv", "config.csv"})
        writeFile(path(file), "");
    writeFile(path("passed.txt"), "#10.0.0.9,upgrade,PASS\n");
    writeFile(path("failed.txt"), "10.0.0.8\n");
    ProcessResult r =
        run({"--conffile", "conf.ini", "--fwversion", "3.2.0", "--user", "a", "--pass", "pw",
             "--passedFilename", "passed.txt", "--failedFilename", "failed.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(linesInOrder(r.out, {"RUNONE:  ['upgrade', '3.2.0', 'a', '********', False]",
                                     "Error: no IP addresses were specified"}));
    EXPECT_EQ(count(r.out, "RUNONE"), 1u);
    EXPECT_EQ(readFile(path("passed.txt")), "");
    EXPECT_EQ(readFile(path("failed.txt")), "");

    struct Case
    {
        Args args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {{"--debug", "--allow-downgrade", "--fwversion", "3.2.0"},
         2,
         "RUNONE:  ['upgrade', '3.2.0', 'a', '********', True]"},
        {{"--fwversion", "3.2.0", "--allow-downgrade"},
         2,
         "RUNONE:  ['upgrade', '3.2.0', 'a', '********', False]"},
        {{"--conffile", "conf.ini"}, 2, "RUNONE:  ['putconf', 'conf.ini', 'a', '********']"},
        {{"--nameconfig", "names.csv", "All_On"},
         2,
         "RUNONE:  ['namecfg', 'names.csv', 'a', '********', 'All_On']"},
        {{"--lbtconfig", "config.csv"},
         2,
         "RUNONE:  ['putlbtconf', 'config.csv', 'a', '********']"},
    };
    for (const auto& c : cases) {
        Args args = c.args;
        args.insert(args.end(), {"--user", "a", "--pass", "pw"});
        ProcessResult each = run(args);
        EXPECT_EQ(each.status, c.status) << c.line;
        EXPECT_TRUE(linesInOrder(each.out, {c.line}));
        EXPECT_EQ(each.out.find("pw'"), std::string::npos);
    }
}

TEST_F(CliProcess, InteractiveSession)
{
    setIpTxt("10.0.0.1\n");
    // The input has seven lines and the sixth ends the session. The two blank ones bring the
    // prompt back, "?" shows the help, and "EXIT" is refused because the word must be in lower
    // case.
    ProcessResult r = run({}, "\n   \n?\nEXIT\nlist\nexit\nlist\n");
    EXPECT_EQ(r.status, 0);
    // One prompt for each line up to "exit"; the "list" after it is never read, so its echo below
    // is expected once.
    EXPECT_EQ(count(r.out, "Command: "), 6u);
    EXPECT_TRUE(linesInOrder(r.out, {"add <IP address>", kHelpEnd, "",
                                     "Command: Invalid command: ['EXIT']. Try 'help'.",
                                     "Command: RUNONE:  ['list']", "\t10.0.0.1"}));
    EXPECT_EQ(count(r.out, "RUNONE:  ['list']"), 1u);

    struct Case
    {
        Args args;
        std::string input;
    };
    // Three ways for the input to run out: at once, after a last command without a line end, and
    // at the address prompt of add. The session ends with 0 in each of them, whereas add given on
    // the command line ends with 1 when its prompt gets no answer.
    const Case endings[] = {{{}, ""},

                            {{"--nogui"}, "list"},
                            {{"--nogui", "--nogui"}, "add\n"}};
    for (const auto& c : endings) {
        ProcessResult end = run(c.args, c.input);
        EXPECT_EQ(end.status, 0) << c.input;
        EXPECT_NE(end.out.find("Command: "), std::string::npos) << c.input;
    }
}

// The tool at a prompt with its input held open, so that it waits until interrupted.
class WaitingTool
{
public:
    WaitingTool(const fs::path& workDir, const Args& args)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        // The child holds copies of all four pipe ends from here on, so both sides must close the
        // ends that belong to the other.
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // A copy of the write end left open in the tool would keep it from ever seeing the end
            // of its own input.
            close(in[1]);
            close(out[0]);
            unsetenv("DISPLAY");
            // _exit leaves the child without running the exit handlers or flushing the buffers it
            // inherited from the test program. The same holds after execv, which returns only when
            // it fails.
            if (chdir(workDir.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(OSTREL_TOOL_PATH)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the argument list by this null pointer. The other pointers
            // lead into `args`, which stays alive until the call.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        // Without this the parent would keep the output pipe open itself, and drain() would never
        // reach the end of the output.
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~WaitingTool()
    {
        // The tool is still running when a failed assertion left the test early. After interrupt()
        // has collected the exit status m_pid is -1, so a process that was given the same number
        // later is not killed by mistake.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_in);
        close(m_out);
    }

    // Searches everything collected so far, so a text that arrives in two pieces is found and one
    // seen earlier returns at once. Gives up after 10 seconds or when the output ends.
    bool waitForOutput(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{m_out, POLLIN, 0};
            // The short wait of 100 ms brings the loop back to its deadline even when the tool
            // prints nothing.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_output.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends the interrupt and returns the exit status, or -1 when it did not end.
    int interrupt()
    {
        kill(m_pid, SIGINT);
        // Polls up to 100 times with 50 ms between, about 5 seconds in all. A blocking wait would
        // hang the test on a tool that ignores the signal.
        for (int i = 0; i < 100; ++i) {
            int raw = 0;
            if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
                m_pid = -1;
                // A tool killed by the signal gives 128 plus its number, 130 for SIGINT, which
                // cannot be confused with the 0 or 1 that the tests expect.
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
            usleep(50000);
        }
        return -1;
    }

    // Reads until the output ends, which happens when the tool has gone, so it belongs after
    // interrupt(). Returns all output since the start, including what waitForOutput took from the
    // pipe.
    std::string drain()
    {
        char buf[4096];
        for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;)
            m_output.append(buf, static_cast<std::size_t>(n));
        return m_output;
    }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_output;
};

TEST_F(CliProcess, InterruptAtTheCommandPromptEndsWithZero)
{
    WaitingTool tool(m_dir.path(), {});
    // The prompt has to be on the screen first; a signal sent earlier could reach the tool while
    // it is still starting.
    ASSERT_TRUE(tool.waitForOutput("Command: "));
    EXPECT_EQ(tool.interrupt(), 0);
}

// The interrupt is sent the moment the prompt shows: it must end the wait, never the
// process, whichever prompt it is.
TEST_F(CliProcess, InterruptAtAWordPromptAbandonsTheCommand)
{
    struct Case
    {
        Args args;
        std::string prompt;
        std::string line;
    };
    const Case cases[] = {
        {{"add"}, "IP address to add: ", "Interrupted at the prompt; add abandoned"},
        {{"namecfg", "names.csv", "admin", "pw"},
         "New Outlet State [None|All_On|All_Off|Specified_On_Others_Off]: ",
         "Interrupted at the prompt; namecfg abandoned"},
    };
    setIpTxt("10.0.0.1\n");
    for (const Case& c : cases) {
        WaitingTool tool(m_dir.path(), c.args);
        ASSERT_TRUE(tool.waitForOutput(c.prompt)) << c.prompt;
        EXPECT_EQ(tool.interrupt(), 1) << c.prompt;
        // The message is matched as a whole line, so the tool has to end the line of the open
        // prompt before it prints.
        EXPECT_TRUE(linesInOrder(tool.drain(), {c.line})) << c.prompt;
        EXPECT_EQ(ipTxt(), "10.0.0.1\n");
    }
}

TEST_F(CliProcess, ReadOnlyTableAndFolderAreReportedNotHidden)
{
    if (unsharePath().empty())
        GTEST_SKIP() << "needs unshare to drop the right to override file permissions";
    setIpTxt("10.0.0.1\n");
    fs::permissions(path("ip.txt"), fs::perms::owner_read | fs::perms::group_read);
    for (const Args& args : {Args{"add", "10.0.0.2"}, Args{"clear"}, Args{"delete", "10.0.0.1"}}) {
        ProcessResult r = runWithoutPrivileges(args);
        EXPECT_EQ(r.status, 1) << args.front();
        EXPECT_TRUE(linesInOrder(r.out, {"Cannot open file named ip.txt", "Store Table Failed"}));
        EXPECT_EQ(ipTxt(), "10.0.0.1\n");
    }
    ProcessResult list = runWithoutPrivileges({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(linesInOrder(list.out, {"\t10.0.0.1"}));

    fs::remove(path("ip.txt"));
    fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    ProcessResult add = runWithoutPrivileges({"add", "10.0.0.2"});
    ProcessResult addr = runWithoutPrivileges({"--addr", "10.0.0.2", "--user", "a", "--pass", "b"});
    fs::permissions(m_dir.path(), fs::perms::owner_all);
    EXPECT_EQ(add.status, 1);
    EXPECT_TRUE(linesInOrder(add.out, {"Cannot open file named ip.txt", "Store Table Failed"}));
    // Dashed mode knows before it starts that --addr cannot be stored.
    EXPECT_EQ(addr.status, 1);
    EXPECT_TRUE(linesInOrder(addr.out, {"Error: ip.txt cannot be written: Permission denied"}));
    EXPECT_EQ(addr.out.find("RUNONE"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("ip.txt")));
}

TEST_F(CliProcess, PasswordsNeverReachOutputOrFiles)
{
    const std::string secret = "Pw-7f3k9";
    // The password takes a different way in each row: a refused mix of forms, the debug line of
    // options, a missing user, a plain command, a scan and words typed at the prompt. Statuses are
    // not compared, since several of these runs are meant to fail.
    const std::vector<std::pair<Args, std::string>> runs = {
        {{"upgrade", "3.2", "admin", secret, "--user", "admin"}, ""},
        {{"--debug", "--user", "a", "--pass", secret, "--fwversion", "3.2", "--passedFilename",
          "p.txt", "--failedFilename", "f.txt"},
         ""},
        {{"--debug", "--pass", secret}, ""},
        {{"upgrade", "3.2", "admin", secret}, ""},
        {{"scanhttps", "10.0.0.1", "10.0.0.2", "admin", secret}, ""},
        {{}, "upgrade 3.2 admin " + secret + "\nnamecfg n.csv admin " + secret + " None\n"},
    };
    for (const auto& [args, input] : runs) {
        ProcessResult r = run(args, input);
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    // Done after the last run, so that the files of all runs, logs and result files alike, are
    // searched.
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
}

TEST_F(CliProcess, VersionLineShowsThePathAndTheStoredText)
{
    // The copy lies below the working folder, not in it, so the version text can be found only by
    // way of the executable's own place.
    fs::path install = path("install");
    fs::create_directories(install / "files");
    fs::path tool = install / "ostrel-upgrade-tool";
    fs::copy_file(OSTREL_TOOL_PATH, tool);
    writeFile(install / "files" / "version.txt", "9.8.7\n");

    // A version option wins over -h: the status is 0, not the 1 of the help.
    for (const Args& args : {Args{"version"}, Args{"-v"}, Args{"-h", "--version"}}) {
        Args argv{tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = runProcess(argv, options(""));
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_TRUE(linesInOrder(r.out, {tool.string() + ": v9.8.7", ""}));
    }
    // A missing version text is no error; the line says UNKNOWN and the status stays 0.
    fs::remove(install / "files" / "version.txt");
    ProcessResult unknown = runProcess({tool.string(), "version"}, options(""));
    EXPECT_EQ(unknown.status, 0);
    EXPECT_TRUE(linesInOrder(unknown.out, {tool.string() + ": vUNKNOWN"}));
}

} // namespace
} // namespace ostrel::test
