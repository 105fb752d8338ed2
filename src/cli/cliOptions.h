// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line's options: their table, the parser and the option help. Pure
// functions without side effects; safe from any thread.
#pragma once

#include "ostrel/bulk/runSettings.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::cmdline {

// OptionalInline: a value only as "--name=value"; the word after the option is never
// taken, so "--name" alone is the option without its value.
enum class Arity { Flag, One, Two, Any, Positional, OptionalInline };

struct CliOptions
{
    std::optional<std::string> user;
    std::optional<std::string> pass;
    std::optional<std::vector<std::string>> addr;
    bool version = false;
    bool help = false;
    std::optional<std::string> fwversion;
    std::optional<std::string> conffile;
    std::optional<std::pair<std::string, std::string>> nameconfig;
    std::optional<std::string> lbtconfig;
    bool nogui = false;
    std::vector<std::string> batchCommand;
    bool debug = false;
    bool allowDowngrade = false;
    std::optional<std::string> passedFilename;
    std::optional<std::string> failedFilename;
    // Additions.
    std::optional<std::string> report;        // the run report, JSON (.json) or CSV (.csv)
    std::optional<std::string> resume;        // the journal of the run to continue
    std::optional<std::string> passFile;      // the password's file
    std::optional<std::string> communityFile; // the SNMP community's file, for scan
    // Set when outlets drawing current are kept on: the "=AMPS" text, else the default.
    std::optional<std::string> protectLoadedOutlets;
    std::optional<std::string> canary;  // the number of PDUs that go first, alone
    std::optional<std::string> maxFail; // the number of failed PDUs that stops the run
    bool preflight = false;             // read and plan only, change nothing
    std::optional<std::string> workers; // PDUs worked on at once, as given (checked later)
    std::optional<std::vector<std::string>> exclude; // taken out of the --addr targets
    bool listTargets = false;                        // print the --addr targets, run nothing
    std::optional<std::string> history;              // the PDU whose journal history to show
    bool json = false;                               // the history as JSON
    std::optional<std::string> connectTimeout;       // seconds, as given (checked later)
    // The run settings that options set as they are, without a value to check (flags); the
    // checked ones (--workers, --canary, ...) are added to them before the run. The command
    // line shows the progress line unless --no-progress.
    bulk::RunSettings run{.progress = true};
};

// One option of the command line: its names, its values, its help line and where its
// values go. Adding an option is adding a row to optionSpecs().
struct OptionSpec
{
    std::string_view shortName; // "-v", or empty
    std::string_view longName;  // "--version"; the positional's name for Arity::Positional
    std::vector<std::string_view> argNames;
    Arity arity;
    std::string_view help;
    bool needsDebugWord = false; // exists only when the word --debug is on the command line
    // Added beyond the original options: a prefix that also fits an original option
    // resolves to that one, so that no abbreviation accepted before changes its meaning.
    bool addition = false;
    // Puts the option's values (as many as its arity takes) into the options.
    void (*store)(CliOptions& options, std::vector<std::string>&& values) = nullptr;
};

// The options, in the order in which the help shows them.
[[nodiscard]] const std::vector<OptionSpec>& optionSpecs();

// Where a value sits among the parsed words: the word's index and the value's first
// character in it (after "--pass=" for an inline value).
struct WordSpan
{
    std::size_t word = 0;
    std::size_t offset = 0;
    friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

// A word the parser passed over: an option it does not know, or a word after the first
// run of batch command words.
struct PassedOver
{
    std::string word;      // an unknown option without its inline value; a surplus word whole
    std::size_t index = 0; // among the parsed words
    bool surplus = false;  // a surplus word rather than an unknown option
    friend bool operator==(const PassedOver&, const PassedOver&) = default;
};

// An unknown option so close to the name of an added option that it is taken for a slip:
// passing it over would drop a rehearsal, a limit or a check without a word.
struct NearMiss
{
    std::string word;        // as given, without an inline value
    std::string_view option; // the added option it resembles
    friend bool operator==(const NearMiss&, const NearMiss&) = default;
};

struct ParseResult
{
    std::optional<CliOptions> options;         // empty on a missing value or an ambiguous name
    std::string problem;                       // what was wrong, for the operator
    std::vector<WordSpan> passwords;           // every --pass value taken, in order
    std::vector<std::size_t> batchWordIndexes; // the word index of each batch command word
    std::vector<PassedOver> passedOver;        // in the order given; start-up's own word left out
    std::vector<NearMiss> nearMisses;          // unknown options the command line must refuse
};

// The long option a name (or prefix) given on the command line stands for: the exact name,
// else the only original option the prefix fits, else the only addition it fits. Unset
// when none fits; unset with `problem` set when it is ambiguous.
[[nodiscard]] const OptionSpec* resolveLongOption(const std::string& name, bool debugWord,
                                                  std::string& problem);

// The option a short name ("-v") stands for; unset when none does.
[[nodiscard]] const OptionSpec* resolveShortOption(std::string_view name, bool debugWord);

// The added option that an unknown option name resembles (at most two letters inserted,
// dropped, changed or swapped, dashes included); unset when none does.
[[nodiscard]] const OptionSpec* resembledAddition(std::string_view name);

// Parses the words after the program name. Long options may be shortened to any prefix
// that fits only one of them; unknown options and words after the first run of
// positional words are passed over. `debugWord` makes --debug and --allow-downgrade exist.
[[nodiscard]] ParseResult parseCommandLine(const std::vector<std::string>& args, bool debugWord);

// The usage line, the option list (the original options only) and the closing notes, ending with
// "BATCH_COMMANDs:\n".
[[nodiscard]] std::string optionHelpText(std::string_view programName, bool debugWord);

// The options added beyond the original ones, shown after the whole original help:
// "\nAdditional options:\n" and one entry each. Empty when there are none.
[[nodiscard]] std::string additionalOptionHelpText(bool debugWord);

// One line of every parsed option with its value; the password is shown as "********"
// and the batch words are shown as `batchWords` gives them.
[[nodiscard]] std::string describeOptions(const CliOptions& options, bool debugWord,
                                          const std::string& batchWords);

} // namespace ostrel::cmdline
