// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliManual.h"

#include "cli/cliCommands.h"
#include "cli/cliOptions.h"

#include <gtest/gtest.h>

#include <cctype>

namespace ostrel::cmdline {
namespace {

// Checks the generators of the manual page and the bash completion, and the one that turns a plain
// usage text into a page. The table test walks optionSpecs() and commandTable() and searches the
// generated texts for each row, so the tables themselves drive it. The search uses hasWord, which
// accepts a hit only if no letter, digit or dash follows it: in the completion, --passedFilename
// does not count as --pass. The other tests compare fixed inputs with the exact roff they must
// give.
bool hasWord(const std::string& text, const std::string& word)
{
    // Going on one character after a rejected hit lets a later one count: in "--passedFilename
    // --pass" the hit at 0 is refused and the one at 17 accepted.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        const bool wordEnds = end == text.size() || !(std::isalnum(text[end]) || text[end] == '-');
        if (wordEnds)
            return true;
    }
    return false;
}

// A new row of the option or command table reaches the manual page and the completion
// without anything else to edit; every row, also those that exist only with --debug.
TEST(CliManual, ManualPageAndCompletionListEveryOptionAndCommand)
{
    const std::string page = manualPage("1.2.3");
    const std::string completion = bashCompletion();
    for (const auto& spec : optionSpecs()) {
        for (auto name : {spec.shortName, spec.longName}) {
            // A row may lack one of its names, and an empty name would prove nothing.
            if (name.empty())
                continue;
            EXPECT_TRUE(hasWord(page, roffEscaped(name))) << name;
            // Positional rows are required on the page only.
            if (spec.arity != Arity::Positional) {
                EXPECT_TRUE(hasWord(completion, std::string(name))) << name;
            }
        }
        // The page holds escaped text, so a help text with a dash would not be found in its raw
        // form.
        EXPECT_NE(page.find(roffEscaped(spec.help)), std::string::npos) << spec.longName;
    }
    for (const auto& name : commandTable().names()) {
        EXPECT_NE(page.find("\\fB" + name + "\\fR"), std::string::npos) << name;
        EXPECT_TRUE(hasWord(completion, name)) << name;
    }
    EXPECT_NE(page.find("ostrel\\-upgrade\\-tool 1.2.3"), std::string::npos);
}

TEST(CliManual, RoffEscapesWhatRoffWouldReadAsMarkup)
{
    struct Case
    {
        const char* text;
        const char* escaped;
    };
    // A dot or quote is special to roff only at the start of a line, hence the \& there and no
    // change inside the last text.
    const Case cases[] = {
        {"--fwversion", "\\-\\-fwversion"},
        {"a\\b", "a\\eb"},
        {".hidden request", "\\&.hidden request"},
        {"'quoted", "\\&'quoted"},
        {"mid.dle 'x'", "mid.dle 'x'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roffEscaped(c.text), c.escaped) << c.text;
}

// Entries become option items, deeper lines stay as they are, usage lines the synopsis.
TEST(CliManual, ManualPageFromUsageText)
{
    const std::string page = manualPageFromUsage("sim", "a simulator", "1.0",
                                                 "usage:\n"
                                                 "  sim --count N\n"
                                                 "\n"
                                                 "Serves things.\n"
                                                 "\n"
                                                 "Options:\n"
                                                 "  --count N   how many\n"
                                                 "              of them\n"
                                                 "                GET /x\n");
    EXPECT_NE(page.find(".SH SYNOPSIS\n.nf\nsim \\-\\-count N\n.fi\n"), std::string::npos);
    EXPECT_NE(page.find(".SH DESCRIPTION\n.PP\nServes things.\n"), std::string::npos);
    // Help starts at column 14, so "of them" joins it, while GET /x at column 16 keeps its two
    // extra spaces between .nf and .fi.
    EXPECT_NE(page.find(".SS Options\n.TP\n\\fB\\-\\-count N\\fR\nhow many\nof them\n"
                        ".nf\n  GET /x\n.fi\n"),
              std::string::npos)
        << page;
}

} // namespace
} // namespace ostrel::cmdline
