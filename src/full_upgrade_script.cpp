// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "full_upgrade_script.h"

#include "cli/addressWords.h"
#include "cli/argumentMask.h"
#include "cli/cliOptions.h"
#include "cli/cliPrompt.h"
#include "cli/cliTargets.h"
#include "cli/reportAndResume.h"
#include "cli/requestChecks.h"
#include "cli/runConsole.h"
#include "cli/runSafety.h"
#include "cli/secretFile.h"
#include "cli/workFolderLock.h"
#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/common/openFileLimit.h"
#include "ostrel/common/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace ostrel {

namespace {

using namespace cmdline;

void showFullHelp(const CliContext& context)
{
    std::string program = std::filesystem::path(context.programPath).filename().string();
    std::string text = optionHelpText(program, context.debugWord) +
                       commandHelpText(context.debugWord) +
                       additionalOptionHelpText(context.debugWord);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Words splitWords(const std::string& line)
{
    Words words;
    std::string word;
    for (char c : line + " ") {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

bool isExitWord(const std::string& word)
{
    return word == "exit" || word == "quit";
}

// The checks that make the help wanted; true when they failed.
bool requiredMissing(const CliOptions& options, bool interactive)
{
    if (!options.batchCommand.empty() && (options.user || options.pass)) {
        say("Error: Cannot mix positional (BATCH_COMMAND) and optional (--) arguments");
        say("");
        say("Possibly unexpected arguments: " + formatWords(options.batchCommand));
        return true;
    }
    if (options.batchCommand.empty() && !interactive && (!options.user || !options.pass)) {
        say("Error: Missing required params --user or --pass");
        say("");
        return true;
    }
    return false;
}

// The password of the dashed operations from the one place it is given: --pass,
// --pass-file or, without a batch command, the environment. False after saying why not.
bool takePassword(CliOptions& options)
{
    const std::optional<std::string> fromEnvironment =
        options.batchCommand.empty() ? takePasswordFromEnvironment() : std::nullopt;
    std::vector<std::string> sources;
    if (options.pass)
        sources.emplace_back("--pass");
    if (options.passFile)
        sources.emplace_back("--pass-file");
    if (fromEnvironment)
        sources.emplace_back(kPasswordVariable);
    if (sources.size() > 1) {
        say("Error: the password is given by both " + sources[0] + " and " + sources[1] +
            "; give it one way only");
        return false;
    }
    if (options.passFile) {
        SecretRead read = readSecretFile(*options.passFile, "password");
        if (!read.secret) {
            say(read.problem);
            return false;
        }
        options.pass = std::move(read.secret);
    } else if (fromEnvironment) {
        options.pass = fromEnvironment;
    }
    return true;
}

// scan's community string from --community-file; false after saying why not.
bool takeCommunity(const CliOptions& options, CliContext& context)
{
    if (!options.communityFile)
        return true;
    SecretRead read = readSecretFile(*options.communityFile, "community");
    if (!read.secret) {
        say(read.problem);
        return false;
    }
    context.community = std::move(read.secret);
    return true;
}

// The current above which --protect-loaded-outlets keeps an outlet on; absent after
// saying why the value is not one.
std::optional<double> protectionAmps(const std::string& text)
{
    char* end = nullptr;
    const double amps = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(amps) || amps < 0) {
        say("Error: --protect-loaded-outlets=AMPS takes a current in amperes, such as 0.5, "
            "not '" +
            text + "'");
        return std::nullopt;
    }
    return amps;
}

// --workers: a whole number from 1 to the runner's most; unset after one line saying why.
std::optional<int> workerCountOf(const std::string& text)
{
    const std::optional<long long> count = text::wholeNumber(text, 1, bulk::kMostWorkers);
    if (!count) {
        say("Error: --workers takes a whole number from 1 to " +
            std::to_string(bulk::kMostWorkers) + ", not '" + text + "'");
        return std::nullopt;
    }
    return static_cast<int>(*count);
}

// --connect-timeout: whole seconds up to the SSH connect's own limit; unset after one line
// saying why.
std::optional<std::chrono::seconds> connectTimeoutOf(const std::string& text)
{
    constexpr int kMostSeconds = 300;
    const std::optional<long long> seconds = text::wholeNumber(text, 1, kMostSeconds);
    if (!seconds) {
        say("Error: --connect-timeout takes a whole number of seconds from 1 to " +
            std::to_string(kMostSeconds) + ", not '" + text + "'");
        return std::nullopt;
    }
    return std::chrono::seconds(*seconds);
}

// The added options that change how the operations run, taken into the context before any
// of them starts; false after saying what is wrong.
bool applyAdditions(CliOptions& options, CliContext& context)
{
    if (!takePassword(options) || !takeCommunity(options, context))
        return false;
    context.json = options.json;
    bulk::RunSettings& run = context.run;
    run = options.run;
    if (options.protectLoadedOutlets) {
        run.job.protectAboveAmps = protectionAmps(*options.protectLoadedOutlets);
        if (!run.job.protectAboveAmps)
            return false;
    }
    if (options.workers) {
        const std::optional<int> workers = workerCountOf(*options.workers);
        if (!workers)
            return false;
        if (const auto problem = openFileLimitFor(*workers)) {
            say(*problem);
            return false;
        }
        run.workers = *workers;
    }
    if (options.connectTimeout) {
        run.job.channels.connectTimeout = connectTimeoutOf(*options.connectTimeout);
        if (!run.job.channels.connectTimeout)
            return false;
    }
    return true;
}

// Dashed mode with a user but no password, at a terminal: the password is asked for
// without echo. Elsewhere (a script, a pipe) the missing password stays an error.
void askForMissingPassword(CliOptions& options, bool interactive)
{
    if (!options.batchCommand.empty() || interactive || !options.user || options.pass ||
        !isatty(STDIN_FILENO))
        return;
    PromptResult result = ask("Password: ", true);
    if (result.answer != Answer::Line)
        say("");
    else if (!result.line.empty())
        options.pass = std::move(result.line);
}

int interactiveLoop(const CliContext& context)
{
    for (;;) {
        PromptResult result = askCommand("Command: ");
        if (result.answer != Answer::Line) {
            say("");
            return 0;
        }
        Words words = result.line == "?" ? Words{"help"} : splitWords(result.line);
        if (words.empty())
            continue;
        if (!commandTable().passwordWordOf(words))
            rememberCommand(result.line);
        if (isExitWord(words.front()))
            return 0;
        (void)Run_one_command(words, std::nullopt, std::nullopt, context);
    }
}

int batchCommand(const Words& words, const CliContext& context)
{
    if (isExitWord(words.front()))
        return 0;
    return Run_one_command(words, std::nullopt, std::nullopt, context);
}

// A result file left from an earlier call must not mix with this call's results.
void removeOldResults(const std::optional<std::string>& filename)
{
    if (!filename || access(filename->c_str(), F_OK) != 0 || access(filename->c_str(), W_OK) != 0)
        return;
    std::error_code ignored;
    std::filesystem::remove(*filename, ignored);
}

// Each operation runs only when every device of the one before passed. ip.txt is left
// alone when an --addr address is refused.
int dashedMode(const CliOptions& o, bool allowDowngrade, const CliContext& context)
{
    int result = 0;
    if (o.addr && !o.addr->empty()) {
        if (!addressesUsable(*o.addr, "--addr"))
            return 1;
        if (int cleared = Run_one_command(Words{"clear"}, std::nullopt, std::nullopt, context);
            cleared != 0)
            return cleared;
        result = cmdline::addAddresses(*o.addr);
    }
    removeOldResults(o.passedFilename);
    removeOldResults(o.failedFilename);
    const auto& failed = o.failedFilename;
    const auto& passed = o.passedFilename;
    const std::string& user = *o.user;
    const std::string& pass = *o.pass;
    // Each operation's recap offers the command that continues it alone.
    const auto again = [&](const Words& operation) {
        return resumable(context, o, allowDowngrade, operation);
    };
    if (result == 0 && o.fwversion)
        result = Run_one_command({{"upgrade", *o.fwversion, user, pass}, allowDowngrade}, failed,
                                 passed, again({"--fwversion", *o.fwversion}));
    if (result == 0 && o.conffile)
        result = Run_one_command(Words{"putconf", *o.conffile, user, pass}, failed, passed,
                                 again({"--conffile", *o.conffile}));
    if (result == 0 && o.nameconfig)
        result = Run_one_command(
            Words{"namecfg", o.nameconfig->first, user, pass, o.nameconfig->second}, failed, passed,
            again({"--nameconfig", o.nameconfig->first, o.nameconfig->second}));
    if (result == 0 && o.lbtconfig)
        result = Run_one_command(Words{"putlbtconf", *o.lbtconfig, user, pass}, failed, passed,
                                 again({"--lbtconfig", *o.lbtconfig}));
    return result;
}

// --resume: the journal's unfinished addresses take the place of --addr.
int resumeOrRun(const CliOptions& o, bool allowDowngrade, const CliContext& context)
{
    if (!o.resume)
        return dashedMode(o, allowDowngrade, context);
    const auto addresses = prepareResume(o);
    if (!addresses)
        return 1;
    if (addresses->empty())
        return 0;
    CliOptions resumed = o;
    resumed.addr = *addresses;
    return dashedMode(resumed, allowDowngrade, context);
}

// The report is written after whatever ran, an interrupted run included.
int withReport(const CliOptions& o, const std::function<int()>& run)
{
    if (o.report && !reportNameUsable(*o.report))
        return 1;
    const int result = run();
    if (o.report && !writeRunReport(*o.report) && result == 0)
        return 1;
    return result;
}

void announceDebug(const CliOptions& options, const CliContext& context)
{
    CommandWords words(Words{"debug"});
    (void)commandTable().runnable("debug")->run(CommandCall{words, context});
    say(describeOptions(options, context.debugWord, formatWords(options.batchCommand)));
}

// One line on standard error for each word the parser passed over. A surplus word is named
// by its place among the program's arguments (`argvIndex`), as it may be a misplaced
// password.
void notePassedOver(const ParseResult& parsed, const std::vector<int>& argvIndex)
{
    std::string text;
    for (const PassedOver& word : parsed.passedOver)
        text += word.surplus ? "Note: word " + std::to_string(argvIndex.at(word.index)) +
                                   " of the command line passed over (it follows the batch "
                                   "command)\n"
                             : "Note: unknown option passed over: " + word.word + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// A near miss of an added option is refused: passed over, it would drop a rehearsal, a
// limit or a check and run the real job in its place. False after one line for each.
bool noNearMisses(const ParseResult& parsed)
{
    for (const NearMiss& miss : parsed.nearMisses)
        say("Error: unknown option " + miss.word + " (did you mean " + std::string(miss.option) +
            "?); nothing was run");
    return parsed.nearMisses.empty();
}

// The dashed operations with everything they need checked first and the working folder
// held from before --addr rewrites ip.txt until the result files and the report are written.
int dashedRun(const CliOptions& options, bool allowDowngrade, const CliContext& context)
{
    const std::vector<std::string> problems = requestProblems(dashedRequest(options));
    for (const std::string& line : problems)
        say(line);
    if (!problems.empty())
        return 1;
    const auto hold = holdWorkFolder();
    if (!hold)
        return 1;
    return withReport(options, [&] { return resumeOrRun(options, allowDowngrade, context); });
}

using SecretsFound = std::function<void(const ParseResult&)>;

// `args` come without --nogui; `argvIndex` gives each one's place among the program's
// arguments. `hideSecrets` is told where the passwords are, before anything runs.
int runCli(const std::string& program, const Words& args, const std::vector<int>& argvIndex,
           const SecretsFound& hideSecrets)
{
    bool interactive = args.empty() || (args.size() == 1 && args.front() == "--loadexternallib");
    CliContext context;
    context.programPath = program;
    context.debugWord = std::find(args.begin(), args.end(), "--debug") != args.end();
    ParseResult parsed = parseCommandLine(args, context.debugWord);
    hideSecrets(parsed);
    notePassedOver(parsed, argvIndex);
    if (!parsed.options) {
        say("Error: Invalid or missing argument");
        say(parsed.problem);
        showFullHelp(context);
        return 1;
    }
    if (!noNearMisses(parsed))
        return 1;
    CliOptions options = *parsed.options;
    if (!applyAdditions(options, context))
        return 1;
    bool allowDowngrade = options.debug && options.allowDowngrade;
    if (options.debug)
        announceDebug(options, context);
    if (options.version) {
        (void)version(Words{"version"}, context);
        return 0;
    }
    if (const auto inspected = runInspectionOptions(options))
        return *inspected;
    if (!options.help)
        askForMissingPassword(options, interactive);
    if (options.help || requiredMissing(options, interactive)) {
        showFullHelp(context);
        return 1;
    }
    if (!takeRunLimits(options, context.run.limits))
        return 1;
    if (options.batchCommand.empty() && !takeTargetOptions(options))
        return 1;
    const ConsoleStart console = startConsole(context.run, interactive || options.preflight);
    if (console.failed)
        return 1;
    if (options.preflight) {
        if (!preflightUsable(options))
            return 1;
        return withReport(options,
                          [&] { return runPreflight(options, allowDowngrade, context.run); });
    }
    if (!options.batchCommand.empty())
        return withReport(options, [&] { return batchCommand(options.batchCommand, context); });
    if (interactive)
        return interactiveLoop(context);
    return dashedRun(options, allowDowngrade, context);
}

// The passwords of the parsed words, as places in argv: the --pass values and the batch
// command's password word.
std::vector<ArgumentSecret> secretsOf(const ParseResult& parsed, const Words& args,
                                      const std::vector<int>& argvIndex)
{
    std::vector<ArgumentSecret> secrets;
    for (const WordSpan& span : parsed.passwords)
        secrets.push_back({argvIndex.at(span.word), span.offset});
    const auto& batch = parsed.batchWordIndexes;
    Words batchWords;
    for (std::size_t index : batch)
        batchWords.push_back(args.at(index));
    if (const auto password = commandTable().passwordWordOf(batchWords))
        secrets.push_back({argvIndex.at(batch[*password]), 0});
    return secrets;
}

} // namespace

void cli(int argc, char** argv)
{
    std::string program = argc > 0 && argv[0] ? argv[0] : "ostrel-upgrade-tool";
    Words args;
    std::vector<int> argvIndex;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--nogui")
            continue;
        args.emplace_back(argv[i]);
        argvIndex.push_back(i);
    }
    // ps and /proc/PID/cmdline show the process's own argument strings to every user.
    const auto hide = [&](const ParseResult& parsed) {
        maskArguments(argc, argv, secretsOf(parsed, args, argvIndex));
    };
    const int status = runCli(program, args, argvIndex, hide);
    const bool debugWord = std::find(args.begin(), args.end(), "--debug") != args.end();
    std::exit(outcomeExitAsked(args, debugWord) ? outcomeExitStatus(status, bulk::outcomeCounts())
                                                : status);
}

} // namespace ostrel
