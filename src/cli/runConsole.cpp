// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/runConsole.h"

#include "cli/secretFile.h"
#include "ostrel/bulk/runJournal.h"
#include "ostrel/bulk/runRecap.h"

#include <cstdio>

namespace ostrel::cmdline {

namespace {

constexpr std::string_view kOutcomeExit = "--outcome-exit";

// The words of the options that shape how the run's jobs go, as given.
std::vector<std::string> jobOptionWords(const CliOptions& o, bool allowDowngrade)
{
    std::vector<std::string> words;
    if (o.debug)
        words.emplace_back("--debug");
    if (allowDowngrade)
        words.emplace_back("--allow-downgrade");
    if (o.run.job.requireManifest)
        words.emplace_back("--require-manifest");
    if (o.protectLoadedOutlets)
        words.push_back("--protect-loaded-outlets=" + *o.protectLoadedOutlets);
    if (o.workers)
        words.insert(words.end(), {"--workers", *o.workers});
    if (o.connectTimeout)
        words.insert(words.end(), {"--connect-timeout", *o.connectTimeout});
    if (o.maxFail)
        words.insert(words.end(), {"--max-fail", *o.maxFail});
    if (o.run.notRunAsFailed)
        words.emplace_back("--failed-includes-not-run");
    if (o.run.concise)
        words.emplace_back("--concise");
    if (!o.run.progress)
        words.emplace_back("--no-progress");
    if (o.run.outcomeExit)
        words.emplace_back(kOutcomeExit);
    return words;
}

} // namespace

int outcomeExitStatus(int status, const bulk::OutcomeCounts& c)
{
    const int worked = c.passed + c.unreachable + c.failed + c.interrupted + c.notRun;
    if (status != 0 && worked == 0)
        return kExitRefused;
    if (c.interrupted > 0)
        return kExitInterrupted;
    if (c.failed > 0 || c.notRun > 0)
        return kExitSomeFailed;
    if (c.unreachable > 0)
        return kExitUnreachableOnly;
    return status == 0 ? kExitAllPassed : kExitSomeFailed;
}

bool outcomeExitAsked(const std::vector<std::string>& args, bool debugWord)
{
    for (const std::string& word : args) {
        if (word == "--")
            return false;
        std::string problem;
        const OptionSpec* spec =
            word.rfind("--", 0) == 0 ? resolveLongOption(word, debugWord, problem) : nullptr;
        if (spec && spec->longName == kOutcomeExit)
            return true;
    }
    return false;
}

ConsoleStart startConsole(const bulk::RunSettings& run, bool passedBy)
{
    if (!run.concise || passedBy)
        return {};
    std::string error;
    std::optional<bulk::RunFile> file = bulk::createRunFile("-console.log", error);
    if (!file && error.empty()) {
        std::fputs("Note: --concise needs the run journal, which is switched off; the whole "
                   "console output follows\n",
                   stderr);
        return {};
    }
    if (!file) {
        say("Error: --concise: the file of the console output cannot be made: " + error);
        return {nullptr, true};
    }
    ConsoleStart start{std::make_unique<ConciseView>(std::move(file->fd))};
    writeConcise("Full console output: " + file->path.string());
    return start;
}

CliContext resumable(const CliContext& context, const CliOptions& options, bool allowDowngrade,
                     const std::vector<std::string>& operation)
{
    std::vector<std::string> words{context.programPath, "--nogui"};
    words.insert(words.end(), operation.begin(), operation.end());
    words.insert(words.end(), {"--user", options.user.value_or("")});
    if (options.passFile)
        words.insert(words.end(), {"--pass-file", *options.passFile});
    const std::vector<std::string> job = jobOptionWords(options, allowDowngrade);
    words.insert(words.end(), job.begin(), job.end());
    CliContext resumed = context;
    resumed.run.resumeCommand.clear();
    if (!options.passFile)
        resumed.run.resumeNote = std::string("(The password is asked for at a terminal, or read "
                                             "from the environment variable ") +
                                 kPasswordVariable + ", or give --pass-file.)";
    for (const std::string& word : words)
        resumed.run.resumeCommand +=
            (resumed.run.resumeCommand.empty() ? "" : " ") + bulk::shellWord(word);
    return resumed;
}

} // namespace ostrel::cmdline
