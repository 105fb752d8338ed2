// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace std::string_literals;

// Checks the SSH client's text helpers (byte escaping, UTF-8 splitting, prompt matching, log
// masking) and how the client reports errors while no channel is open. No test opens a connection,
// so calls that need a channel end in a status of -1 or an exception, depending on the variant.
// PrintCapture takes over the print hooks of both console styles, so a test creates it before the
// calls whose lines it compares. The hooks and debug switches are shared state and have to be put
// back before a test ends.
struct EscapeCase
{
    std::string bytes;
    std::string escaped;
};

TEST(SshEscapedBytes, MatchesTheByteLiteralForm)
{
    // The expected side uses raw strings, so \r there is a backslash and a letter, while in the
    // input it is one carriage return byte.
    const std::vector<EscapeCase> cases = {
        {"SUCCESS\r\n", R"(b'SUCCESS\r\n')"},
        {"", "b''"},
        {"a\tb", R"(b'a\tb')"},
        {"back\\slash", R"(b'back\\slash')"},
        {"it's", R"(b"it's")"},                  // apostrophe alone: double quotes
        {"it's \"x\"", R"(b'it\'s "x"')"},       // both: apostrophe, escaped
        {"say \"hi\"", R"(b'say "hi"')"},        // double quote alone needs no escape
        {"\x01\x7f\xff"s, R"(b'\x01\x7f\xff')"}, // lowercase hex
        {"caf\xc3\xa9", R"(b'caf\xc3\xa9')"},
        {"~ ", "b'~ '"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapedBytes(c.bytes), c.escaped) << c.bytes;
    // 14 is b and two quotes (3), SUCCESS (7), and two characters each for \r and \n (4).
    EXPECT_EQ(escapedBytes("SUCCESS\r\n").size(), 14u);
}

TEST(SshUtf8, CompletePrefixLeavesAnUnfinishedSequenceForLater)
{
    struct Case
    {
        std::string bytes;
        // A length, even 0, means the bytes after it may still become a character once more data
        // arrives; nullopt means no further data can make the text valid.
        std::optional<std::size_t> length;
    };
    const std::vector<Case> cases = {
        {"QUORVEX>", 8},
        {"caf\xc3\xa9", 5},
        {"caf\xc3", 3},  // first byte of é only
        {"\xe2\x82", 0}, // two of the three bytes of €
        {"\xe2\x82\xac", 3},
        {"\xf0\x9f\x98\x80", 4},
        {"ok\xff", std::nullopt},       // never valid
        {"\xc0\xaf", std::nullopt},     // overlong
        {"\xed\xa0\x80", std::nullopt}, // surrogate
        {"\xc3x", std::nullopt},        // lead without continuation
        {"\x80", std::nullopt},
    };
    // A failing case is shown escaped, since several inputs are not printable UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(completeUtf8Length(c.bytes), c.length) << escapedBytes(c.bytes);
}

TEST(SshPromptTest, PlainTextAndPatternSearchAnywhere)
{
    const SshPrompt command = SshPrompt::command();
    EXPECT_TRUE(command.foundIn("sys ver\r\n3.2.0\r\nNORDA-IX> "));
    EXPECT_TRUE(command.foundIn("QUORVEX>"));
    EXPECT_FALSE(command.foundIn("QUORVEX >"));
    // The shown form is one fixed text, although the pattern also accepts other prompts such as
    // NORDA-IX>.
    EXPECT_EQ(command.shown(), "QUORVEX>");
    const SshPrompt confirm = "(Y/N):";
    EXPECT_TRUE(confirm.foundIn("Are you sure (Y/N): ")); // plain text, not an expression
    // As an expression, (Y/N): would be a group matching Y/N: and would be found here, so this
    // case proves the parentheses are taken literally.
    EXPECT_FALSE(confirm.foundIn("Are you sure Y/N:"));
    EXPECT_EQ(confirm.shown(), "(Y/N):");
}

// Collects what a style prints while the test runs.
class PrintCapture
{
public:
    PrintCapture()
    {
        utils::set_print_Override([this](const std::string& t) { lines.push_back(t); });
        lbt::set_print_Override([this](const std::string& t) { lines.push_back(t); });
    }
    // The hooks hold this object's address, so both must go before lines is destroyed. They are
    // cleared, not set back to an earlier hook, so two captures must not overlap.
    ~PrintCapture()
    {
        utils::set_print_Override(nullptr);
        lbt::set_print_Override(nullptr);
    }
    std::vector<std::string> lines;
};

TEST(SshClientUnopened, BulkReportsChanInitFalseAsStatus)
{
    PrintCapture capture;
    mySshClient s(Variant::Bulk, "10.1.2.3", "admin", "secret");
    EXPECT_EQ(s.readResp(SshPrompt::command()).status, -1);
    EXPECT_EQ(s.getLastError(), "readResp: ChanInit = False");
    EXPECT_EQ(s.getLastError(), ""); // read once, then emptied
    const SshReply sent = s.sendCmd("sys ver", SshPrompt::command());
    EXPECT_EQ(sent.status, -1);
    EXPECT_FALSE(sent.value.has_value());
    EXPECT_EQ(s.closeChan(), -1);
    EXPECT_EQ(s.closeChan(), -1);
    // Only the latest error is kept: the unread one from sendCmd was replaced by those of
    // closeChan. The printed lines below still show all four failed calls.
    EXPECT_EQ(s.getLastError(), "closeChan: ChanInit = False");
    const std::vector<std::string> expected = {
        "10.1.2.3: readResp: ChanInit = False", "10.1.2.3: sendCmd: ChanInit = False",
        "10.1.2.3: closeChan: ChanInit = False", "10.1.2.3: closeChan: ChanInit = False"};
    EXPECT_EQ(capture.lines, expected);
}

TEST(SshClientUnopened, LogicalBuildThrowsAndAnnouncesCleanup)
{
    PrintCapture capture;
    mySshClient s(Variant::LogicalBuild, "10.1.2.3", "admin", "secret", false);
    EXPECT_THROW((void)s.readResp("x"), TransportError);
    // The channel is closed here too, yet the exception is invalid_argument, so this combination
    // of arguments is refused in its own right.
    EXPECT_THROW((void)s.sendCmd("x", "x", std::nullopt, false), std::invalid_argument);
    {
        SshSessionScope scope(s);
        EXPECT_EQ(&*scope, &s);
    }
    const std::vector<std::string> expected = {"sshClient cleanup",
                                               "10.1.2.3: closeChan: ChanInit = False"};
    // Exactly two lines also means that the two throwing calls above printed nothing.
    EXPECT_EQ(capture.lines, expected);
}

TEST(SshClientVerbose, OffKeepsTheFirstLineOnly)
{
    PrintCapture capture;
    mySshClient quiet(Variant::Bulk, "10.0.0.1", "u", "p");
    quiet.setLastError("first line\nsecond line");
    EXPECT_EQ(quiet.getLastError(), "first line");
    mySshClient loud(Variant::Bulk, "10.0.0.1", "u", "p", true);
    loud.setLastError("first line\nsecond line");
    EXPECT_EQ(loud.getLastError(), "first line\nsecond line");
    ASSERT_EQ(capture.lines.size(), 2u);
    // The printed line is cut like the stored error, not just the text getLastError returns.
    EXPECT_EQ(capture.lines[0], "10.0.0.1: first line");
}

TEST(SshClientVerbose, LogicalBuildDefaultFollowsItsDebugSwitch)
{
    PrintCapture capture;
    for (const bool debug : {false, true}) {
        lbt::debugEnable(debug);
        mySshClient s(Variant::LogicalBuild, "10.0.0.1", "u", "p");
        s.setLastError("a\nb");
        EXPECT_EQ(s.getLastError(), debug ? "a\nb" : "a");
    }
    lbt::debugEnable(false);
    utils::debugEnable(true); // the bulk style's switch does not count
    mySshClient bulk(Variant::Bulk, "10.0.0.1", "u", "p");
    bulk.setLastError("a\nb");
    EXPECT_EQ(bulk.getLastError(), "a");
    // A failed EXPECT does not leave the test, so this reset is still reached and later tests
    // start with the switch off.
    utils::debugEnable(false);
}

TEST(SshDebugLog, LineMasksThePasswordAndStaysOneLine)
{
    const std::string line = sshDebugLogLine(2, "auth with hunter2 for\nhunter2", "hunter2");
    EXPECT_EQ(line.find("hunter2"), std::string::npos);
    // The line end becomes a blank, and the mask has eight stars for a password of seven
    // characters, so it does not give away the length.
    EXPECT_NE(line.find("auth with ******** for ********"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(sshDebugLogLine(1, "x", "").find("WARN x"), std::string::npos);
}

} // namespace
} // namespace ostrel
