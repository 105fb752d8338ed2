// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliManual.h"

#include "cli/cliCommands.h"
#include "cli/cliOptions.h"
#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/deviceTable.h"
#include "ostrel/common/rotatingLog.h"
#include "ostrel/upgrade/pendingReformat.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace ostrel::cmdline {

namespace {

// Splits on newlines. Blank lines in the middle are kept, a final newline adds no extra empty
// line, and an empty text gives an empty list. commandEntries, outletStates and
// manualPageFromUsage all read their input through it.
std::vector<std::string> linesOf(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Takes plain text and escapes it itself, so text that already holds roff markup would be escaped
// twice. Example: "--addr" becomes \fB\-\-addr\fR. The closing \fR selects roman, not the font in
// force before, so bold and italic pieces are joined side by side and not nested.
std::string bold(std::string_view text)
{
    return "\\fB" + roffEscaped(text) + "\\fR";
}

std::string italic(std::string_view text)
{
    return "\\fI" + roffEscaped(text) + "\\fR";
}

// How a log rotates, from its own rotation: "Past 5 MiB it becomes <log>.1.txt (older ones
// up to .3.txt are kept) and a new log begins."
std::string rotationText(const std::filesystem::path& log, const utils::LogRotation& rotation)
{
    const std::string oldest = utils::rotatedLogName(log, rotation.keptFiles).string();
    return "Past " + std::to_string(rotation.maxBytes / utils::kMiB) + " MiB it becomes " +
           bold(utils::rotatedLogName(log, 1).string()) + " (older ones up to " +
           oldest.substr(oldest.find('.', log.stem().string().size())) +
           " are kept) and a new log begins.";
}

// The text that follows an option's name. Its leading blank is part of the result, so callers
// append it directly; an option without values gives an empty string.
std::string optionValues(const OptionSpec& spec)
{
    // An inline value belongs to the same word as the option, so it is shown as [=value] without a
    // blank. Such an option must have an argument name: at(0) throws when the list is empty.
    if (spec.arity == Arity::OptionalInline)
        return "[=" + italic(spec.argNames.at(0)) + "]";
    std::string values;
    for (auto name : spec.argNames)
        values += " " + italic(name);
    if (spec.arity == Arity::Any)
        values += " ...";
    return values;
}

// The tag for one option: the short name, when there is one, then the long name and its values. A
// positional entry stands for words rather than for a name to type, so it is set in italics.
std::string optionTag(const OptionSpec& spec)
{
    if (spec.arity == Arity::Positional)
        return italic(spec.longName) + " ...";
    std::string tag = spec.shortName.empty() ? "" : bold(spec.shortName) + ", ";
    return tag + bold(spec.longName) + optionValues(spec);
}

// Options appear here by their long name; the short names are left to optionsSection. The lines
// can be written one option at a time because roff fills them into a paragraph, and the opening
// bracket keeps a line from being read as a request.
std::string synopsis()
{
    std::string text = ".SH SYNOPSIS\n.B ostrel-upgrade-tool\n";
    for (const auto& spec : optionSpecs())
        text += spec.arity == Arity::Positional
                    ? "[" + optionTag(spec) + "]\n"
                    : "[" + bold(spec.longName) + optionValues(spec) + "]\n";
    return text;
}

// Walks the same table as synopsis, so an option added there reaches both sections. The
// introduction is finished roff, while the help texts are plain and go through roffEscaped.
std::string optionsSection()
{
    std::string text = ".SH OPTIONS\n"
                       "A long option may be shortened to any prefix that fits only one option "
                       "(\\fB\\-\\-fw\\fR is \\fB\\-\\-fwversion\\fR); a word that is exactly an "
                       "option's name is that option. Options that the program does not know, "
                       "and surplus words, are passed over.\n";
    for (const auto& spec : optionSpecs()) {
        text += ".TP\n" + optionTag(spec) + "\n" + roffEscaped(spec.help) + "\n";
        // The .br starts a new line inside the same .TP entry, which keeps the note at the
        // indentation of the option's help.
        if (spec.needsDebugWord)
            text += ".br\nThis option exists only when the word \\fB\\-\\-debug\\fR is on the "
                    "command line; otherwise it is passed over.\n";
    }
    return text;
}

// One entry of the command help: the rows it names and their description lines.
struct CommandEntry
{
    std::vector<const CommandRow*> heads;
    // These lines keep their leading tabs, because commandEntryText tells running text (one tab)
    // from a listing (two tabs) by them.
    std::vector<std::string> description;
};

// The entries of the rows that the help lists (also those only with --debug), or of
// those it leaves out; a row without description lines shares the next row's.
std::vector<CommandEntry> commandEntries(bool listedInHelp)
{
    std::vector<CommandEntry> entries;
    bool joinNext = false;
    for (const auto& row : commandTable().rows()) {
        if ((row.listing != HelpListing::Never) != listedInHelp)
            continue;
        if (!joinNext)
            entries.emplace_back();
        entries.back().heads.push_back(&row);
        entries.back().description = row.description;
        joinNext = row.description.empty();
    }
    return entries;
}

std::string commandHead(const CommandRow& row)
{
    return bold(row.name) + (row.arguments.empty() ? "" : " " + italic(row.arguments));
}

std::string commandEntryText(const CommandEntry& entry)
{
    std::string text = ".TP\n";
    for (std::size_t i = 0; i < entry.heads.size(); ++i)
        text += (i ? ", " : "") + commandHead(*entry.heads[i]);
    text += "\n";
    bool inBlock = false;
    for (const auto& line : entry.description) {
        const bool nested = line.rfind('\t', 0) == 0;
        if (nested != inBlock)
            text += nested ? ".RS\n.nf\n" : ".fi\n.RE\n";
        if (!nested && &line != &entry.description.front())
            text += ".br\n";
        inBlock = nested;
        text += roffEscaped(line.substr(nested ? 1 : 0)) + "\n";
    }
    return text + (inBlock ? ".fi\n.RE\n" : "");
}

std::string commandsSection()
{
    std::string text = ".SH COMMANDS\n"
                       "A command is the first word of the command line, or a line typed at the "
                       "prompt \"Command: \", compared in lower case. Words missing from its end "
                       "are asked for. A line that is exactly \"?\" shows the help.\n";
    for (const bool listed : {true, false})
        for (const auto& entry : commandEntries(listed))
            text += commandEntryText(entry);
    return text;
}

// Both arguments go in unchanged, unlike the texts of optionsSection, so callers pass finished
// roff with hyphens and fonts already marked. The tag must stay on one line, since .TP reads just
// the next line as the tag.
std::string item(std::string_view tag, std::string_view description)
{
    return ".TP\n" + std::string(tag) + "\n" + std::string(description) + "\n";
}

std::string filesSection()
{
    return ".SH FILES\n"
           "Files with relative names are in the current working directory.\n" +
           item(bold(utils::IP_FILE), "The device table: one PDU address a line. Dashed mode "
                                      "with \\fB\\-\\-addr\\fR rewrites it; the bulk commands "
                                      "read it.") +
           item(bold("pduReleases/") + italic("version") + bold("/QUORVEX.FW"),
                "The firmware image of each release the upgrade can install.") +
           item(bold("pduReleases/") + italic("version") + bold("/SHA256SUMS"),
                "Optional: the image's SHA-256 as sha256sum writes it. When present, an image "
                "that does not match it, or that it does not list, is uploaded to no PDU; "
                "\\fB\\-\\-require\\-manifest\\fR makes it required.") +
           item(italic("conf.ini") + ", " + italic("names.csv") + ", " + italic("config.csv"),
                "The inputs of \\fB\\-\\-conffile\\fR, \\fB\\-\\-nameconfig\\fR and "
                "\\fB\\-\\-lbtconfig\\fR (and of their commands), read, never written.") +
           item(italic("password file") + ", " + italic("community file"),
                "The files of \\fB\\-\\-pass\\-file\\fR and \\fB\\-\\-community\\-file\\fR: "
                "their first line is read; each must be a regular file only its owner may read "
                "or write (mode 0600 or 0400).") +
           item(bold("ostrel-runs/") + italic("time") + bold("-") + italic("operation") +
                    bold(".jsonl"),
                "The journal of each bulk run (folder mode 0700, files 0600), with the "
                "\\fB.found\\fR file of what its jobs found on each PDU before changing it; "
                "\\fB\\-\\-resume\\fR reads them back.") +
           item(italic("report file"), "The file of \\fB\\-\\-report\\fR (JSON, or CSV for a "
                                       "name ending in .csv), written whole at the end of a run.") +
           item(bold(".ostrel-upgrade-tool.lock"),
                "Held by a run for its whole length, so that two runs do not work in one "
                "folder at once.") +
           item(italic("settings file"), "A window settings file (CSV) that the window's "
                                         "Open and Save choose; it never holds the password.") +
           item(italic("passed file") + ", " + italic("failed file"),
                "The result files of \\fB\\-\\-passedFilename\\fR (lines "
                "#\\fIaddress\\fR,\\fIcommand\\fR,PASS) and \\fB\\-\\-failedFilename\\fR (one "
                "address a line), appended to.") +
           item(bold(kAppLogFile), "The application log, INFO and above, appended to. " +
                                       rotationText(kAppLogFile, utils::kAppLogRotation)) +
           item(bold(SSH_DEBUG_LOG), "The SSH library's diagnostics, appended to; mode 0600. " +
                                         rotationText(SSH_DEBUG_LOG, utils::kSshDebugLogRotation)) +
           item(bold(trust::KNOWN_HOSTS_FILE) + ", " + bold(trust::KNOWN_CERTS_FILE),
                "The SSH host key and the TLS certificate key each PDU address presented first. "
                "A later change refuses the connection; remove the address's line to accept "
                "a new key. Every access to them holds a lock on \\fBostrel_trust.lock\\fR.") +
           item(bold(upgrade::PENDING_REFORMAT_FILE),
                "The PDUs whose upgrade still owes a file-system reformat, one address a line.") +
           item(bold("/usr/share/ostrel-upgrade-tool/files/"),
                "The shipped files: version.txt, documentation.md, licenses.md, icons and "
                "images. A folder \\fBfiles\\fR beside the executable is used first; the data "
                "folder is found relative to the executable "
                "(\\fIprefix\\fR/bin/../share/ostrel\\-upgrade\\-tool).") +
           item(bold("lib/"), "Beside the executable: the operator's SSH library, loaded with "
                              "\\fB\\-\\-loadexternallib\\fR.") +
           item(bold("ostrel-upgrade-worker"),
                "Beside the program or in \\fIprefix\\fR/lib/ostrel\\-upgrade\\-tool/: the "
                "worker processes of the guarded device commands and readiness probes.") +
           item(bold("~/.editrc"), "Read by the line editor of the prompt \"Command: \" at a "
                                   "terminal (see \\fBeditrc\\fR(5)); the history of the "
                                   "prompt is kept in memory only.");
}

// Written by hand, so it has to follow the codes the commands return; bulkTable, for example,
// returns 2 for an empty device table. A status of -1 appears as 255 because the system passes on
// only the low eight bits.
std::string exitStatusSection()
{
    return ".SH EXIT STATUS\n" + item(bold("0"), "Success.") +
           item(bold("1"),
                "A failed command or device, an option error, or after the option help.") +
           item(bold("2"), "An empty device table, or an option that the window does not know.") +
           item(bold("255"), "An unknown batch command (status \\-1).") +
           item(bold("65"), "The operator's SSH library failed to load.") +
           item(bold("66"), "The command line returned instead of ending the program.") +
           item(bold("67"), "The operator declined loading the operator's SSH library.");
}

std::string environmentSection()
{
    return ".SH ENVIRONMENT\n" +
           item(bold("DISPLAY"), "Without it (and without arguments) the program starts the "
                                 "interactive command line instead of the window.") +
           item(bold("HOME") + ", " + bold("EDITRC") + ", " + bold("TERM"),
                "The line editor of the interactive prompt reads \\fB$EDITRC\\fR, else "
                "\\fB$HOME/.editrc\\fR, and drives the terminal that \\fBTERM\\fR names.") +
           item(bold("OSTREL_TIME_SCALE"), "A test-rig setting: a positive number (default 1) "
                                           "that multiplies every pause, time limit and "
                                           "deadline.") +
           item(bold("OSTREL_PASSWORD"),
                "The Admin Role password of the dashed operations, for job schedulers, instead "
                "of \\fB\\-\\-pass\\fR or \\fB\\-\\-pass\\-file\\fR. The program removes it "
                "from its own environment at start, so that no process it starts inherits it; "
                "until then the environment can be read by the same user and by root, and it "
                "is passed on to whatever the starting shell runs. Prefer "
                "\\fB\\-\\-pass\\-file\\fR.") +
           item(bold("OSTREL_SCAN_SEQUENTIAL"),
                "A test-rig setting: with the value 1, \\fBscan\\fR and \\fBscanhttps\\fR probe "
                "one address after the other instead of up to 256 at once.") +
           item(bold("OSTREL_FIRST_FRAME_REPORT"),
                "A benchmark setting: when set, the window prints \"first frame painted\" "
                "when it paints for the first time.");
}

std::string examplesSection()
{
    return ".SH EXAMPLES\n"
           "Upgrade two PDUs to release 3.2.0 and keep the result files:\n"
           ".PP\n.nf\n.RS\n"
           "ostrel\\-upgrade\\-tool \\-\\-fwversion 3.2.0 \\-\\-user admin \\-\\-pass "
           "\\fIpassword\\fR \\e\n"
           "    \\-\\-addr 10.0.0.5 10.0.0.6 \\-\\-passedFilename passed.txt "
           "\\-\\-failedFilename failed.txt\n"
           ".RE\n.fi\n.PP\n"
           "Find the PDUs of a range by ping and SNMP, then list the device table:\n"
           ".PP\n.nf\n.RS\n"
           "ostrel\\-upgrade\\-tool scan 10.0.0.1 10.0.0.254 public\n"
           "ostrel\\-upgrade\\-tool list\n"
           ".RE\n.fi\n.PP\n"
           "Name the PDUs and outlets of ip.txt from a names.csv, switching on the named "
           "outlets only:\n"
           ".PP\n.nf\n.RS\n"
           "ostrel\\-upgrade\\-tool \\-\\-nameconfig names.csv Specified_On_Others_Off "
           "\\-\\-user admin \\-\\-pass \\fIpassword\\fR\n"
           ".RE\n.fi\n.PP\n"
           "An upgrade of ip.txt from a job scheduler: the password in a file only its owner "
           "can read (written once, typed without echo), PDUs that are off failed after five "
           "seconds, and a report:\n"
           ".PP\n.nf\n.RS\n"
           "(umask 077; read \\-rs pw && printf '%s\\en' \"$pw\" > ~/.ostrel\\-pass)\n"
           "ostrel\\-upgrade\\-tool \\-\\-fwversion 3.2.0 \\-\\-user admin "
           "\\-\\-pass\\-file ~/.ostrel\\-pass \\e\n"
           "    \\-\\-connect\\-timeout 5 \\-\\-report run.json\n"
           ".RE\n.fi\n.PP\n"
           "Continue that run after an interrupt, from its journal:\n"
           ".PP\n.nf\n.RS\n"
           "ostrel\\-upgrade\\-tool \\-\\-fwversion 3.2.0 \\-\\-user admin "
           "\\-\\-pass\\-file ~/.ostrel\\-pass \\e\n"
           "    \\-\\-resume ostrel\\-runs/\\fIjournal\\fR.jsonl\n"
           ".RE\n.fi\n";
}

// Has no section heading of its own: manualPage places it straight after the description, and the
// leading .PP makes it a further paragraph there.
std::string startupText()
{
    return ".PP\n"
           "Without arguments, with a display, the program opens its window; "
           "\\fB\\-\\-demo\\fR opens it in demo mode whatever else is given. "
           "\\fB\\-\\-nogui\\fR, any command or any other option chooses the command line. "
           "\\fB\\-\\-loadexternallib\\fR makes every SSH session use the operator's SSH "
           "library from the folder \\fBlib\\fR beside the executable, after a question.\n";
}

// Joins with single blanks and adds no quotes; bashCompletion puts the result between single
// quotes in the script. A word must therefore hold neither a blank, which would split it in two,
// nor a single quote, which would end the string.
std::string quotedList(const std::vector<std::string>& words)
{
    std::string list;
    for (const auto& word : words)
        list += (list.empty() ? "" : " ") + word;
    return list;
}

// The new_outlet_state words of the namecfg help ("\tAll_On = Set all on.").
std::vector<std::string> outletStates()
{
    std::vector<std::string> states;
    for (const auto& row : commandTable().rows())
        for (const auto& line : row.description) {
            const auto equals = line.find(" = ");
            if (line.rfind('\t', 0) == 0 && equals != std::string::npos)
                states.push_back(line.substr(1, equals - 1));
        }
    return states;
}

bool takesFile(const OptionSpec& spec)
{
    if (spec.argNames.empty())
        return false;
    auto first = spec.argNames.front();
    return first == "filename" || first == "file" || first == "journal" ||
           first.find('.') != std::string_view::npos;
}

// The files a file option's completion offers (besides folders): "*.csv" for config.csv,
// "*.jsonl" for a journal; empty for any file.
std::string filePattern(const OptionSpec& spec)
{
    const std::string_view first = spec.argNames.front();
    if (first == "journal")
        return "*.jsonl";
    const std::size_t dot = first.rfind('.');
    return dot == std::string_view::npos ? "" : "*" + std::string(first.substr(dot));
}

// The completion's case arms for the file options, one per pattern.
std::string fileCases()
{
    std::vector<std::pair<std::string, std::string>> arms; // pattern, the options' names
    for (const auto& spec : optionSpecs()) {
        if (spec.arity == Arity::Positional || !takesFile(spec))
            continue;
        const std::string pattern = filePattern(spec);
        auto arm = std::find_if(arms.begin(), arms.end(),
                                [&](const auto& entry) { return entry.first == pattern; });
        if (arm == arms.end())
            arm = arms.insert(arms.end(), {pattern, ""});
        for (auto name : {spec.shortName, spec.longName})
            if (!name.empty())
                arm->second += (arm->second.empty() ? "" : "|") + std::string(name);
    }
    std::string text;
    for (const auto& [pattern, names] : arms) {
        text += "    " + names + ")\n";
        if (pattern.empty())
            text += "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        else
            text += "        COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!" + pattern +
                    "' -- \"$cur\"))\n";
        text += "        return ;;\n";
    }
    return text;
}

// How many following words the completion script must skip. An inline value is part of the
// option's own word, and an open-ended list has no fixed length, so both count as 0.
std::size_t valueCount(const OptionSpec& spec)
{
    switch (spec.arity) {
    case Arity::One:
        return 1;
    case Arity::Two:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// Makes plain text print literally: a backslash becomes \e and a hyphen \-, so that it is not
// typeset as a hyphenation dash. Text must pass through once; a second pass would show the markup
// itself.
std::string roffEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A dot or apostrophe at the start of a line makes roff read a request, so the zero-width \&
    // goes in front: ".x-y" becomes "\&.x\-y". Only the start of the text is guarded, not lines
    // that begin after a newline inside it.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// Joins the sections in page order. Text taken from the tables is escaped by the section
// functions; the literals here are finished roff. The version stands inside a quoted .TH argument,
// so a double quote in it would end that argument early.
std::string manualPage(std::string_view version)
{
    return ".TH OSTREL\\-UPGRADE\\-TOOL 1 \"\" \"ostrel\\-upgrade\\-tool " + roffEscaped(version) +
           "\" \"User Commands\"\n" +
           ".SH NAME\n"
           "ostrel\\-upgrade\\-tool \\- upgrade, configure and name many networked rack PDUs "
           "at once\n" +
           synopsis() +
           ".SH DESCRIPTION\n"
           "The Ostrel Upgrade Tool runs one bulk operation over a list of PDU addresses, at "
           "most five PDUs at a time, and reports for each PDU whether it passed or failed: a "
           "firmware upgrade to a release of the folder pduReleases, the upload of a conf.ini, "
           "PDU and outlet names from a names.csv, or a per-PDU configuration workbook "
           "config.csv. It talks SSH, FTPS, SNMP v2c and the PDU's web API, and puts back "
           "whatever it switched on for its own use.\n"
           ".PP\n"
           "Dashed options run the operations for scripts (\\fB\\-\\-user\\fR and "
           "\\fB\\-\\-pass\\fR are required for \\fB\\-\\-fwversion\\fR, \\fB\\-\\-conffile\\fR, "
           "\\fB\\-\\-lbtconfig\\fR and \\fB\\-\\-nameconfig\\fR; several run in that order, "
           "each only when every PDU passed the one before); a BATCH_COMMAND runs one command "
           "of the table below; without either, the interactive prompt reads commands. "
           "Dashed commands take precedence over the BATCH_COMMAND interface, and the two do "
           "not mix.\n" +
           startupText() + optionsSection() + commandsSection() + filesSection() +
           exitStatusSection() + environmentSection() + examplesSection() +
           ".SH SEE ALSO\n"
           ".BR ostrel\\-pdusim (1)\n"
           ".PP\n"
           "The operator documentation: "
           "/usr/share/ostrel\\-upgrade\\-tool/files/documentation.md, also shown by the "
           "window's Help menu.\n";
}

std::string bashCompletion()
{
    std::vector<std::string> options, commands = commandTable().names();
    std::string valueCounts;
    for (const auto& spec : optionSpecs()) {
        if (spec.arity == Arity::Positional)
            continue;
        for (auto name : {spec.shortName, spec.longName}) {
            if (name.empty())
                continue;
            options.emplace_back(name);
            // -1: every word up to the next option (--addr).
            if (spec.arity == Arity::Any)
                valueCounts += " [" + std::string(name) + "]=-1";
            else if (valueCount(spec))
                valueCounts += " [" + std::string(name) + "]=" + std::to_string(valueCount(spec));
        }
    }
    return "# bash completion for ostrel-upgrade-tool, written from its option and command "
           "tables.\n"
           "_ostrel_upgrade_tool()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
           "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    local options='" +
           quotedList(options) +
           "'\n"
           "    local commands='" +
           quotedList(commands) +
           "'\n"
           "    local -A values=(" +
           valueCounts +
           " )\n"
           "    COMPREPLY=()\n"
           "    case $prev in\n" +
           fileCases() +
           "    --fwversion)\n"
           "        local releases=\n"
           "        [[ -d pduReleases ]] && releases=$(cd pduReleases && compgen -d)\n"
           "        COMPREPLY=($(compgen -W \"$releases\" -- \"$cur\"))\n"
           "        return ;;\n"
           "    esac\n"
           "    if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --nameconfig ]]; "
           "then\n"
           "        COMPREPLY=($(compgen -W '" +
           quotedList(outletStates()) +
           "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    # --addr takes every word up to the next option: the addresses of ip.txt.\n"
           "    local j=$((COMP_CWORD - 1))\n"
           "    while ((j > 0)) && [[ ${COMP_WORDS[j]} != -* ]]; do j=$((j - 1)); done\n"
           "    local last=${COMP_WORDS[j]}\n"
           "    if ((j > 0 && ${#last} >= 3)) && [[ --addr == \"$last\"* ]]; then\n"
           "        local addresses=\n"
           "        [[ -f ip.txt ]] && addresses=$(< ip.txt)\n"
           "        COMPREPLY=($(compgen -W \"$addresses\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    # The first word that is neither an option nor an option's value is the "
           "command; the\n"
           "    # words after it are its files and texts.\n"
           "    local i=1 skip=0 many=0\n"
           "    while ((i < COMP_CWORD)); do\n"
           "        local word=${COMP_WORDS[i]}\n"
           "        if ((skip > 0)); then\n"
           "            skip=$((skip - 1))\n"
           "        elif [[ $word == -* ]]; then\n"
           "            skip=${values[$word]:-0} many=0\n"
           "            ((skip < 0)) && skip=0 many=1\n"
           "        elif ((many == 0)); then\n"
           "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "            return\n"
           "        fi\n"
           "        i=$((i + 1))\n"
           "    done\n"
           "    ((skip > 0)) && return\n"
           "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _ostrel_upgrade_tool ostrel-upgrade-tool\n";
}

// Turns a plain usage text into a page in one pass, choosing markup by blank lines, indentation
// and a closing colon. The order of the tests matters: synopsis lines are taken before headings
// and entries, and entries before their continuation lines and blocks.
std::string manualPageFromUsage(std::string_view program, std::string_view summary,
                                std::string_view version, std::string_view usage)
{
    std::string upper;
    // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast to unsigned char first.
    for (char c : program)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text = ".TH " + roffEscaped(upper) + " 1 \"\" \"" + roffEscaped(program) + " " +
                       roffEscaped(version) + "\" \"User Commands\"\n.SH NAME\n" +
                       roffEscaped(program) + " \\- " + roffEscaped(summary) + "\n";
    // Synopsis and Block have an .nf open that must be closed; Nothing and Paragraph have not.
    enum class In { Nothing, Synopsis, Paragraph, Block };
    In in = In::Nothing;
    // Must run before markup that needs filled text, such as a heading or an entry, or the lines
    // after it would stay unfilled.
    auto leave = [&] {
        if (in == In::Synopsis || in == In::Block)
            text += ".fi\n";
        in = In::Nothing;
    };
    bool described = false;
    // 0 means that no description is being continued. It cannot clash with a real column, since an
    // entry's name begins at column 2.
    std::size_t entryColumn = 0; // where the last entry's description began
    for (const auto& line : linesOf(usage)) {
        // Ends a paragraph, block or synopsis but leaves entryColumn alone, so a line at that
        // column after a blank line still continues the entry.
        if (line.empty()) {
            leave();
            continue;
        }
        if (line == "usage:") {
            text += ".SH SYNOPSIS\n.nf\n";
            in = In::Synopsis;
            continue;
        }
        // Only an empty line ends the synopsis, so its lines are not mistaken for entries however
        // they are indented. The leading blanks are removed, which requires a character other than
        // a blank in the line.
        if (in == In::Synopsis) {
            text += roffEscaped(line.substr(line.find_first_not_of(' '))) + "\n";
            continue;
        }
        // The section starts at the first line that is neither empty nor part of the synopsis, so
        // a usage text without such lines gets no empty DESCRIPTION.
        if (!described) {
            text += ".SH DESCRIPTION\n";
            described = true;
        }
        const bool indented = line.front() == ' ';
        // The limit keeps an ordinary sentence that ends in a colon from becoming a heading: at
        // most 39 characters, colon included. The colon itself is dropped.
        if (!indented && line.back() == ':' && line.size() < 40) {
            leave();
            text += ".SS " + roffEscaped(line.substr(0, line.size() - 1)) + "\n";
            continue;
        }
        // Exactly two leading blanks mark an entry; a third blank means continuation text or a
        // block.
        if (indented && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
            // An entry: its name, then its description after a run of blanks.
            leave();
            // Single blanks may stand inside the name; two in a row end it. In "  --port N    Port
            // to use" the gap is at 10, the name is the 8 characters "--port N", and entryColumn
            // becomes 14.
            const auto gap = line.find("  ", 2);
            const std::string name = line.substr(2, gap == std::string::npos ? gap : gap - 2);
            text += ".TP\n\\fB" + roffEscaped(name) + "\\fR\n";
            entryColumn = gap == std::string::npos ? 0 : line.find_first_not_of(' ', gap);
            if (entryColumn != 0)
                text += roffEscaped(line.substr(entryColumn)) + "\n";
            continue;
        }
        const std::size_t indent = line.find_first_not_of(' ');
        // Needs exact alignment with the description above. While a block is open, even an aligned
        // line stays in the block, so a listing is not broken up.
        if (indented && entryColumn != 0 && indent == entryColumn && in == In::Nothing) {
            text += roffEscaped(line.substr(indent)) + "\n"; // the entry's text goes on
            continue;
        }
        if (indented) {
            if (in != In::Block)
                text += ".nf\n";
            in = In::Block;
            // Removes the entry's indentation but keeps what goes beyond it. With entryColumn 14,
            // a line indented by 16 keeps two blanks and one indented by 6 keeps none; without an
            // entry, all blanks stay.
            text += roffEscaped(line.substr(std::min(indent, entryColumn))) + "\n";
            continue;
        }
        // Unindented prose ends the entry, so later indented lines are no longer measured against
        // its column.
        entryColumn = 0;
        if (in == In::Block)
            leave();
        // Only the first line of a paragraph gets .PP, which also resets the indentation left by
        // .TP; the following lines are filled into the same paragraph.
        if (in == In::Nothing)
            text += ".PP\n";
        in = In::Paragraph;
        text += roffEscaped(line) + "\n";
    }
    // The text may end inside a synopsis or block, with no empty line to close it.
    leave();
    return text;
}

} // namespace ostrel::cmdline
