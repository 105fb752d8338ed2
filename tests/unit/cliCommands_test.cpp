// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliCommands.h"

#include "ostrel/common/resources.h"
#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::cmdline {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A table with one device-reporting command that passes and fails fixed addresses,
// one that reports nothing, one that throws and one known but unavailable.
CommandTable fakeTable(std::vector<CommandWords>* seen)
{
    // Dereferences both result lists unchecked, so it can only run from an entry whose third field
    // is true. The entry with false there belongs to the command below, which expects both
    // pointers to be null. The lambdas keep the raw seen pointer, so the vector must outlive the
    // table.
    auto reporting = [seen](const CommandCall& call) {
        seen->push_back(call.command);
        call.passed->push_back("10.0.0.5");
        call.passed->push_back("10.0.0.6");
        call.failed->push_back("10.0.0.7");
        return 1;
    };
    auto quiet = [seen](const CommandCall& call) {
        seen->push_back(call.command);
        EXPECT_EQ(call.failed, nullptr);
        EXPECT_EQ(call.passed, nullptr);
        return 0;
    };
    // The explicit int return type is needed: a body that only throws would be deduced as void,
    // which doesn't fit a table of commands returning a status.
    auto throwing = [](const CommandCall&) -> int { throw std::runtime_error("disk on fire"); };
    // The 3 in the last field matches the index of the password in the words these tests pass,
    // counting the command name as 0. The last entry has a name but an empty function, which makes
    // it known yet unavailable.
    return CommandTable({
        {"upgrade", reporting, true, 3},
        {"namecfg", quiet, false, 3},
        {"boom", throwing, false, std::nullopt},
        {"putconf", {}, true, 3},
    });
}

// The placeholder keeps a file that is absent apart from one that exists but is empty, so
// comparing with "" also proves that the file was created.
std::string fileText(const std::filesystem::path& path)
{
    return readWholeFile(path).value_or("<missing>");
}

// The command is typed in capitals to show that lookup ignores case: the echo keeps the typed
// spelling, while the result lines carry the lower-case name.
TEST(RunOneCommand, EchoesWordsMaskedAndWritesResultFiles)
{
    test::TempDir dir;
    auto passedFile = (dir.path() / "passed.txt").string();
    auto failedFile = (dir.path() / "failed.txt").string();
    // The temporary stream closes at the end of this statement, so the seed line is on disk before
    // the command runs.
    std::ofstream(passedFile) << "#10.0.0.1,upgrade,PASS\n"; // appended to, not replaced
    std::vector<CommandWords> seen;
    CommandTable table = fakeTable(&seen);

    CaptureStdout();
    int status = runOneCommand(table, {{"UPGRADE", "3.2.0", "admin", "hunter2"}, false}, failedFile,
                               passedFile);
    std::string out = GetCapturedStdout();

    // The 1 is the fake command's own return value passed through. The trailing False in the echo
    // is the separate flag, printed without quotes because it is not a word.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "RUNONE:  ['UPGRADE', '3.2.0', 'admin', '********', False]\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].words[3], "hunter2"); // the command itself gets the real word
    EXPECT_EQ(seen[0].flag, false);
    EXPECT_EQ(fileText(passedFile),
              "#10.0.0.1,upgrade,PASS\n#10.0.0.5,upgrade,PASS\n#10.0.0.6,upgrade,PASS\n");
    EXPECT_EQ(fileText(failedFile), "10.0.0.7\n");
}

TEST(RunOneCommand, CommandsThatReportNothingStillCreateTheFiles)
{
    test::TempDir dir;
    auto passedFile = dir.path() / "passed.txt";
    auto failedFile = dir.path() / "failed.txt";
    std::vector<CommandWords> seen;
    CaptureStdout();
    // Here 'None' is an ordinary word and is echoed in quotes, unlike the unquoted flag in the
    // previous test.
    int status = runOneCommand(fakeTable(&seen), Words{"namecfg", "n.csv", "a", "pw", "None"},
                               failedFile.string(), passedFile.string());
    EXPECT_EQ(GetCapturedStdout(), "RUNONE:  ['namecfg', 'n.csv', 'a', '********', 'None']\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fileText(passedFile), "");
    EXPECT_EQ(fileText(failedFile), "");
}

// An invalid command must return -1, run nothing and leave no result file behind, even though a
// path was given. This contrasts with a valid command that reports nothing, which does create its
// files.
TEST(RunOneCommand, UnknownAndUnavailableCommandsAreInvalid)
{
    test::TempDir dir;
    auto passedFile = dir.path() / "passed.txt";
    std::vector<CommandWords> seen;
    CommandTable table = fakeTable(&seen);
    struct Case
    {
        Words words;
        std::string out;
    };
    // The second case shows that the password is masked in the error message too, although putconf
    // has no function to run. The last case is an empty word list, which must be reported like an
    // unknown name.
    const Case cases[] = {
        {{"frobnicate", "x"}, "Invalid command: ['frobnicate', 'x']. Try 'help'.\n"},
        {{"putconf", "c.ini", "a", "pw"},
         "Invalid command: ['putconf', 'c.ini', 'a', '********']. Try 'help'.\n"},
        {{}, "Invalid command: []. Try 'help'.\n"},
    };
    for (const auto& c : cases) {
        // Each capture is ended by reading it, so every case starts its own and sees only its own
        // message.
        CaptureStdout();
        EXPECT_EQ(runOneCommand(table, c.words, std::nullopt, passedFile.string()), -1);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(passedFile));
}

TEST(RunOneCommand, FailuresAroundTheCommandBecomeStatusOne)
{
    test::TempDir dir;
    std::vector<CommandWords> seen;
    CommandTable table = fakeTable(&seen);

    CaptureStdout();
    // The exception must not escape: its text ends up on standard output behind the command name,
    // and the status becomes 1.
    EXPECT_EQ(runOneCommand(table, Words{"boom"}, std::nullopt, std::nullopt), 1);
    EXPECT_NE(GetCapturedStdout().find("Error: boom failed: disk on fire"), std::string::npos);

    // A passed file that cannot be written must not leave the run looking clean.
    auto unwritable = (dir.path() / "no-such-folder" / "passed.txt").string();
    CaptureStdout();
    // The fake namecfg returns 0, so the 1 can only come from the failed write.
    EXPECT_EQ(
        runOneCommand(table, Words{"namecfg", "n", "a", "p", "None"}, std::nullopt, unwritable), 1);
    EXPECT_NE(GetCapturedStdout().find("Cannot write result file " + unwritable),
              std::string::npos);
}

// The masked position depends on the command: index 3 for upgrade, putconf, putlbtconf and
// namecfg, but 4 for scanhttps, in whatever case it is typed. The community string of scan sits at
// index 3 and stays visible, and a command too short to hold a password is shown as it is.
TEST(ProcessCommandTable, MasksThePasswordWordOfEveryDeviceCommand)
{
    struct Case
    {
        Words words;
        std::string shown;
    };
    const Case cases[] = {
        {{"upgrade", "3.2", "u", "pw"}, "['upgrade', '3.2', 'u', '********']"},
        {{"putconf", "c", "u", "pw"}, "['putconf', 'c', 'u', '********']"},
        {{"putlbtconf", "c", "u", "pw"}, "['putlbtconf', 'c', 'u', '********']"},
        {{"namecfg", "n", "u", "pw", "None"}, "['namecfg', 'n', 'u', '********', 'None']"},
        {{"ScanHttps", "1", "2", "u", "pw"}, "['ScanHttps', '1', '2', 'u', '********']"},
        {{"scan", "1", "2", "public"}, "['scan', '1', '2', 'public']"},
        {{"upgrade", "3.2"}, "['upgrade', '3.2']"},
        {{"add", "10.0.0.1"}, "['add', '10.0.0.1']"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatWords(c.words), c.shown);
}

// Empty lines are kept, but the final newline adds no extra element: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The help written from the table's rows reads exactly as the text scripts and operators
// know, tabs, blanks and empty lines included; the scan entries only with --debug.
TEST(CommandHelpText, WrittenFromTheTableAsItHasAlwaysRead)
{
    const std::string head = "\n"
                             "add <IP address>\n"
                             "\tAdd an IP address to the IP list\n"
                             "delete <IP address>\n"
                             "\tRemove an IP address from the IP list\n";
    const std::string scan =
        "scan <Start IP address> <End IP address> <Community String>\n"
        "\tScan the range from the Start IP address to the End IP address (ping and SNMPv2)\n"
        "scanhttps <Start IP address> <End IP address> <user> <password>\n"
        "\tScan the range from the Start IP address to the End IP address (ping and HTTPS)\n";
    const std::string rest =
        "list\n"
        "\tDisplay the IP list\n"
        "clear\n"
        "\tClear the IP list\n"
        "version\n"
        "\tShow the version number of this tool\n"
        "upgrade <version> <user> <password>\n"
        "\tUpgrade all items in the IP list to version <version> (SSH, FTPS)\n"
        "putconf <conf.ini> <user> <password>\n"
        "\tUpload a conf.ini file (SSH, FTPS)\n"
        "\n"
        "namecfg <names.csv> <user> <password> <new_outlet_state>\n"
        "\tConfigure the IP List hosts with the csv file defining the PDU name and per-outlet "
        "names (SSH, HTTP[S], SNMPv2)\n"
        "\tnew_outlet_state:\n"
        "\t\tNone = No change.\n"
        "\t\tAll_On = Set all on.\n"
        "\t\tAll_Off = Set all off.\n"
        "\t\tSpecified_On_Others_Off = If a name is given, set to on,\n"
        "\t\t                          else set outlet off. (DEFAULT)\n"
        "putlbtconf <config.csv> <user> <password>\n"
        "\tConfigure the IPs listed in the CSV file with the configuration in the same column. "
        "(SSH, HTTP[S], SNMPv2)\n"
        "exit\n"
        "quit\n"
        "\tExit the application\n";
    EXPECT_EQ(commandHelpText(false), head + rest);
    EXPECT_EQ(commandHelpText(true), head + scan + rest);
}

TEST(CommandHelpText, LayoutOfTabsBlanksAndEmptyLines)
{
    std::string text = commandHelpText(false);
    ASSERT_EQ(text.front(), '\n');
    // 22 is the length of the expected ending: a tab, 20 characters and the newline.
    EXPECT_EQ(text.substr(text.size() - 22), "\tExit the application\n");
    EXPECT_NE(text.find("\tUpload a conf.ini file (SSH, FTPS)\n\nnamecfg "), std::string::npos);
    EXPECT_NE(text.find("\n\t\t" + std::string(26, ' ') + "else set outlet off. (DEFAULT)\n"),
              std::string::npos);
    std::vector<std::string> all = lines(text);
    // Counts down the five lines expected below the outlet state heading. Those need exactly two
    // leading tabs, while other indented lines may have only one.
    std::size_t underState = 0;
    // Starts at 1 because the text begins with a newline, which makes element 0 an empty line.
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (line == "\tnew_outlet_state:") {
            underState = 5;
        } else if (underState > 0) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test.
            EXPECT_EQ(line.rfind("\t\t", 0), 0u) << line;
            EXPECT_NE(line[2], '\t') << line;
            --underState;
        } else if (!line.empty() && line[0] == '\t') {
            EXPECT_NE(line[1], '\t') << line;
        }
    }
    // A remainder would mean that the text ended inside the five-line block.
    EXPECT_EQ(underState, 0u);
}

TEST(CommandHelpText, ScanEntriesOnlyOnRequest)
{
    EXPECT_EQ(commandHelpText(false).find("scan"), std::string::npos);
    std::string with = commandHelpText(true);
    // The first and last lines belong to neighbouring entries that are there in both variants;
    // they pin where the scan entries are inserted.
    std::string entries =
        "\tRemove an IP address from the IP list\n"
        "scan <Start IP address> <End IP address> <Community String>\n"
        "\tScan the range from the Start IP address to the End IP address (ping and SNMPv2)\n"
        "scanhttps <Start IP address> <End IP address> <user> <password>\n"
        "\tScan the range from the Start IP address to the End IP address (ping and HTTPS)\n"
        "list\n";
    EXPECT_NE(with.find(entries), std::string::npos);
    // Subtracting the two neighbouring lines leaves just the length of the scan entries, so the
    // longer text may differ from the shorter one by nothing else.
    EXPECT_EQ(with.size(),
              commandHelpText(false).size() + entries.size() -
                  std::string("\tRemove an IP address from the IP list\nlist\n").size());
}

} // namespace
} // namespace ostrel::cmdline
