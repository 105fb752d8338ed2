// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The parser is our own: the tool's scripts rely on rules that no option library we
// could use gives all at once — prefix abbreviation with exact names winning, an option
// that swallows every word up to the next option, options that exist only when a
// certain word is present, unknown options passed over silently while a missing value
// or an ambiguous prefix is an error, and one run of positional words.

#include "cli/cliOptions.h"
#include "ostrel/common/text.h"

#include <algorithm>
#include <cctype>

namespace ostrel::cmdline {

namespace {

// Turns the words after the program name into a CliOptions and writes the matching help text, both
// driven by the one table in optionSpecs(). A Parser walks the words once: a name is resolved to a
// table row, the row's arity decides how many words are consumed, and the row's store function
// puts them into the options. The first error ends the walk. The help functions go through the
// same table in its order, so moving a row changes what users see. Apart from that constant table
// no state is shared between calls. The caller settles `debugWord` before parsing, because it
// decides which rows can be matched.
constexpr std::size_t kHelpColumn = 24;
// The longest usage line, counted without the line end; an item that would go past it starts a new
// line.
constexpr std::size_t kUsageWidth = 100;

// Accepts a dash followed by digits and dots with at least one digit, so "-5", "-.5" and even
// "-1.2.3" count as numbers, while "-" and "-." do not.
bool isNegativeNumber(const std::string& word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    bool digit = false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(word[i])))
            digit = true;
        else if (word[i] != '.')
            return false;
    }
    return digit;
}

// A word that the parser reads as an option name rather than as a value.
bool isOptionLike(const std::string& word)
{
    // A lone "-" and an empty word are values. "--" is option-like, so it ends the value list of
    // an option such as --addr before step() gives it its own meaning.
    return word.size() > 1 && word[0] == '-' && !isNegativeNumber(word);
}

// Tells whether a row can be matched by name. The positional row never can, since its long name is
// only a label for the help. The two debug rows are treated as unknown options unless `debugWord`
// is set.
bool exists(const OptionSpec& spec, bool debugWord)
{
    return spec.arity != Arity::Positional && (debugWord || !spec.needsDebugWord);
}

// Start-up's own switch, which the parser passes over without it being lost.
constexpr std::string_view kStartupWord = "--loadexternallib";

// The slips taken for an added option: two edits cover a swapped pair and a dropped or
// doubled letter or dash, while the words scripts pass on purpose (start-up's switch, the
// debug options without --debug, abbreviations of the original options) stay further
// from every added name.
constexpr std::size_t kNearMissDistance = 2;

// Edits (insert, drop, change, swap of neighbours) that turn one text into the other.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    return at(a.size(), b.size());
}

class Parser
{
public:
    Parser(const std::vector<std::string>& args, bool debugWord)
        : m_args(args), m_debugWord(debugWord)
    {}

    ParseResult run()
    {
        while (m_pos < m_args.size() && m_problem.empty())
            step();
        ParseResult result{m_options,      m_problem,    m_passwords,
                           m_batchIndexes, m_passedOver, m_nearMisses};
        if (!m_problem.empty())
            result.options.reset();
        return result;
    }

private:
    // NotStarted becomes Open at the first positional word, and Open becomes Closed at the next
    // option-like word. Closed is final.
    enum class Run { NotStarted, Open, Closed };

    void step()
    {
        // The position moves on before the word is handled. The handlers therefore find the
        // current word at m_pos - 1 and the next unread one at m_pos.
        const std::string& word = m_args[m_pos++];
        // After "--" the remaining words are positional even if they begin with a dash. The marker
        // itself does not close an open run: "a -- b" gives the batch command "a b".
        if (word == "--") {
            while (m_pos < m_args.size())
                positional(m_args[m_pos++]);
        } else if (isOptionLike(word)) {
            // Only an open run is closed, so options in front of the command do no harm. An
            // unknown option closes it as well: in "a --unknown b" the word "b" is dropped.
            if (m_run == Run::Open)
                m_run = Run::Closed;
            option(word);
        } else {
            positional(word);
        }
    }

    // Only the first run of positional words is the batch command; later ones are surplus.
    void positional(const std::string& word)
    {
        if (m_run == Run::Closed) {
            m_passedOver.push_back({word, m_pos - 1, true});
            return;
        }
        m_run = Run::Open;
        m_options.batchCommand.push_back(word);
        m_batchIndexes.push_back(m_pos - 1);
    }

    void option(const std::string& word)
    {
        if (word.rfind("--", 0) != 0) {
            shortFlags(word);
            return;
        }
        auto eq = word.find('=');
        std::string name = word.substr(0, eq);
        std::optional<std::string> inlineValue;
        if (eq != std::string::npos)
            inlineValue = word.substr(eq + 1);
        if (const OptionSpec* spec = matchLong(name))
            take(*spec, inlineValue, eq == std::string::npos ? 0 : eq + 1);
        else if (m_problem.empty())
            unknown(name);
    }

    // An inline value is left out: it is no option's name and may be a secret.
    void unknown(const std::string& name)
    {
        if (const OptionSpec* spec = resembledAddition(name))
            m_nearMisses.push_back({name, spec->longName});
        else if (name != kStartupWord)
            m_passedOver.push_back({name, m_pos - 1, false});
    }

    // "-v", "-h" and their combinations; anything else with one dash is unknown.
    void shortFlags(const std::string& word)
    {
        std::vector<const OptionSpec*> flags;
        for (std::size_t i = 1; i < word.size(); ++i) {
            const OptionSpec* spec = matchShort(std::string("-") + word[i]);
            if (!spec) {
                unknown(word.substr(0, word.find('=')));
                return;
            }
            flags.push_back(spec);
        }
        for (const OptionSpec* spec : flags)
            take(*spec, std::nullopt, 0);
    }

    const OptionSpec* matchShort(const std::string& name) const
    {
        return resolveShortOption(name, m_debugWord);
    }

    // An ambiguous name leaves its message in m_problem, which is why this lookup is not const
    // while matchShort() is.
    const OptionSpec* matchLong(const std::string& name)
    {
        return resolveLongOption(name, m_debugWord, m_problem);
    }

    // `inlineOffset`: where an inline value starts in the option's word.
    void take(const OptionSpec& spec, const std::optional<std::string>& inlineValue,
              std::size_t inlineOffset)
    {
        // Messages use the row's full name, even when the user typed an abbreviation.
        std::string name(spec.longName);
        // An empty list tells the store function that no value was given. The next word is left
        // alone: in "--protect-loaded-outlets 5" the "5" is read as a positional word.
        if (spec.arity == Arity::OptionalInline) {
            store(spec.longName,
                  inlineValue ? std::vector{*inlineValue} : std::vector<std::string>{});
            return;
        }
        if (spec.arity == Arity::Flag) {
            if (inlineValue)
                m_problem =
                    "argument " + name + ": ignored explicit argument '" + *inlineValue + "'";
            else
                store(spec.longName, {});
            return;
        }
        std::vector<std::string> values;
        std::vector<WordSpan> spans;
        if (inlineValue) {
            values.push_back(*inlineValue);
            // An inline value sits inside the option's own word, which is the one just consumed,
            // at m_pos - 1.
            spans.push_back({m_pos - 1, inlineOffset});
        }
        std::size_t wanted = spec.arity == Arity::Two ? 2 : 1;
        bool more = spec.arity == Arity::Any || !inlineValue;
        // Values end at the next option-like word. A value that begins with a dash and is no
        // number must therefore be given inline, as in "--pass=-abc".
        while (more && m_pos < m_args.size() && !isOptionLike(m_args[m_pos]) &&
               (spec.arity == Arity::Any || values.size() < wanted)) {
            spans.push_back({m_pos, 0});
            values.push_back(m_args[m_pos++]);
        }
        // The store functions index v[0] and v[1] without checking, so the count has to be right
        // before store() is reached. Any is exempt: "--addr" alone stores an empty list, which
        // differs from an unset one. "--user --pass x" fails here with "argument --user: expected
        // 1 argument".
        if (spec.arity != Arity::Any && values.size() != wanted) {
            m_problem = "argument " + name + ": expected " + std::to_string(wanted) +
                        (wanted == 1 ? " argument" : " arguments");
            return;
        }
        // The row's name is compared, not the typed word. The spans cover both forms of the
        // option, and a repeated --pass adds a span each time although only the last value is kept
        // in the options.
        if (spec.longName == "--pass")
            m_passwords.insert(m_passwords.end(), spans.begin(), spans.end());
        store(spec.longName, std::move(values));
    }

    // A repeated option replaces its earlier value; a second --addr list is not appended to the
    // first.
    void store(std::string_view name, std::vector<std::string> values)
    {
        for (const auto& spec : optionSpecs())
            if (spec.longName == name && spec.store)
                return spec.store(m_options, std::move(values));
    }

    const std::vector<std::string>& m_args;
    bool m_debugWord;
    std::size_t m_pos = 0;
    Run m_run = Run::NotStarted;
    CliOptions m_options;
    std::string m_problem;
    std::vector<WordSpan> m_passwords;
    std::vector<std::size_t> m_batchIndexes;
    std::vector<PassedOver> m_passedOver;
    std::vector<NearMiss> m_nearMisses;
};

std::string argumentsText(const OptionSpec& spec)
{
    if (spec.arity == Arity::OptionalInline)
        return "[=" + std::string(spec.argNames.at(0)) + "]";
    if (spec.arity == Arity::Any)
        return "[" + std::string(spec.argNames.at(0)) + " ...]";
    std::string text;
    for (auto name : spec.argNames)
        text += (text.empty() ? "" : " ") + std::string(name);
    return text;
}

// Prefers the short name to save room, giving "[-v]" instead of "[--version]".
std::string usageItem(const OptionSpec& spec)
{
    if (spec.arity == Arity::Positional)
        return "[" + std::string(spec.longName) + " ...]";
    std::string name(spec.shortName.empty() ? spec.longName : spec.shortName);
    std::string args = argumentsText(spec);
    return "[" + name + (args.empty() ? "" : " " + args) + "]";
}

// Joins the items with blanks and aligns continuation lines under the first item. Rows marked as
// additions are left out.
std::string usageLine(std::string_view programName, bool debugWord)
{
    std::string head = "usage: " + std::string(programName) + " ";
    std::string indent(head.size(), ' ');
    std::string text = head;
    std::size_t lineLength = head.size();
    bool first = true;
    for (const auto& spec : optionSpecs()) {
        if ((spec.needsDebugWord && !debugWord) || spec.addition)
            continue;
        std::string item = usageItem(spec);
        // The 1 is the blank that would join the item to the line; a line of exactly 100
        // characters still fits. With the program name "ostrel-upgrade-tool" the line is 94 long
        // after "[-h]"; "[--fwversion version]" would make it 94 + 1 + 21 = 116, so it goes to a
        // new line.
        if (!first && lineLength + 1 + item.size() > kUsageWidth) {
            text += "\n" + indent;
            lineLength = indent.size();
        } else if (!first) {
            text += " ";
            ++lineLength;
        }
        text += item;
        lineLength += item.size();
        // The first item is never wrapped, since the head already ends in a blank and a break
        // there would leave the head alone on its line.
        first = false;
    }
    return text + "\n";
}

// One help entry: the invocation indented by two, then the help text from column 24 on. The help
// text itself is not wrapped.
std::string optionEntry(const OptionSpec& spec)
{
    std::string invocation;
    if (spec.arity == Arity::Positional) {
        invocation = spec.longName;
    } else {
        if (!spec.shortName.empty())
            invocation = std::string(spec.shortName) + ", ";
        invocation += spec.longName;
        std::string args = argumentsText(spec);
        // An optional inline value is shown attached to the name, because a blank would suggest
        // that the next word is taken.
        if (!args.empty())
            invocation += (spec.arity == Arity::OptionalInline ? "" : " ") + args;
    }
    std::string line = "  " + invocation;
    // At least two blanks must separate the invocation from its help. "  --user admin" is 14 long
    // and is padded with 10 blanks; "  --addr [ipaddress ...]" is 24 long, so its help moves to
    // the next line.
    if (line.size() + 2 > kHelpColumn)
        line += "\n" + std::string(kHelpColumn, ' ');
    else
        line += std::string(kHelpColumn - line.size(), ' ');
    return line + std::string(spec.help) + "\n";
}

// Keeps an unset value apart from an empty one: None against a pair of quotes with nothing between
// them.
std::string quoted(const std::optional<std::string>& value)
{
    return value ? "'" + *value + "'" : "None";
}

std::string boolText(bool on)
{
    return on ? "True" : "False";
}

// Returns the single candidate, or null. Only ambiguity writes to `problem`; with no candidate it
// stays untouched, and that is how the parser tells an unknown option from an error.
const OptionSpec* onlyFit(const std::vector<const OptionSpec*>& fits, const std::string& name,
                          std::string& problem)
{
    if (fits.size() > 1) {
        problem = "ambiguous option: " + name + " could match";
        // The candidates appear in table order: "--pas" gives "ambiguous option: --pas could match
        // --pass, --passedFilename".
        for (std::size_t i = 0; i < fits.size(); ++i)
            problem += std::string(i ? ", " : " ") + std::string(fits[i]->longName);
        return nullptr;
    }
    return fits.empty() ? nullptr : fits.front();
}

} // namespace

const OptionSpec* resolveLongOption(const std::string& name, bool debugWord, std::string& problem)
{
    std::vector<const OptionSpec*> originals;
    std::vector<const OptionSpec*> additions;
    for (const auto& spec : optionSpecs()) {
        // Rows hidden by `debugWord` do not take part in abbreviation either. "--a" means --addr
        // without it, but is ambiguous with --allow-downgrade once it is set.
        if (!exists(spec, debugWord))
            continue;
        // An exact name wins at once, whatever prefixes were collected before. Without this
        // "--pass" would be ambiguous, as --passedFilename begins with it too.
        if (spec.longName == name)
            return &spec;
        if (spec.longName.rfind(name, 0) == 0)
            (spec.addition ? additions : originals).push_back(&spec);
    }
    // Additions are considered only when no other row fits. "--failed" therefore means
    // --failedFilename although --failed-includes-not-run fits as well, and "--re" is ambiguous
    // among three additions.
    return onlyFit(originals.empty() ? additions : originals, name, problem);
}

const OptionSpec* resolveShortOption(std::string_view name, bool debugWord)
{
    for (const auto& spec : optionSpecs())
        if (exists(spec, debugWord) && spec.shortName == name)
            return &spec;
    return nullptr;
}

const OptionSpec* resembledAddition(std::string_view name)
{
    const OptionSpec* closest = nullptr;
    std::size_t closestDistance = kNearMissDistance + 1;
    for (const auto& spec : optionSpecs()) {
        if (!spec.addition)
            continue;
        if (const std::size_t distance = editDistance(name, spec.longName);
            distance < closestDistance) {
            closest = &spec;
            closestDistance = distance;
        }
    }
    return closest;
}

const std::vector<OptionSpec>& optionSpecs()
{
    using Values = std::vector<std::string>;
    static const std::vector<OptionSpec> specs = {
        {.shortName = "",
         .longName = "--user",
         .argNames = {"admin"},
         .arity = Arity::One,
         .help = "Admin Role username",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.user = v[0]; }},
        {.shortName = "",
         .longName = "--pass",
         .argNames = {"password"},
         .arity = Arity::One,
         .help = "Admin Role password",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.pass = v[0]; }},
        {.shortName = "",
         .longName = "--addr",
         .argNames = {"ipaddress"},
         .arity = Arity::Any,
         .help =
             "At least one IP address. If none are specified, the existing ip.txt file is used.",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.addr = std::move(v); }},
        {.shortName = "-v",
         .longName = "--version",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "show the version exit",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&&) { o.version = true; }},
        {.shortName = "-h",
         .longName = "--help",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "show this help message and exit",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&&) { o.help = true; }},
        {.shortName = "",
         .longName = "--fwversion",
         .argNames = {"version"},
         .arity = Arity::One,
         .help = "Upgrade Firmware to this version number (SSH, FTPS)",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.fwversion = v[0]; }},
        {.shortName = "",
         .longName = "--conffile",
         .argNames = {"conf.ini"},
         .arity = Arity::One,
         .help = "Upload a conf.ini file (SSH, FTPS)",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.conffile = v[0]; }},
        {.shortName = "",
         .longName = "--nameconfig",
         .argNames = {"names.csv", "new_outlet_state"},
         .arity = Arity::Two,
         .help = "Set PDU name, outlet names, new outlet state. (SSH, SNMPv2, HTTP[S])",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.nameconfig = std::pair(v[0], v[1]); }},
        {.shortName = "",
         .longName = "--lbtconfig",
         .argNames = {"config.csv"},
         .arity = Arity::One,
         .help = "Upload the config.csv configuration to the PDU IPs contained within (SSH, FTPS, "
                 "HTTP[S], SNMPv2)",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.lbtconfig = v[0]; }},
        {.shortName = "",
         .longName = "--nogui",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Do not present a GUI; do not attempt to connect to the window manager.",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&&) { o.nogui = true; }},
        {.shortName = "",
         .longName = "BATCH_COMMAND",
         .argNames = {},
         .arity = Arity::Positional,
         .help =
             "Absence of a BATCH_COMMAND command enters interactive CLI mode. Otherwise, execute a "
             "single CLI command.",
         .needsDebugWord = false,
         .store = nullptr}, // the batch command's words are kept by the parser
        {.shortName = "",
         .longName = "--debug",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Enable debug messages",
         .needsDebugWord = true,
         .store = [](CliOptions& o, Values&&) { o.debug = true; }},
        {.shortName = "",
         .longName = "--allow-downgrade",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Allow user to downgrade fwversion.",
         .needsDebugWord = true,
         .store = [](CliOptions& o, Values&&) { o.allowDowngrade = true; }},
        {.shortName = "",
         .longName = "--passedFilename",
         .argNames = {"filename"},
         .arity = Arity::One,
         .help = "A file to store \"#IP,'{command}','PASS'\" results for each device modifying "
                 "function "
                 "that was successful. Only useful when one function is performed at a time.",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.passedFilename = v[0]; }},
        {.shortName = "",
         .longName = "--failedFilename",
         .argNames = {"filename"},
         .arity = Arity::One,
         .help = "A file to store \"--addr ip \" results for each device modifying function that "
                 "failed. Only useful when one function is performed at a time.",
         .needsDebugWord = false,
         .store = [](CliOptions& o, Values&& v) { o.failedFilename = v[0]; }},
        {.shortName = "",
         .longName = "--report",
         .argNames = {"file"},
         .arity = Arity::One,
         .help = "Write a report of every PDU of the run: JSON when the name ends in .json, "
                 "CSV when it ends in .csv.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.report = v[0]; }},
        {.shortName = "",
         .longName = "--resume",
         .argNames = {"journal"},
         .arity = Arity::One,
         .help = "Run again the PDUs of that run journal (ostrel-runs/*.jsonl) that did not "
                 "pass, with the same operation, which must be given as well.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.resume = v[0]; }},
        {.shortName = "",
         .longName = "--failed-includes-not-run",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "After an interrupted run, also write the PDUs it did not start to the "
                 "--failedFilename file.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.run.notRunAsFailed = true; }},
        {.shortName = "",
         .longName = "--require-manifest",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Refuse to upload a firmware image whose release folder has no SHA256SUMS "
                 "list (an image that the list does not match is always refused).",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.run.job.requireManifest = true; }},
        {.shortName = "",
         .longName = "--pass-file",
         .argNames = {"filename"},
         .arity = Arity::One,
         .help = "Read the Admin Role password from the first line of this file, which only "
                 "its owner may read or write (mode 0600 or 0400).",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.passFile = v[0]; }},
        {.shortName = "",
         .longName = "--community-file",
         .argNames = {"filename"},
         .arity = Arity::One,
         .help = "Read the SNMP community string of the address-range discovery by SNMP from "
                 "the first line of this file, which only its owner may read or write.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.communityFile = v[0]; }},
        {.shortName = "",
         .longName = "--protect-loaded-outlets",
         .argNames = {"AMPS"},
         .arity = Arity::OptionalInline,
         .help = "Leave on every outlet that --nameconfig would switch off while it draws more "
                 "than AMPS amperes (default 0.1); the PDU then fails.",
         .needsDebugWord = false,
         .addition = true,
         .store =
             [](CliOptions& o, Values&& v) {
                 o.protectLoadedOutlets = v.empty() ? std::string("0.1") : v[0];
             }},
        {.shortName = "",
         .longName = "--canary",
         .argNames = {"N"},
         .arity = Arity::One,
         .help = "Work on the first N PDUs of the run first, one after the other; the others "
                 "start only when all N passed.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.canary = v[0]; }},
        {.shortName = "",
         .longName = "--max-fail",
         .argNames = {"N"},
         .arity = Arity::One,
         .help = "Start no further PDU once N PDUs of the run failed.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.maxFail = v[0]; }},
        {.shortName = "",
         .longName = "--preflight",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Change nothing: read each PDU and show what the operation would do (with "
                 "one of --fwversion, --conffile, --nameconfig, --lbtconfig).",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.preflight = true; }},
        {.shortName = "",
         .longName = "--workers",
         .argNames = {"N"},
         .arity = Arity::One,
         .help = "Work on N PDUs at once, 1 to 256 (default 5), in upgrades, putconf and "
                 "namecfg; the --lbtconfig push always works on one PDU at a time. Each one "
                 "costs this machine about 1 MiB of memory and up to 10 open files (the "
                 "open-file limit is raised for them as far as the hard limit allows). More "
                 "at once puts more load on the network and on the PDUs' web servers at the "
                 "same time.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.workers = v[0]; }},
        {.shortName = "",
         .longName = "--exclude",
         .argNames = {"ipaddress"},
         .arity = Arity::Any,
         .help = "Leave these PDUs out of the --addr targets, written as --addr takes them "
                 "(addresses, blocks such as 10.1.2.0/28, ranges such as 10.1.2.10-20, "
                 "@file lists); may be given more than once.",
         .needsDebugWord = false,
         .addition = true,
         .store =
             [](CliOptions& o, Values&& v) {
                 if (!o.exclude)
                     o.exclude.emplace();
                 o.exclude->insert(o.exclude->end(), v.begin(), v.end());
             }},
        {.shortName = "",
         .longName = "--list-targets",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Print the PDUs that --addr and --exclude name, one address a line, each once, "
                 "and end; nothing is contacted or written.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.listTargets = true; }},
        {.shortName = "",
         .longName = "--history",
         .argNames = {"ipaddress"},
         .arity = Arity::One,
         .help = "Print what the run journals in ostrel-runs record of this PDU, newest first, "
                 "and end (as the command history).",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.history = v[0]; }},
        {.shortName = "",
         .longName = "--json",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "With --history or the command history: the history as one JSON document.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.json = true; }},
        {.shortName = "",
         .longName = "--connect-timeout",
         .argNames = {"S"},
         .arity = Arity::One,
         .help = "Give up each TCP connect to a PDU after S seconds, 1 to 300; a PDU that "
                 "accepts no connection within S seconds at the start of its job fails as "
                 "unreachable at once instead of after the job's retries.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&& v) { o.connectTimeout = v[0]; }},
        {.shortName = "",
         .longName = "--concise",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Show one line per PDU milestone with its time, errors, the summary and a "
                 "recap; the whole console output goes to a file of the run in ostrel-runs/, "
                 "named in the first line.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.run.concise = true; }},
        {.shortName = "",
         .longName = "--no-progress",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Show no progress line on standard error while a run goes.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.run.progress = false; }},
        {.shortName = "",
         .longName = "--outcome-exit",
         .argNames = {},
         .arity = Arity::Flag,
         .help = "Exit with a status that tells the kind of outcome: 0 every PDU passed, 1 some "
                 "failed, 3 only unreachable ones failed, 4 interrupted, 5 refused before any "
                 "PDU was worked on.",
         .needsDebugWord = false,
         .addition = true,
         .store = [](CliOptions& o, Values&&) { o.run.outcomeExit = true; }},
    };
    return specs;
}

// Values are stored as the text given: numbers, ranges and file names are not checked here.
ParseResult parseCommandLine(const std::vector<std::string>& args, bool debugWord)
{
    return Parser(args, debugWord).run();
}

std::string optionHelpText(std::string_view programName, bool debugWord)
{
    std::string text = usageLine(programName, debugWord) + "\narguments:\n";
    // The filter is spelled out instead of calling exists(), which would drop the BATCH_COMMAND
    // entry from the list.
    for (const auto& spec : optionSpecs())
        if ((debugWord || !spec.needsDebugWord) && !spec.addition)
            text += optionEntry(spec);
    return text + "\nNote: --user, --pass are required for: --fwversion, --conffile, --lbtconfig, "
                  "--nameconfig.\n"
                  "Note: Dashed commands take precedence over the BATCH_COMMAND interface.\n"
                  "\n"
                  "BATCH_COMMANDs:\n";
}

// Uses the opposite `addition` test to optionHelpText(), so with the same `debugWord` a visible
// row is listed by exactly one of the two.
std::string additionalOptionHelpText(bool debugWord)
{
    std::string entries;
    for (const auto& spec : optionSpecs())
        if ((debugWord || !spec.needsDebugWord) && spec.addition)
            entries += optionEntry(spec);
    return entries.empty() ? "" : "\nAdditional options:\n" + entries;
}

// The mask has a fixed length, so it does not reveal how long the password is, and an empty
// password is masked like any other. The two debug fields appear only with `debugWord`, between
// the batch words and passedFilename.
std::string describeOptions(const CliOptions& o, bool debugWord, const std::string& batchWords)
{
    std::string text = "Options: user=" + quoted(o.user) +
                       ", pass=" + (o.pass ? "'********'" : "None") +
                       ", addr=" + (o.addr ? text::quotedWordList(*o.addr) : "None") +
                       ", version=" + boolText(o.version) + ", help=" + boolText(o.help) +
                       ", fwversion=" + quoted(o.fwversion) + ", conffile=" + quoted(o.conffile);
    text +=
        ", nameconfig=" +
        (o.nameconfig ? text::quotedWordList({o.nameconfig->first, o.nameconfig->second}) : "None");
    text += ", lbtconfig=" + quoted(o.lbtconfig) + ", nogui=" + boolText(o.nogui) +
            ", BATCH_COMMAND=" + batchWords;
    if (debugWord)
        text += ", debug=" + boolText(o.debug) + ", allow_downgrade=" + boolText(o.allowDowngrade);
    return text + ", passedFilename=" + quoted(o.passedFilename) +
           ", failedFilename=" + quoted(o.failedFilename);
}

} // namespace ostrel::cmdline
