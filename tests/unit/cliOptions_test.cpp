// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliOptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::cmdline {
namespace {

using Args = std::vector<std::string>;

// Exercises the command line parser and the help text, both of which draw on the option table. The
// tests hand word lists to parseCommandLine, together with a flag that says whether the debug-only
// options exist, and look at the options, the problem text or the word positions that come back.
// Lines that must parse go through parsed(), which reports a refusal as a test failure and then
// returns default options so that the test can go on. The abbreviation tests use resolvedOption()
// or call resolveLongOption directly. The help tests compare wording, order and line width.
CliOptions parsed(const Args& args, bool debugWord = false)
{
    ParseResult result = parseCommandLine(args, debugWord);
    EXPECT_TRUE(result.options.has_value()) << result.problem;
    return result.options.value_or(CliOptions{});
}

TEST(CliOptionParser, AbbreviationsAndExactNames)
{
    // --fw and --us are unique beginnings, and --us=admin shows that an abbreviation can carry its
    // value inline. --passed no longer fits --pass, so it reaches --passedFilename.
    CliOptions o = parsed({"--fw", "3.2.0", "--pass", "pw", "--passed", "p.txt", "--us=admin"});
    EXPECT_EQ(o.fwversion, "3.2.0");
    EXPECT_EQ(o.pass, "pw"); // exactly an option name, although --passedFilename shares it
    EXPECT_EQ(o.passedFilename, "p.txt");
    EXPECT_EQ(o.user, "admin");
}

// The option the parser's own lookup takes a word for, by its long name; "" when none,
// "ambiguous" on a refusal.
std::string resolvedOption(const std::string& word, bool debugWord)
{
    const std::string name = word.substr(0, word.find('='));
    std::string problem;
    const OptionSpec* spec = name.rfind("--", 0) == 0 ? resolveLongOption(name, debugWord, problem)
                                                      : resolveShortOption(name, debugWord);
    if (!problem.empty())
        return "ambiguous";
    return spec ? std::string(spec->longName) : "";
}

// Every abbreviation that scripts may already use keeps resolving as it does today.
TEST(CliOptionParser, AbbreviationTable)
{
    struct Case
    {
        const char* word;
        bool debugWord;
        const char* option;
    };
    const Case cases[] = {
        {"--us", false, "--user"},
        {"--u", false, "--user"},
        {"--pass", false, "--pass"},
        {"--pas", false, "ambiguous"},
        {"--pa", false, "ambiguous"},
        {"--passe", false, "--passedFilename"},
        {"--passed", false, "--passedFilename"},
        {"--f", false, "ambiguous"},
        {"--fa", false, "--failedFilename"},
        {"--fw", false, "--fwversion"},
        {"--ad", false, "--addr"},
        {"--a", false, "--addr"},
        {"--a", true, "ambiguous"},
        {"--al", true, "--allow-downgrade"},
        {"--al", false, ""},
        {"--de", true, "--debug"},
        {"--d", true, "--debug"},
        {"--de", false, ""},
        {"--ve", false, "--version"},
        {"--v", false, "--version"},
        {"--he", false, "--help"},
        {"--h", false, "--help"},
        {"--co", false, "--conffile"},
        {"--c", false, "--conffile"},
        {"--na", false, "--nameconfig"},
        {"--n", false, "ambiguous"},
        {"--no", false, "--nogui"},
        {"--lb", false, "--lbtconfig"},
        {"--l", false, "--lbtconfig"},
        {"--user=x", false, "--user"},
        {"--fwv=3.2.0", false, "--fwversion"},
        {"-v", false, "--version"},
        {"-h", false, "--help"},
        {"--rep", false, "--report"},
        {"--res", false, "--resume"},
        {"--r", false, "ambiguous"},
        {"--failed", false, "--failedFilename"},
        {"--failed-", false, "--failed-includes-not-run"},
        {"--re", false, "ambiguous"},
        {"--req", false, "--require-manifest"},
        {"--pass-", false, "--pass-file"},
        {"--pass-file", false, "--pass-file"},
        {"--com", false, "--community-file"},
        {"--pr", false, "ambiguous"},
        {"--pro", false, "--protect-loaded-outlets"},
        {"--prot=0.5", false, "--protect-loaded-outlets"},
        {"--ca", false, "--canary"},
        {"--c", false, "--conffile"},
        {"--m", false, "--max-fail"},
        {"--max-fail=2", false, "--max-fail"},
        {"--pre", false, "--preflight"},
        {"--p", false, "ambiguous"},
        {"--w", false, "--workers"},
        {"--workers=8", false, "--workers"},
        {"--e", false, "--exclude"},
        {"--ex", false, "--exclude"},
        {"--li", false, "--list-targets"},
        {"--lis", false, "--list-targets"},
        {"--hi", false, "--history"},
        {"--his=127.0.0.1", false, "--history"},
        {"--j", false, "--json"},
        {"--con", false, "--conffile"},
        {"--conn", false, "--connect-timeout"},
        {"--connect-timeout=5", false, "--connect-timeout"},
        {"--conc", false, "--concise"},
        {"--no", false, "--nogui"},
        {"--no-", false, "--no-progress"},
        {"--o", false, "--outcome-exit"},
    };
    for (const Case& c : cases) {
        const std::string option = resolvedOption(c.word, c.debugWord);
        EXPECT_EQ(option, c.option) << c.word << (c.debugWord ? " with --debug" : "");
        // The parse refuses exactly the words the lookup finds ambiguous.
        EXPECT_EQ(parseCommandLine({c.word, "a", "b"}, c.debugWord).options.has_value(),
                  option != "ambiguous")
            << c.word;
    }
}

// However many options are added, a prefix of an original option never reaches one of
// them: it resolves to an original option or stays as ambiguous as it was.
TEST(CliOptionParser, AdditionsNeverTakeAnOriginalPrefix)
{
    // The debug word changes which options exist, and with them which prefixes are unique, so both
    // settings are walked.
    for (bool debugWord : {false, true}) {
        for (const auto& spec : optionSpecs()) {
            if (spec.addition || spec.arity == Arity::Positional)
                continue;
            const std::string name(spec.longName);
            // Three characters are the shortest useful prefix, two dashes and a letter, since "--"
            // alone ends the options. The full name is included as the last length.
            for (std::size_t length = 3; length <= name.size(); ++length) {
                std::string problem;
                const OptionSpec* found =
                    resolveLongOption(name.substr(0, length), debugWord, problem);
                // No result is acceptable here: the prefix may be ambiguous, or may belong to a
                // debug-only option while the debug word is off.
                if (found) {
                    EXPECT_FALSE(found->addition) << name.substr(0, length);
                }
                // A refusal may not mention additions either: --pa names --pass and
                // --passedFilename, but not --pass-file, although that fits too.
                for (const auto& other : optionSpecs()) {
                    if (other.addition) {
                        EXPECT_EQ(problem.find(std::string(other.longName)), std::string::npos)
                            << problem;
                    }
                }
            }
        }
    }
}

// Where the passwords lie, so that the process can hide them in its own arguments.
TEST(CliOptionParser, TellsWhereThePasswordsAndTheBatchWordsAre)
{
    // A span holds the index of the word and the offset at which the password starts in it. Here
    // "pw" is the whole of word 3, and "pw2" starts in word 4 after the seven characters of
    // "--pass=". The later value wins, yet both are reported because both stand in the arguments.
    ParseResult r =
        parseCommandLine({"--user", "a", "--pass", "pw", "--pass=pw2", "--fw", "1"}, false);
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.passwords, (std::vector<WordSpan>{{3, 0}, {4, 7}}));
    EXPECT_EQ(r.options->pass, "pw2");
    EXPECT_TRUE(r.batchWordIndexes.empty());

    // The "pw" among the batch words is not reported as a password; only its index, 4, is given
    // with those of the other batch words. The word "late" comes after an option has ended the
    // batch command and gets no index.
    r = parseCommandLine({"--debug", "upgrade", "3.2.0", "admin", "pw", "--nogui", "late"}, true);
    ASSERT_TRUE(r.options);
    EXPECT_TRUE(r.passwords.empty());
    EXPECT_EQ(r.batchWordIndexes, (std::vector<std::size_t>{1, 2, 3, 4}));

    // After "--" even a word with dashes belongs to the batch command.
    r = parseCommandLine({"--", "--upgrade", "x"}, false);
    EXPECT_EQ(r.batchWordIndexes, (std::vector<std::size_t>{1, 2}));
}

TEST(CliOptionParser, ErrorsForMissingValuesAndAmbiguousPrefixes)
{
    struct Case
    {
        Args args;
        bool debugWord;
        std::string problem;
    };
    // A value is never taken from a word that is itself an option: "--user --pass x" complains
    // about --user instead of storing "--pass" as the name. For the same reason --nameconfig with
    // one word before --user is short of a value. A flag such as --debug accepts no inline value
    // at all.
    const Case cases[] = {
        {{"--fwversion"}, false, "argument --fwversion: expected 1 argument"},
        {{"--user", "--pass", "x"}, false, "argument --user: expected 1 argument"},
        {{"--nameconfig", "names.csv"}, false, "argument --nameconfig: expected 2 arguments"},
        {{"--nameconfig", "names.csv", "--user", "a"},
         false,
         "argument --nameconfig: expected 2 arguments"},
        {{"--pa", "x"}, false, "ambiguous option: --pa could match --pass, --passedFilename"},
        {{"--n"}, false, "ambiguous option: --n could match --nameconfig, --nogui"},
        {{"--a", "x"}, true, "ambiguous option: --a could match --addr, --allow-downgrade"},
        {{"--debug=yes"}, true, "argument --debug: ignored explicit argument 'yes'"},
    };
    for (const auto& c : cases) {
        ParseResult result = parseCommandLine(c.args, c.debugWord);
        EXPECT_FALSE(result.options.has_value()) << c.args.front();
        EXPECT_EQ(result.problem, c.problem);
    }
}

// A value only after "=": the next word is never the option's, whatever it looks like.
TEST(CliOptionParser, AnOptionalValueIsTakenOnlyInline)
{
    CliOptions bare = parsed({"--protect-loaded-outlets", "0.5", "--user", "a"});
    // The bare option stands for 0.1, and the 0.5 after it becomes the batch command.
    EXPECT_EQ(bare.protectLoadedOutlets, "0.1");
    EXPECT_EQ(bare.batchCommand, Args{"0.5"});
    EXPECT_EQ(bare.user, "a");

    // The bare form is also valid as the last word, where nothing follows that could be its value.
    CliOptions last = parsed({"--nameconfig", "n.csv", "All_Off", "--protect-loaded-outlets"});
    EXPECT_EQ(last.protectLoadedOutlets, "0.1");
    EXPECT_EQ(parsed({"--prot=2.5"}).protectLoadedOutlets, "2.5");
    // An empty inline value is kept as given and not replaced by 0.1, so it stays distinct from
    // the bare option.
    EXPECT_EQ(parsed({"--protect-loaded-outlets="}).protectLoadedOutlets, "");
    EXPECT_FALSE(parsed({"--user", "a"}).protectLoadedOutlets);
}

TEST(CliOptionParser, AddrTakesEveryWordUpToTheNextOption)
{
    // The addresses keep the order in which they were typed; they are not sorted.
    CliOptions o = parsed({"--addr", "10.0.0.2", "10.0.0.1", "--user", "a"});
    EXPECT_EQ(o.addr, (Args{"10.0.0.2", "10.0.0.1"}));
    EXPECT_EQ(o.user, "a");
    EXPECT_TRUE(o.batchCommand.empty());

    // Without words the option still counts as given: the list is present but empty, unlike the
    // absent list of a line that has no --addr.
    CliOptions empty = parsed({"--addr", "--user", "a"});
    ASSERT_TRUE(empty.addr.has_value());
    EXPECT_TRUE(empty.addr->empty());
}

// Every --exclude counts: a second one that replaced the first would let an excluded PDU in.
TEST(CliOptionParser, ExcludeGathersEveryOccurrence)
{
    CliOptions o =
        parsed({"--exclude", "127.0.0.1", "--addr", "127.0.0.0/30", "--ex=127.0.0.2", "127.0.0.3"});
    EXPECT_EQ(o.exclude, (Args{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    EXPECT_FALSE(parsed({"--addr", "127.0.0.1"}).exclude);
}

TEST(CliOptionParser, DebugOnlyOptionsNeedTheDebugWord)
{
    // Without the debug word --allow-downgrade is passed over like an unknown option, and parsing
    // goes on with the next word.
    CliOptions without = parsed({"--allow-downgrade", "--fwversion", "1"});
    EXPECT_FALSE(without.allowDowngrade);
    EXPECT_EQ(without.fwversion, "1");
    EXPECT_FALSE(parsed({"--d"}).debug); // no such option: passed over

    CliOptions with = parsed({"--debug", "--allow"}, true);
    EXPECT_TRUE(with.debug);
    EXPECT_TRUE(with.allowDowngrade);
}

TEST(CliOptionParser, UnknownOptionsAndSurplusWordsArePassedOver)
{
    // An unknown option takes no value with it, so "upgrade" after --loadexternallib still starts
    // the batch command. That command is one unbroken run of words: -x ends it, and "stray" is
    // dropped.
    CliOptions o = parsed({"--loadexternallib", "upgrade", "3.2", "-x", "stray", "--bogus=1"});
    EXPECT_EQ(o.batchCommand, (Args{"upgrade", "3.2"}));

    // --nameconfig takes exactly two words, so the batch command begins at the third.
    CliOptions afterValues = parsed({"--nameconfig", "n.csv", "None", "list", "x"});
    EXPECT_EQ(afterValues.nameconfig, (std::pair<std::string, std::string>("n.csv", "None")));
    EXPECT_EQ(afterValues.batchCommand, (Args{"list", "x"}));
}

// Each word the parser passes over is told, with its place; start-up's own switch is not,
// and an inline value, which may be a secret, is left out.
TEST(CliOptionParser, TellsEveryWordItPassesOver)
{
    ParseResult r = parseCommandLine(
        {"--loadexternallib", "upgrade", "3.2", "-x", "stray", "--bogus=pw"}, false);
    EXPECT_EQ(r.passedOver, (std::vector<PassedOver>{
                                {"-x", 3, false}, {"stray", 4, true}, {"--bogus", 5, false}}));
    EXPECT_TRUE(r.nearMisses.empty());
}

// Slips in the names of the added options are refused; everything the parser has always
// passed over still is, a slip in an original option's name included.
TEST(CliOptionParser, NearMissTable)
{
    struct Case
    {
        const char* word;
        bool debugWord;
        const char* refusedFor; // empty: passed over
    };
    const Case cases[] = {
        {"--preflihgt", false, "--preflight"},
        {"--prefligt", false, "--preflight"},
        {"--prefflight", false, "--preflight"},
        {"-preflight", false, "--preflight"},
        {"---preflight", false, "--preflight"},
        {"--canray=1", false, "--canary"},
        {"--cnary", false, "--canary"},
        {"--require-manfest", false, "--require-manifest"},
        {"--requiremanifest", false, "--require-manifest"},
        {"--max-fial", false, "--max-fail"},
        {"--maxfail=3", false, "--max-fail"},
        {"--wrokers", false, "--workers"},
        {"--reprot", false, "--report"},
        {"--resmue", false, "--resume"},
        {"--passfile", false, "--pass-file"},
        {"--comunity-file", false, "--community-file"},
        {"--protect-laoded-outlets", false, "--protect-loaded-outlets"},
        {"--failed-include-not-run", false, "--failed-includes-not-run"},
        {"--exlcude", false, "--exclude"},
        {"--list-tragets", false, "--list-targets"},
        {"--histroy", false, "--history"},
        {"--jsno", false, "--json"},
        {"--allow-downgrade", false, ""},
        {"--al", false, ""},
        {"--debugg", false, ""},
        {"--fwverison", false, ""},
        {"--bogus=1", false, ""},
        {"-x", false, ""},
        {"--preflight-all", false, ""},
    };
    for (const Case& c : cases) {
        ParseResult r = parseCommandLine({c.word}, c.debugWord);
        ASSERT_TRUE(r.options) << c.word << ": " << r.problem;
        const std::string name = std::string(c.word).substr(0, std::string(c.word).find('='));
        if (*c.refusedFor) {
            EXPECT_EQ(r.nearMisses, (std::vector<NearMiss>{{name, c.refusedFor}})) << c.word;
            EXPECT_TRUE(r.passedOver.empty()) << c.word;
        } else {
            EXPECT_TRUE(r.nearMisses.empty()) << c.word << " taken for " << r.nearMisses[0].option;
            EXPECT_EQ(r.passedOver, (std::vector<PassedOver>{{name, 0, false}})) << c.word;
        }
    }
    // Start-up's switch is neither refused nor noted.
    ParseResult startup = parseCommandLine({"--loadexternallib"}, false);
    EXPECT_TRUE(startup.nearMisses.empty());
    EXPECT_TRUE(startup.passedOver.empty());
}

// No abbreviation of an original option, known or (without --debug) unknown, is ever taken
// for a slip in an added one.
TEST(CliOptionParser, NoOriginalPrefixIsANearMiss)
{
    for (const auto& spec : optionSpecs()) {
        if (spec.addition || spec.arity == Arity::Positional)
            continue;
        const std::string name(spec.longName);
        for (std::size_t length = 3; length <= name.size(); ++length)
            for (bool debugWord : {false, true})
                EXPECT_TRUE(
                    parseCommandLine({name.substr(0, length)}, debugWord).nearMisses.empty())
                    << name.substr(0, length);
    }
}

TEST(CliOptionParser, ShortFlagsAloneAndCombined)
{
    CliOptions o = parsed({"-hv"});
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
    EXPECT_FALSE(parsed({"-hx"}).help); // one unknown letter makes the word unknown
    // A dash and a digit make a plain word, so the number reaches the batch command instead of
    // being passed over as -x is.
    EXPECT_EQ(parsed({"add", "-5"}).batchCommand, (Args{"add", "-5"}));
}

// Splits at line feeds; a final line feed adds no empty line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(CliOptionHelp, ListsEveryOptionInOrderWithItsExactText)
{
    std::string text = optionHelpText("ostrel-upgrade-tool", true);
    EXPECT_EQ(text.rfind("usage: ostrel-upgrade-tool [--user admin] [--pass password]", 0), 0u);
    // The search for help texts begins below the heading, so that the usage lines above cannot
    // satisfy it.
    std::size_t at = text.find("\narguments:\n");
    ASSERT_NE(at, std::string::npos);
    for (const auto& spec : optionSpecs()) {
        // Additions have a help text of their own, checked below, and must not show up in this
        // one.
        if (spec.addition) {
            EXPECT_EQ(text.find(std::string(spec.longName)), std::string::npos);
            continue;
        }
        std::size_t next = text.find(std::string(spec.help), at);
        ASSERT_NE(next, std::string::npos) << spec.longName;
        // Each search starts at the previous hit, so a help text printed out of table order is not
        // found.
        at = next;
    }
    const std::string added = additionalOptionHelpText(true);
    EXPECT_EQ(added.rfind("\nAdditional options:\n", 0), 0u);
    EXPECT_NE(added.find("  --report file"), std::string::npos);
    EXPECT_NE(added.find("  --resume journal"), std::string::npos);
    // The brackets show that the value is optional and goes after "=". The line ends there, so the
    // description is not on the same line.
    EXPECT_NE(added.find("  --protect-loaded-outlets[=AMPS]\n"), std::string::npos) << added;
    EXPECT_NE(text.find("  -v, --version         show the version exit\n"), std::string::npos);
    EXPECT_NE(text.find("A file to store \"#IP,'{command}','PASS'\" results"), std::string::npos);
    const std::string closing =
        "\nNote: --user, --pass are required for: --fwversion, --conffile, --lbtconfig, "
        "--nameconfig.\nNote: Dashed commands take precedence over the BATCH_COMMAND "
        "interface.\n\nBATCH_COMMANDs:\n";
    // The text has to end with the heading itself, with nothing behind it. If it were shorter than
    // the closing part, the subtraction would wrap around and substr would throw.
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
    // The width limit of 100 characters is checked for the usage lines only.
    for (const auto& line : lines(text.substr(0, text.find("\narguments:"))))
        EXPECT_LE(line.size(), 100u) << line;
}

TEST(CliOptionHelp, DebugOptionsAppearOnlyWithTheDebugWord)
{
    std::string plain = optionHelpText("prog", false);
    // The whole text is searched, so the usage lines may not give the debug options away either.
    EXPECT_EQ(plain.find("--debug"), std::string::npos);
    EXPECT_EQ(plain.find("--allow-downgrade"), std::string::npos);
    std::string debug = optionHelpText("prog", true);
    EXPECT_NE(debug.find("[--debug] [--allow-downgrade]"), std::string::npos);
    EXPECT_NE(debug.find("Allow user to downgrade fwversion."), std::string::npos);
}

TEST(CliOptionHelp, OptionLineMasksThePassword)
{
    CliOptions o =
        parsed({"--debug", "--user", "admin", "--pass", "Sw0rdfish", "--addr", "1.2.3.4"}, true);
    std::string line = describeOptions(o, true, "[]");
    EXPECT_EQ(line.find("Sw0rdfish"), std::string::npos);
    // The mask has eight stars while the password has nine characters, so the line does not show
    // its length.
    EXPECT_NE(line.find("pass='********'"), std::string::npos);
    EXPECT_NE(line.find("user='admin'"), std::string::npos);
    EXPECT_NE(line.find("addr=['1.2.3.4']"), std::string::npos);
    EXPECT_NE(line.find("debug=True"), std::string::npos);
    // The description has to fit on one line, even with a list of addresses in it.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

} // namespace
} // namespace ostrel::cmdline
