// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliTargets.h"

#include "cli/addressWords.h"
#include "cli/cliHistory.h"
#include "cli/cliPrompt.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/fileAccess.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

LargeSetWording targetsWording(std::string question, std::string abandoned)
{
    return {.holds = "targets hold",
            .refusal = "targets that many are taken only when confirmed at a terminal",
            .question = std::move(question),
            .abandoned = std::move(abandoned)};
}

const LargeSetWording kRunWording =
    targetsWording("Work on them all?", "Targets abandoned; nothing was run");
const LargeSetWording kAddWording =
    targetsWording("Add them all?", "add abandoned; ip.txt is left as it was");

// The forms of some words, each with the word it came from (for the notes).
struct Forms
{
    std::vector<TargetForm> forms;
    std::vector<std::string> words;
    bool usable = true;
};

// `where` names the option, and a list file's line; empty for the add command's own word.
void refuse(const std::string& where, const std::string& why, Forms& into)
{
    utils::myPrint("Error: " + (where.empty() ? "" : where + ": ") + why);
    into.usable = false;
}

void takeWord(const std::string& word, const std::string& where, Forms& into)
{
    std::string problem;
    if (const auto form = parseTargetWord(word, problem)) {
        into.forms.push_back(*form);
        into.words.push_back(word);
    } else {
        refuse(where, problem, into);
    }
}

// The line without its comment and the blanks around it.
std::string formOfLine(const std::string& line)
{
    const std::string text = line.substr(0, line.find('#'));
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

void takeListFile(const std::string& word, const std::string& source, Forms& into)
{
    const std::string path = word.substr(1);
    if (path.empty())
        return refuse(source, shownWord(word) + " names no list file", into);
    const std::string where = (source.empty() ? "" : source + " ") + shownWord(word);
    const utils::InputText file = utils::readInputFile(path, utils::kDeviceTableMaxBytes);
    if (!file.text)
        return refuse(where, file.error, into);
    std::istringstream lines(*file.text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string form = formOfLine(line);
        const std::string at = where + " line " + std::to_string(number);
        if (form.empty())
            continue;
        if (form.front() == '@')
            refuse(at,
                   shownWord(form) + " names another list file; a list file holds addresses only",
                   into);
        else
            takeWord(form, at, into);
    }
}

Forms formsOf(const Words& words, const std::string& source)
{
    Forms forms;
    for (const std::string& word : words) {
        if (!word.empty() && word.front() == '@')
            takeListFile(word, source, forms);
        else
            takeWord(word, source, forms);
    }
    return forms;
}

void noteIdleExclusions(const Forms& excluded, const TargetSet& included)
{
    for (std::size_t i = 0; i < excluded.forms.size(); ++i)
        if (!included.touches(excluded.forms[i]))
            std::fprintf(stderr, "Note: --exclude %s takes out none of the targets\n",
                         shownWord(excluded.words[i]).c_str());
    std::fflush(stderr);
}

// Why the set cannot be worked on, whatever the operator would answer; unset when it can.
std::optional<std::string> setProblem(const TargetSet& set, const std::string& source)
{
    const std::string where = source.empty() ? "" : source + ": ";
    const std::uint64_t count = set.size();
    if (count > kMostTargets)
        return "Error: " + where + "the targets hold " + std::to_string(count) +
               " addresses, more than " + std::to_string(kMostTargets) +
               ", the most that ip.txt can hold";
    return std::nullopt;
}

// The --addr and --exclude words split at their commas; unset after saying why not.
std::optional<std::pair<Words, Words>> optionWords(const CliOptions& options)
{
    auto words = splitAddrWords(options.addr.value_or(Words{}));
    auto excluded = splitAddrWords(options.exclude.value_or(Words{}), "--exclude");
    if (!words || !excluded)
        return std::nullopt;
    return std::pair(std::move(*words), std::move(*excluded));
}

} // namespace

bool largeSetConfirmed(std::uint64_t count, const LargeSetWording& wording)
{
    const std::string size = wording.holds + " " + std::to_string(count) + " addresses";
    if (!isatty(STDIN_FILENO)) {
        say("Error: the " + size + ", more than " + std::to_string(kLargestUnconfirmedSet) + "; " +
            wording.refusal);
        return false;
    }
    PromptResult result = ask("The " + size + ". " + wording.question + " (y/N): ");
    if (result.answer != Answer::Line)
        say("");
    if (result.answer == Answer::Line && (result.line == "y" || result.line == "Y"))
        return true;
    say(wording.abandoned);
    return false;
}

std::optional<TargetSet> expandTargets(const Words& words, const Words& excluded,
                                       const std::string& source)
{
    const Forms included = formsOf(words, source);
    const Forms left = formsOf(excluded, "--exclude");
    if (!included.usable || !left.usable)
        return std::nullopt;
    noteIdleExclusions(left, targetSet(included.forms, {}));
    TargetSet set = targetSet(included.forms, left.forms);
    // No address at all would make --addr mean ip.txt.
    if (set.size() == 0) {
        utils::myPrint(
            "Error: " + (source.empty() ? "" : source + ": ") + "no address is left" +
            (left.forms.empty() ? ": the list files name none" : " once --exclude is taken out"));
        return std::nullopt;
    }
    return set;
}

bool asksForExpansion(const Words& words)
{
    for (const std::string& word : words) {
        std::string problem;
        const auto form = parseTargetWord(word, problem);
        if ((!word.empty() && word.front() == '@') || !form || form->expanded)
            return true;
    }
    return false;
}

std::optional<DeviceList> takeTargetSet(const TargetSet& set, const std::string& source,
                                        const LargeSetWording& wording)
{
    if (const auto problem = setProblem(set, source)) {
        utils::myPrint(*problem);
        return std::nullopt;
    }
    if (set.size() > kLargestUnconfirmedSet && !largeSetConfirmed(set.size(), wording))
        return std::nullopt;
    return set.addresses();
}

std::optional<DeviceList> addTargets(const std::string& word)
{
    const auto set = expandTargets(Words{word}, {}, "");
    if (!set)
        return std::nullopt;
    return takeTargetSet(*set, "", kAddWording);
}

bool takeTargetOptions(CliOptions& options)
{
    const bool addresses = options.addr && !options.addr->empty();
    if (options.exclude && !addresses) {
        say("Error: --exclude takes addresses out of those of --addr; give --addr as well");
        return false;
    }
    if (!options.addr)
        return true;
    auto words = optionWords(options);
    if (!words)
        return false;
    if (!options.exclude && !asksForExpansion(words->first)) {
        options.addr = std::move(words->first);
        return true;
    }
    const auto set = expandTargets(words->first, words->second, "--addr");
    const auto taken = set ? takeTargetSet(*set, "--addr", kRunWording) : std::nullopt;
    if (taken)
        options.addr = *taken;
    return taken.has_value();
}

int listTargets(const CliOptions& options)
{
    if (!options.addr || options.addr->empty()) {
        say("Error: --list-targets shows what --addr expands to; give --addr as well (the "
            "list command shows ip.txt)");
        return 1;
    }
    const auto words = optionWords(options);
    const auto set = words ? expandTargets(words->first, words->second, "--addr") : std::nullopt;
    if (!set)
        return 1;
    if (const auto problem = setProblem(*set, "--addr")) {
        say(*problem);
        return 1;
    }
    std::string text;
    for (const std::string& address : set->addresses())
        text += address + "\n";
    writeConsole(text, true);
    std::fprintf(stderr, "Note: %llu targets; nothing was contacted\n",
                 static_cast<unsigned long long>(set->size()));
    std::fflush(stderr);
    return 0;
}

std::optional<int> runInspectionOptions(const CliOptions& options)
{
    if (!options.batchCommand.empty() || options.help)
        return std::nullopt;
    if (options.listTargets)
        return listTargets(options);
    if (options.history)
        return showHistory(*options.history, options.json);
    return std::nullopt;
}

} // namespace ostrel::cmdline
