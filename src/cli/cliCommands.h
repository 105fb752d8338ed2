// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line's command table and its dispatcher. A command is a function that
// takes the command words (the command itself first); the dispatcher looks the first
// word up in lower case, echoes the words with passwords masked, runs the command and
// writes the result files. The messages of this module go straight to standard output,
// never to the print override. Main thread only.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/deviceTable.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cmdline {

using Words = std::vector<std::string>;
using utils::DeviceList;

// The words of one command and, from dashed mode and the window, a yes/no item after
// them (the upgrade's allow-downgrade setting), which typed words cannot express.
struct CommandWords
{
    CommandWords(Words w, std::optional<bool> f = std::nullopt) : words(std::move(w)), flag(f) {}
    Words words;
    std::optional<bool> flag;
    // Words and the flag together, as commands that count their items see them.
    [[nodiscard]] std::size_t itemCount() const { return words.size() + (flag ? 1 : 0); }
};

// What the commands know of the tool's start: built once from the command line and handed
// to every command the start runs.
struct CliContext
{
    std::string programPath;              // as invoked, for the version line
    bool debugWord = false;               // the word --debug is on the command line
    std::optional<std::string> community; // scan's community string, from --community-file
    bool json = false;                    // --json: the history command writes JSON
    bulk::RunSettings run{};              // how the bulk commands run
};

// What a command gets: its words, the start's context and, for the commands that report
// devices, the lists it fills with the failed and the passed addresses (null otherwise).
struct CommandCall
{
    const CommandWords& command;
    const CliContext& context;
    DeviceList* failed = nullptr;
    DeviceList* passed = nullptr;
};

using CommandFn = std::function<int(const CommandCall&)>;

// Where the command help text lists a command.
enum class HelpListing { Always, WithDebugWord, Never };

struct CommandRow
{
    std::string name; // lower case
    // Empty: the table knows the command but does not run it (exit and quit, which the
    // prompt loop handles before it asks the table).
    CommandFn run{};
    bool reportsDevices = false;
    std::optional<std::size_t> passwordWord{}; // index of the word shown as "********"
    // The command's help entry: the name and `arguments` on one line, then each
    // description line after a tab. A row without description lines shares the next
    // row's. The manual page shows every row's entry, also those the help leaves out.
    std::string arguments{}; // "<IP address>"
    std::vector<std::string> description{};
    HelpListing listing = HelpListing::Always;
    bool emptyLineAfter = false;
};

class CommandTable
{
public:
    explicit CommandTable(std::vector<CommandRow> rows) : m_rows(std::move(rows)) {}
    // The row of the command word (compared in lower case), even one that cannot run.
    [[nodiscard]] const CommandRow* row(std::string_view word) const;
    // The row when the command can run; null for unknown and unavailable commands.
    [[nodiscard]] const CommandRow* runnable(std::string_view word) const;
    // Which of the command's words (the command word first) is its password; unset when
    // the command takes none or the words stop before it.
    [[nodiscard]] std::optional<std::size_t> passwordWordOf(const Words& words) const;
    // The command words, in the table's order.
    [[nodiscard]] std::vector<std::string> names() const;
    [[nodiscard]] const std::vector<CommandRow>& rows() const { return m_rows; }

private:
    std::vector<CommandRow> m_rows;
};

// The process's command table.
[[nodiscard]] const CommandTable& commandTable();

// Writes one line to standard output and flushes.
void say(const std::string& line);

// The words as ['a', 'b'] with the command's password word shown as "********"; the
// flag, when present, follows as True or False.
[[nodiscard]] std::string formatWords(const CommandWords& command,
                                      const CommandTable& table = commandTable());

// Runs one command from `table`: -1 after "Invalid command: ..." when the table cannot
// run it, else the command's status. The named result files get one line per passed or
// failed address; a result file that cannot be written turns a status of 0 into 1.
[[nodiscard]] int runOneCommand(const CommandTable& table, const CommandWords& command,
                                const std::optional<std::string>& failedFilename,
                                const std::optional<std::string>& passedFilename,
                                const CliContext& context = {});

// runOneCommand over the process's table.
[[nodiscard]] int Run_one_command(const CommandWords& command,
                                  const std::optional<std::string>& failedFilename = std::nullopt,
                                  const std::optional<std::string>& passedFilename = std::nullopt,
                                  const CliContext& context = {});

// What running `add` with each address in turn does (each is echoed and announced as
// its own add, in the given order), with the table loaded, sorted and stored once rather
// than once per address: 0, or 1 after "Load Table Failed" or "Store Table Failed".
[[nodiscard]] int addAddresses(const std::vector<std::string>& addresses);

// The text of the help command, written from the table's help entries; the entries
// listed only with the word --debug when `debugWord`.
[[nodiscard]] std::string commandHelpText(bool debugWord,
                                          const CommandTable& table = commandTable());

// The command help text and the version line. Both print their text when given an
// argument list and only return it when not.
std::string help(const std::optional<Words>& argv = std::nullopt, const CliContext& context = {});
std::string version(const std::optional<Words>& argv = std::nullopt,
                    const CliContext& context = {});

} // namespace ostrel::cmdline
