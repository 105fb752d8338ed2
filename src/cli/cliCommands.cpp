// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliCommands.h"

#include "cli/cliDeviceCommands.h"
#include "cli/cliHistory.h"
#include "cli/cliPrompt.h"
#include "cli/cliTargets.h"
#include "cli/workFolderLock.h"
#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/resources.h"
#include "ostrel/common/text.h"
#include "ostrel/lbtconf/lbtconfPduList.h"
#include "ostrel/namecfg/namecfgPduList.h"
#include "ostrel/putconf/putconfPduList.h"
#include "ostrel/upgrade/upgradePduList.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

namespace ostrel::cmdline {

namespace {

// The address word, or the operator's answer at the prompt. Empty when the operator
// gave none; the command is then abandoned.
std::optional<std::string> addressWord(const Words& words, const std::string& prompt)
{
    // Exactly one word after the command counts as the address; with none, or with several, the
    // operator is asked instead.
    if (words.size() == 2)
        return words[1];
    PromptResult result = ask(prompt);
    if (result.answer == Answer::Line)
        return result.line;
    say("");
    say(abandonedAt(result.answer, words.front()));
    return std::nullopt;
}

std::optional<DeviceList> loadTable()
{
    auto [status, list] = utils::loadDeviceTable();
    // Stopping here keeps add and delete from storing a list built on a failed load over the
    // existing table.
    if (status != 0) {
        say("Load Table Failed");
        return std::nullopt;
    }
    return list;
}

int storeTable(const DeviceList& list)
{
    if (utils::storeDeviceTable(list) != 0) {
        say("Store Table Failed");
        return 1;
    }
    return 0;
}

// What `add` does to the loaded table for one address; the caller sorts and stores it.
void appendAddress(DeviceList& list, const std::string& address)
{
    say("Adding IP address " + address);
    list.push_back(address);
}

int addCommand(const CommandCall& call)
{
    auto address = addressWord(call.command.words, "IP address to add: ");
    if (!address)
        return 1;
    DeviceList addresses{*address};
    if (asksForExpansion(addresses)) {
        auto expanded = addTargets(*address);
        if (!expanded)
            return 1;
        addresses = std::move(*expanded);
    } else if (const auto problem = addressProblem(*address)) {
        say("Error: " + *problem);
        return 1;
    }
    const auto hold = holdWorkFolder();
    if (!hold)
        return 1;
    auto list = loadTable();
    if (!list)
        return 1;
    for (const std::string& each : addresses)
        appendAddress(*list, each);
    std::sort(list->begin(), list->end());
    return storeTable(*list);
}

int deleteCommand(const CommandCall& call)
{
    auto address = addressWord(call.command.words, "IP address to delete: ");
    if (!address)
        return 1;
    const auto hold = holdWorkFolder();
    if (!hold)
        return 1;
    auto list = loadTable();
    if (!list)
        return 1;
    say("Deleting IP address " + *address);
    auto found = std::find(list->begin(), list->end(), *address);
    if (found == list->end())
        return 1;
    list->erase(found);
    return storeTable(*list);
}

int listCommand(const CommandCall&)
{
    auto list = loadTable();
    if (!list)
        return 1;
    say("Ostrel PDU IP list:");
    for (const auto& address : *list)
        say("\t" + address);
    return 0;
}

int debugCommand(const CommandCall&)
{
    utils::debugEnable(true);
    say("Debug messages enabled");
    return 0;
}

int clearCommand(const CommandCall&)
{
    const auto hold = holdWorkFolder();
    return hold ? storeTable({}) : 1;
}

int helpCommand(const CommandCall& call)
{
    (void)help(call.command.words, call.context);
    return 0;
}

int versionCommand(const CommandCall& call)
{
    (void)version(call.command.words, call.context);
    return 0;
}

// Appends one line per address; false when the file cannot be written. The file is
// created even when there is nothing to append, so that a script finds it.
bool appendResults(const std::string& filename, const DeviceList& addresses,
                   const std::function<std::string(const std::string&)>& line)
{
    const utils::OpenedFile out = utils::openForWriting(filename, utils::LinkRule::OwnRegularFile,
                                                        utils::WriteMode::Append, 0644);
    if (!out.opened()) {
        say("Cannot write result file " + filename + ": " + out.error);
        return false;
    }
    std::string text;
    for (const auto& address : addresses)
        text += line(address) + '\n';
    if (utils::writeAll(out.fd.get(), text))
        return true;
    say("Cannot write result file " + filename);
    return false;
}

int runGuarded(const CommandRow& row, const CommandCall& call)
{
    // Turning the exception into a status lets runOneCommand go on to write the result files with
    // the addresses gathered before the throw.
    try {
        return row.run(call);
    } catch (const std::exception& error) {
        say("Error: " + row.name + " failed: " + error.what());
        return 1;
    }
}

} // namespace

const CommandRow* CommandTable::row(std::string_view word) const
{
    std::string lower = text::lowerCase(word);
    // The result points into the table's own rows, so it is valid only as long as the table lives.
    for (const auto& row : m_rows)
        if (row.name == lower)
            return &row;
    return nullptr;
}

const CommandRow* CommandTable::runnable(std::string_view word) const
{
    const CommandRow* found = row(word);
    return found && found->run ? found : nullptr;
}

std::optional<std::size_t> CommandTable::passwordWordOf(const Words& words) const
{
    // Uses row() rather than runnable(), so the password is also masked when a known but
    // unavailable command is echoed as invalid.
    const CommandRow* found = words.empty() ? nullptr : row(words.front());
    // For "upgrade 1.2 bob" the index 3 is not below the 3 words, so there is nothing to mask; a
    // fourth word would be the password.
    if (found && found->passwordWord && *found->passwordWord < words.size())
        return found->passwordWord;
    return std::nullopt;
}

std::vector<std::string> CommandTable::names() const
{
    std::vector<std::string> names;
    for (const auto& row : m_rows)
        names.push_back(row.name);
    return names;
}

// A line of its own: as one of a list of lines, two literals joined look like a missing comma.
constexpr const char* kNamecfgSummary = "Configure the IP List hosts with the csv file defining "
                                        "the PDU name and per-outlet names (SSH, HTTP[S], SNMPv2)";

const CommandTable& commandTable()
{
    static const CommandTable table({
        {.name = "add",
         .run = addCommand,
         .arguments = "<IP address>",
         .description = {"Add an IP address to the IP list"}},
        {.name = "delete",
         .run = deleteCommand,
         .arguments = "<IP address>",
         .description = {"Remove an IP address from the IP list"}},
        {.name = "scan",
         .run = scanCommand,
         .arguments = "<Start IP address> <End IP address> <Community String>",
         .description = {"Scan the range from the Start IP address to the End IP address "
                         "(ping and SNMPv2)"},
         .listing = HelpListing::WithDebugWord},
        {.name = "scanhttps",
         .run = scanhttpsCommand,
         .passwordWord = 4,
         .arguments = "<Start IP address> <End IP address> <user> <password>",
         .description = {"Scan the range from the Start IP address to the End IP address "
                         "(ping and HTTPS)"},
         .listing = HelpListing::WithDebugWord},
        {.name = "list", .run = listCommand, .description = {"Display the IP list"}},
        {.name = "debug",
         .run = debugCommand,
         .description = {"Switch the debug messages on for the rest of the run (as --debug "
                         "does)."},
         .listing = HelpListing::Never},
        {.name = "clear", .run = clearCommand, .description = {"Clear the IP list"}},
        {.name = "version",
         .run = versionCommand,
         .description = {"Show the version number of this tool"}},
        {.name = "help",
         .run = helpCommand,
         .description = {"Show the command help text (also the line \"?\" at the prompt)."},
         .listing = HelpListing::Never},
        {.name = "upgrade",
         .run = [](const CommandCall& c) { return upgradeCommand(c, upgradePduList); },
         .reportsDevices = true,
         .passwordWord = 3,
         .arguments = "<version> <user> <password>",
         .description = {"Upgrade all items in the IP list to version <version> (SSH, FTPS)"}},
        {.name = "putconf",
         .run = [](const CommandCall& c) { return putconfCommand(c, putconfPduList); },
         .reportsDevices = true,
         .passwordWord = 3,
         .arguments = "<conf.ini> <user> <password>",
         .description = {"Upload a conf.ini file (SSH, FTPS)"},
         .emptyLineAfter = true},
        {.name = "namecfg",
         .run = [](const CommandCall& c) { return namecfgCommand(c, namecfgPduList); },
         .passwordWord = 3,
         .arguments = "<names.csv> <user> <password> <new_outlet_state>",
         // The continued line lines up with the text after "Specified_On_Others_Off = ".
         .description = {kNamecfgSummary, "new_outlet_state:", "\tNone = No change.",
                         "\tAll_On = Set all on.", "\tAll_Off = Set all off.",
                         "\tSpecified_On_Others_Off = If a name is given, set to on,",
                         "\t                          else set outlet off. (DEFAULT)"}},
        {.name = "putlbtconf",
         .run = [](const CommandCall& c) { return putlbtconfCommand(c, lbtconfPduList); },
         .reportsDevices = true,
         .passwordWord = 3,
         .arguments = "<config.csv> <user> <password>",
         .description = {"Configure the IPs listed in the CSV file with the configuration in "
                         "the same column. (SSH, HTTP[S], SNMPv2)"}},
        {.name = "history",
         .run = historyCommand,
         .arguments = "<IP address>",
         .description = {"Show what the run journals in ostrel-runs record of one PDU, newest "
                         "first: when, which operation, its result and the firmware before "
                         "and after (JSON with --json)."},
         .listing = HelpListing::Never},
        {.name = "exit"},
        {.name = "quit", .description = {"Exit the application"}},
    });
    return table;
}

void say(const std::string& line)
{
    const bool error = line.rfind("Error", 0) == 0;
    writeConsole(line + "\n", true, error ? LineKind::Error : LineKind::Detail);
}

std::string formatWords(const CommandWords& command, const CommandTable& table)
{
    // Masks a copy, because the command itself still needs the real password.
    Words shown = command.words;
    if (const auto password = table.passwordWordOf(shown))
        shown[*password] = "********";
    std::string text = text::quotedWordList(shown);
    if (command.flag) {
        // Takes off the closing bracket so that the flag joins the list: ['upgrade', '1.2']
        // becomes ['upgrade', '1.2', True]. With no words the comma is left out, giving [True].
        text.pop_back();
        text += std::string(shown.empty() ? "" : ", ") + (*command.flag ? "True]" : "False]");
    }
    return text;
}

namespace {

// The echo of a command about to run, its password word masked.
void echoCommand(const CommandWords& command, const CommandTable& table = commandTable())
{
    say("RUNONE:  " + formatWords(command, table));
}

} // namespace

int runOneCommand(const CommandTable& table, const CommandWords& command,
                  const std::optional<std::string>& failedFilename,
                  const std::optional<std::string>& passedFilename, const CliContext& context)
{
    const Words& words = command.words;
    const CommandRow* row = words.empty() ? nullptr : table.runnable(words.front());
    if (!row) {
        say("Invalid command: " + formatWords(command, table) + ". Try 'help'.");
        return -1;
    }
    echoCommand(command, table);
    DeviceList failed;
    DeviceList passed;
    CommandCall call{command, context, row->reportsDevices ? &failed : nullptr,
                     row->reportsDevices ? &passed : nullptr};
    int status = runGuarded(*row, call);
    bool recorded = true;
    std::string commandWord = text::lowerCase(words.front());
    if (passedFilename)
        recorded &= appendResults(*passedFilename, passed, [&](const std::string& address) {
            return "#" + address + "," + commandWord + ",PASS";
        });
    if (failedFilename)
        recorded &= appendResults(*failedFilename, failed,
                                  [](const std::string& address) { return address; });
    return status == 0 && !recorded ? 1 : status;
}

int addAddresses(const std::vector<std::string>& addresses)
{
    auto list = loadTable();
    if (!list)
        return 1;
    for (const std::string& address : addresses) {
        echoCommand(Words{"add", address});
        appendAddress(*list, address);
    }
    // The table's order after the last add is the sorted table, whatever came before.
    std::sort(list->begin(), list->end());
    return storeTable(*list);
}

int Run_one_command(const CommandWords& command, const std::optional<std::string>& failedFilename,
                    const std::optional<std::string>& passedFilename, const CliContext& context)
{
    return runOneCommand(commandTable(), command, failedFilename, passedFilename, context);
}

std::string commandHelpText(bool debugWord, const CommandTable& table)
{
    std::string text = "\n";
    for (const auto& row : table.rows()) {
        if (row.listing == HelpListing::Never ||
            (row.listing == HelpListing::WithDebugWord && !debugWord))
            continue;
        text += row.name + (row.arguments.empty() ? "" : " " + row.arguments) + "\n";
        for (const auto& line : row.description)
            text += "\t" + line + "\n";
        if (row.emptyLineAfter)
            text += "\n";
    }
    return text;
}

std::string help(const std::optional<Words>& argv, const CliContext& context)
{
    std::string text = commandHelpText(context.debugWord);
    if (argv)
        say(text);
    return text;
}

std::string version(const std::optional<Words>& argv, const CliContext& context)
{
    auto content = readWholeFile(resourcePath("version.txt"));
    std::string text = context.programPath + ": v" + content.value_or("UNKNOWN");
    if (argv)
        say(text);
    return text;
}

} // namespace ostrel::cmdline
