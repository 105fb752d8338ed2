// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "console_hide.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace ostrel {
namespace {

// Plays the operating system: which streams are redirected, the process tree, whose
// console accepts an attach, and where a call fails.
class FakeConsole final : public ConsolePlatform
{
public:
    // Streams in this set count as files or pipes; with an empty set all three need a console.
    std::set<StdStream> redirected;
    std::map<long, std::optional<long>> parents; // missing: the process is gone
    std::set<long> consoles;                     // processes whose console accepts us
    bool hideFails = false;
    bool bindFails = false;

    // Holds hiding, debug output and binding in the order they happen; printed lines and attach
    // attempts have lists of their own.
    std::vector<std::string> calls;
    std::vector<std::string> debug;
    std::vector<std::string> printed;
    std::vector<long> attached;

    void hideParentWindows() override
    {
        // Noted before the throw, so that a failed attempt shows up too.
        calls.push_back("hide");
        if (hideFails)
            throw std::runtime_error("window gone");
    }
    void debugOutput(const std::string& text) override
    {
        calls.push_back("debug");
        debug.push_back(text);
    }
    void printLine(const std::string& text) override { printed.push_back(text); }
    bool isFileOrPipe(StdStream stream) override { return redirected.count(stream) > 0; }
    long currentProcessId() override { return 500; }
    std::optional<long> parentProcessId(long pid) override
    {
        auto it = parents.find(pid);
        return it == parents.end() ? std::nullopt : it->second;
    }
    int attachConsole(long pid) override
    {
        // Refused attempts are kept as well, which lets the tests check the whole walk.
        attached.push_back(pid);
        // The number matters, not just its truth: it appears in the debug line for the attempt.
        return consoles.count(pid) ? 1 : 0;
    }
    void bindConsoleOutput(bool toStdout, bool toStderr) override
    {
        // Unlike hiding, a failed bind throws before it is noted and leaves no entry in calls.
        if (bindFails)
            throw std::runtime_error("cannot open CONOUT$");
        calls.push_back(std::string("bind out") + (toStdout ? " stdout" : "") +
                        (toStderr ? " stderr" : ""));
    }
    void bindConsoleInput() override { calls.push_back("bind in"); }
};

TEST(ConsoleInit, RedirectedStreamsAreLeftAlone)
{
    FakeConsole os;
    // The parent would accept an attach, so the empty list of attempts shows that redirection
    // alone prevents it.
    os.redirected = {StdStream::Output, StdStream::Error, StdStream::Input};
    os.parents = {{500, 100}};
    os.consoles = {100};
    EXPECT_TRUE(console_init(os, "RAV").empty());
    EXPECT_TRUE(os.attached.empty());
    // The windows are hidden before the greeting goes out.
    EXPECT_EQ(os.calls, (std::vector<std::string>{"hide", "debug"}));
    EXPECT_EQ(os.debug, (std::vector<std::string>{"RAV: Hello DebugView"}));
}

TEST(ConsoleInit, WalksAncestorsUntilTheFirstConsoleThatAccepts)
{
    struct Case
    {
        const char* name;
        std::set<StdStream> redirected;
        std::map<long, std::optional<long>> parents;
        std::set<long> consoles;
        std::vector<long> attached;
        std::vector<std::string> binds;
        std::vector<std::string> notes;
    };
    // In the first case 500 leads to 100, which refuses, and then to 50, which accepts; process 1
    // would accept too but is never asked. One attach serves output and input together, so the
    // second case has one attempt but two notes. The walk never tries process 0, even though it is
    // listed as accepting. If our own parent is gone, there is no attempt at all. The double space
    // in the first note is where "stderr" would stand.
    const Case cases[] = {
        {"grandparent has the console",
         {StdStream::Error, StdStream::Input},
         {{500, 100}, {100, 50}, {50, 1}},
         {50, 1},
         {100, 50},
         {"bind out stdout"},
         {"AttachConsole to pid 50 for  stdout"}},
        {"every stream needs it",
         {},
         {{500, 100}},
         {100},
         {100},
         {"bind out stdout stderr", "bind in"},
         {"AttachConsole to pid 100 for stderr stdout", "AttachConsole to pid 100 for stdin"}},
        {"only standard input",
         {StdStream::Output, StdStream::Error},
         {{500, 100}},
         {100},
         {100},
         {"bind in"},
         {"AttachConsole to pid 100 for stdin"}},
        {"an ancestor is gone", {StdStream::Input}, {{500, 100}}, {7}, {100}, {}, {}},
        {"the walk ends at process 0",
         {StdStream::Input},
         {{500, 100}, {100, 0}, {0, 0}},
         {0},
         {100},
         {},
         {}},
        {"our own parent is gone", {}, {}, {100}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        FakeConsole os;
        os.redirected = c.redirected;
        os.parents = c.parents;
        os.consoles = c.consoles;
        EXPECT_EQ(console_init(os, "RAV"), c.notes) << c.name;
        EXPECT_EQ(os.attached, c.attached) << c.name;
        std::vector<std::string> binds;
        // Hiding and debug output are recorded in the same list and are left out of the
        // comparison.
        for (const auto& call : os.calls)
            if (call.rfind("bind", 0) == 0)
                binds.push_back(call);
        EXPECT_EQ(binds, c.binds) << c.name;
        // One greeting and one line for each attempt. The count must hold before the loop, which
        // reads entry i + 1.
        ASSERT_EQ(os.debug.size(), 1 + c.attached.size()) << c.name;
        for (size_t i = 0; i < c.attached.size(); ++i)
            EXPECT_EQ(os.debug[i + 1], "RAV AttachConsole(" + std::to_string(c.attached[i]) +
                                           "): " + (c.consoles.count(c.attached[i]) ? "1" : "0"))
                << c.name;
        EXPECT_TRUE(os.printed.empty()) << c.name;
    }
}

TEST(ConsoleInit, FailureIsReportedOnBothChannelsAndStartUpGoesOn)
{
    // Both failures are set at once to show the difference: hiding may fail silently, while a
    // failed bind has to be reported.
    FakeConsole os;
    os.hideFails = true;
    os.bindFails = true;
    os.parents = {{500, 100}};
    os.consoles = {100};
    // The attach to 100 succeeds, but the bind throws, so no note is returned for it.
    EXPECT_TRUE(console_init(os, "RAV").empty());
    // The report carries the type of the exception as well as its text.
    const std::string expected = "RAV INIT EXCEPTION: std::runtime_error: cannot open CONOUT$";
    EXPECT_EQ(os.printed, (std::vector<std::string>{expected}));
    ASSERT_FALSE(os.debug.empty());
    EXPECT_EQ(os.debug.back(), expected);
    EXPECT_EQ(os.debug.front(), "RAV: Hello DebugView"); // the hide failure was ignored
}

TEST(ConsoleInit, DoesNothingOffWindows)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the real console is used on Windows";
#else
    // This overload takes no platform object; elsewhere than on Windows it returns no notes.
    EXPECT_TRUE(console_init("RAV").empty());
#endif
}

} // namespace
} // namespace ostrel
