// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cliShell.h"

#include "faultTable.h"
#include "firmwareImage.h"
#include "pduState.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

namespace ostrel::sim {

namespace {

// Simulates the command line of a PDU on top of a device's JSON state. Bytes go through a line
// reader that echoes and edits; a finished line then either answers an open question or is looked
// up in the command table, and the results are returned as a list of chunks for the caller to
// send. Commands that restart the device first ask for confirmation, then leave a reboot action in
// the session, which the caller collects with takeReboot after sending the answer. The session
// carries the open question, the scheduled reboot and the closed mark between calls. Configured
// faults in the state alter or cut off the answers.
const std::string kCrlf = "\r\n";
// The two releases that decide an upgrade path. An image from kFileSystemRelease on is refused by
// a PDU older than kIntermediateRelease, and moving a PDU across kFileSystemRelease leaves the
// file system to be formatted.
const std::string kFileSystemRelease = "3.1.1";
const std::string kIntermediateRelease = "2.3.27";

// Splits at white space and lowers the case, which makes commands and confirmations independent of
// letter case and spacing. A blank line gives no words.
std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        // std::tolower is undefined for negative values, hence the unsigned char parameter.
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        words.push_back(word);
    }
    return words;
}

bool faultOn(const Json& state, const char* name)
{
    const Json& faults = state["faults"];
    // A fault that is missing or not a boolean counts as off.
    return faults.is_object() && faults.contains(name) && faults[name].is_boolean() &&
           faults[name].get<bool>();
}

// Whether the line, compared word by word in any letter case, is one of the fault's
// listed command lines.
bool listedIn(const Json& state, const char* fault, const std::vector<std::string>& words)
{
    const Json& faults = state["faults"];
    if (!faults.is_object() || !faults.contains(fault) || !faults[fault].is_array())
        return false;
    // Each entry goes through wordsOf like the typed line, so "SYS  Rst" in the list matches "sys
    // rst".
    for (const Json& entry : faults[fault])
        if (entry.is_string() && wordsOf(entry.get<std::string>()) == words)
            return true;
    return false;
}

// Data lines of 78 characters that make up `bytes` bytes with their line ends.
CliChunk filler(long bytes)
{
    const std::string line = std::string(78, '#') + kCrlf;
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes) + line.size());
    // Adds whole lines of 80 bytes, so the result is rounded up: 200 bytes give three lines, 240
    // bytes. The space reserved above includes that last line.
    while (static_cast<long>(text.size()) < bytes)
        text += line;
    return {CliChunk::Kind::Answer, text};
}

std::string onOff(bool on)
{
    return on ? "Status: ON" : "Status: OFF";
}

// Status word and data lines, each ending in CR LF; with the invalidUtf8 fault the data
// lines carry bytes that are not UTF-8.
CliChunk answer(const Json& state, const std::string& status, std::vector<std::string> data)
{
    std::string text = status + kCrlf;
    for (auto& line : data) {
        if (faultOn(state, faultName::kInvalidUtf8))
            line += "\xff\xfe\xc3";
        text += line + kCrlf;
    }
    return {CliChunk::Kind::Answer, text};
}

void bumpKeyGeneration(Json& state)
{
    Json& keys = state["keys"];
    if (!keys.is_object())
        keys = Json::object();
    // A missing generation counts as 0, so the first call stores 1. This is called only from the
    // actions that run with a reboot.
    keys["generation"] = keys.value("generation", 0L) + 1;
}

bool keyFlag(const Json& state, const char* name)
{
    return state["keys"].is_object() && state["keys"].value(name, false);
}

// The PDUs a command reaches: a chain that is still settling after a reboot has linked
// only PDU 1 so far.
std::size_t linkedPdus(const Json& state)
{
    const Json& chain = state["chain"];
    if (!chain.is_array())
        return 0;
    // The minimum with 1, rather than a plain 1, keeps an empty chain at zero.
    return state.value("settling", false) ? std::min<std::size_t>(chain.size(), 1) : chain.size();
}

// upgradeKeepsOldVersion: true for every installation, a number for that many of the next
// ones (counted down by each).
bool takeKeepsOldVersion(Json& state)
{
    Json& faults = state["faults"];
    if (!faults.is_object() || !faults.contains(faultName::kUpgradeKeepsOldVersion))
        return false;
    Json& fault = faults[faultName::kUpgradeKeepsOldVersion];
    if (fault.is_boolean())
        return fault.get<bool>();
    if (!fault.is_number_integer() || fault.get<long>() <= 0)
        return false;
    fault = fault.get<long>() - 1;
    return true;
}

// comesBackAs: the release the next reboot of an installation or a reformat comes back
// on, on every PDU the command reaches, as a PDU that falls back to an older firmware bank
// does; a text for the next one, a list for the next ones in order (each takes its entry
// out; a null entry lets its command take its effect). The command itself then takes no effect on
// the firmware.
std::optional<std::string> takeComesBackAs(Json& state)
{
    Json& faults = state["faults"];
    if (!faults.is_object() || !faults.contains(faultName::kComesBackAs))
        return std::nullopt;
    Json& fault = faults[faultName::kComesBackAs];
    std::optional<std::string> release;
    if (fault.is_string()) {
        release = fault.get<std::string>();
        faults.erase(faultName::kComesBackAs);
    } else if (fault.is_array() && !fault.empty()) {
        if (fault.front().is_string())
            release = fault.front().get<std::string>();
        fault.erase(fault.begin());
    }
    return release;
}

void setFirmware(Json& state, std::size_t members, const std::string& release)
{
    for (std::size_t i = 0; i < members && i < state["chain"].size(); ++i)
        state["chain"][i]["firmware"] = release;
}

// One "sys upd all": the version the uploaded image names, or why it cannot be installed.
struct UpgradePlan
{
    std::string version;
    // Empty when the upgrade may go ahead; this is what upgradeConfirmed tests.
    std::string refusal;
    // The running releases in chain order, kept for the event log.
    Json from = Json::array();
    // Set as soon as one PDU crosses, since the whole device then needs the format.
    bool crossesFileSystem = false;
    std::size_t reached = 0; // PDUs 1..reached get the image
};

UpgradePlan planUpgrade(const Json& state)
{
    UpgradePlan plan;
    const Json& files = state["files"];
    // An upload counts as an image only if it is stored under this exact name and carries a
    // version string.
    if (!files.is_object() || !files.contains("Quorvex.FW") ||
        !files["Quorvex.FW"].value("imageVersion", Json()).is_string()) {
        plan.refusal = "No valid firmware image Quorvex.FW found";
        return plan;
    }
    plan.version = files["Quorvex.FW"]["imageVersion"].get<std::string>();
    plan.reached = linkedPdus(state);
    for (std::size_t i = 0; i < plan.reached; ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string running = state["chain"][i].value("firmware", std::string("0"));
        plan.from.push_back(running);
        // With image 3.1.1, a PDU on 2.3.20 refuses the upgrade, while one on 2.3.27 passes here
        // and sets crossesFileSystem below. A PDU already on 3.1.1 does neither. The first refusal
        // ends the check, so a single PDU stops the upgrade for the whole chain.
        if (compareVersions(plan.version, kFileSystemRelease) >= 0 &&
            compareVersions(running, kIntermediateRelease) < 0) {
            plan.refusal = "Firmware " + plan.version + " needs " + kIntermediateRelease +
                           " or later installed first (PDU " + std::to_string(number) + " runs " +
                           running + ")";
            return plan;
        }
        if (compareVersions(running, kFileSystemRelease) < 0 &&
            compareVersions(plan.version, kFileSystemRelease) >= 0)
            plan.crossesFileSystem = true;
    }
    return plan;
}

} // namespace

CliLineReader::Event CliLineReader::feed(char byte)
{
    Event event;
    // The old flag is saved before it is overwritten. As it is a member, a CR LF pair counts as
    // one line end even when the two bytes arrive in separate calls.
    const bool wasCr = m_lastWasCr;
    m_lastWasCr = byte == '\r';
    if (byte == '\n' && wasCr)
        return event; // the LF of a CR LF pair
    if (byte == '\r' || byte == '\n') {
        event.echo = kCrlf;
        // The line is set even when it is empty, so the session can tell a bare Enter from a byte
        // that ends nothing.
        event.line = m_line;
        event.overlong = m_overlong;
        m_line.clear();
        m_overlong = false;
        return event;
    }
    // Ctrl-C throws away what was typed and reports an interrupt instead of a line.
    if (byte == 0x03) {
        event.echo = "^C" + kCrlf;
        event.interrupt = true;
        m_line.clear();
        m_overlong = false;
        return event;
    }
    if (byte == 0x7f || byte == 0x08) {
        // With nothing left to delete there is no echo either, so the prompt on the terminal is
        // not erased. The echo steps back, overwrites with a space and steps back again.
        if (!m_line.empty()) {
            m_line.pop_back();
            event.echo = "\b \b";
        }
        return event;
    }
    // Other control characters are dropped without echo. The unsigned cast keeps bytes from 0x80
    // upwards, which would be negative where char is signed.
    if (static_cast<unsigned char>(byte) < 0x20)
        return event;
    if (m_line.size() >= kMaxLine) {
        // Further bytes are neither stored nor echoed. The mark stays until the line ends or
        // Ctrl-C, even if characters are deleted in between.
        m_overlong = true;
        return event;
    }
    m_line += byte;
    event.echo = std::string(1, byte);
    return event;
}

// The command table: each entry matches the command's words and answers it.
struct CliCommands
{
    using Handler = void (*)(CliSession&, const std::vector<std::string>&, std::vector<CliChunk>&);
    struct Entry
    {
        std::vector<std::string> words; // "*" matches any one word
        const char* help;
        // Receives the lowered words. A handler may index them without checking, because the
        // matched entry fixes their number.
        Handler handler;
    };

    static const std::vector<Entry>& table();

    static void simpleAnswer(CliSession& s, std::vector<CliChunk>& out, const std::string& status,
                             std::vector<std::string> data)
    {
        // Runs inside withState because answer looks up the invalidUtf8 fault in the current
        // state.
        out.push_back(s.m_device.withState(
            [&](Json& state) { return answer(state, status, std::move(data)); }));
    }

    static void netHttps(CliSession& s, const std::vector<std::string>&, std::vector<CliChunk>& out)
    {
        const bool on = s.m_device.withState([](Json& st) { return st.value("https", false); });
        simpleAnswer(s, out, "SUCCESS", {"HTTPS web server", onOff(on)});
    }

    static void setFlag(CliSession& s, const char* member, bool on, const std::string& what,
                        std::vector<CliChunk>& out)
    {
        // The switch takes effect at once, with no question and no reboot. Setting the value it
        // already has gives the same answer.
        s.m_device.withState([&](Json& st) { st[member] = on; });
        s.m_device.record("ssh", {{"event", "set"}, {"member", member}, {"value", on}});
        simpleAnswer(s, out, "SUCCESS", {what + (on ? " enabled" : " disabled")});
    }

    static void netHttpsSet(CliSession& s, const std::vector<std::string>& w,
                            std::vector<CliChunk>& out)
    {
        // The table lists only "on" and "off" for this word, so anything but "on" means off.
        setFlag(s, "https", w[2] == "on", "HTTPS web server", out);
    }

    static void netRedfish(CliSession& s, const std::vector<std::string>&,
                           std::vector<CliChunk>& out)
    {
        const bool on = s.m_device.withState([](Json& st) { return st.value("restApi", false); });
        simpleAnswer(s, out, "SUCCESS", {onOff(on)});
    }

    static void netRedfishSet(CliSession& s, const std::vector<std::string>& w,
                              std::vector<CliChunk>& out)
    {
        setFlag(s, "restApi", w[2] == "on", "Redfish REST API", out);
    }

    static void sysVersion(CliSession& s, const std::vector<std::string>&,
                           std::vector<CliChunk>& out)
    {
        std::vector<std::string> lines;
        s.m_device.withState([&](Json& st) {
            int n = 0;
            for (const Json& pdu : st["chain"])
                lines.push_back("PDU " + std::to_string(++n) + ": " +
                                pdu.value("firmware", std::string("?")));
        });
        simpleAnswer(s, out, "SUCCESS", lines);
    }

    static void help(CliSession& s, const std::vector<std::string>&, std::vector<CliChunk>& out)
    {
        std::vector<std::string> lines;
        for (const Entry& e : table())
            lines.push_back(e.help);
        simpleAnswer(s, out, "SUCCESS", lines);
    }

    static void logout(CliSession& s, const std::vector<std::string>&, std::vector<CliChunk>& out)
    {
        // Makes feed stop reading and handleLine return before it adds a prompt.
        s.m_closed = true;
        out.push_back({CliChunk::Kind::Close, "Bye" + kCrlf});
    }

    // Asks "(Y/N):"; on yes, `onYes` adds its answer and may schedule the reboot.
    static void ask(CliSession& s, const std::string& command, const std::string& question,
                    std::function<void(std::vector<CliChunk>&)> onYes, std::vector<CliChunk>& out)
    {
        // While this is set, handleLine sends the next line to confirm instead of the command
        // table, and leaves out the prompt so that the question stays last.
        s.m_pending = CliSession::Pending{command, std::move(onYes)};
        out.push_back({CliChunk::Kind::Question, question + " (Y/N):"});
    }

    // Answers SUCCESS and reboots the device once the answer is out, or `delaySeconds`
    // (scaled) later.
    static void rebootAfter(CliSession& s, const std::string& reason,
                            const std::function<void(Json&)>& beforeUp, std::vector<CliChunk>& out,
                            double delaySeconds = 0)
    {
        simpleAnswer(s, out, "SUCCESS", {"Rebooting..."});
        SimDevice* device = &s.m_device;
        s.m_reboot = [device, reason, beforeUp, delaySeconds](int ownSocket) {
            device->startReboot(reason, beforeUp, ownSocket, delaySeconds);
        };
    }

    static void sysReset(CliSession& s, const std::vector<std::string>&, std::vector<CliChunk>& out)
    {
        ask(
            s, "sys rst", "Reboot the PDU now?",
            [&s](std::vector<CliChunk>& o) { rebootAfter(s, "sys rst", {}, o); }, out);
    }

    static void upgradeConfirmed(CliSession& s, std::vector<CliChunk>& out)
    {
        const Json state = s.m_device.snapshot();
        const UpgradePlan plan = planUpgrade(state);
        if (!plan.refusal.empty()) {
            s.m_device.record("ssh", {{"event", "upgrade refused"}, {"reason", plan.refusal}});
            out.push_back(answer(state, "ERROR", {plan.refusal}));
            return;
        }
        if (faultOn(state, faultName::kInstallChangesKeysOnly)) {
            s.m_device.record("ssh", {{"event", "upgrade skipped"}});
            return simpleAnswer(s, out, "SUCCESS", {"Rebooting..."});
        }
        const bool keepsOld = s.m_device.withState(takeKeepsOldVersion);
        const std::optional<std::string> comesBackAs =
            keepsOld ? std::nullopt : s.m_device.withState(takeComesBackAs);
        const bool installs = !keepsOld && !comesBackAs;
        Json event = {
            {"event", "upgrade"},          {"from", plan.from},
            {"to", plan.version},          {"needsMkfs", plan.crossesFileSystem && installs},
            {"keepsOldVersion", keepsOld}, {"pdus", plan.reached}};
        if (comesBackAs)
            event["comesBackAs"] = *comesBackAs;
        s.m_device.record("ssh", event);
        const std::string version = plan.version;
        const bool crosses = plan.crossesFileSystem;
        const std::size_t reached = plan.reached;
        rebootAfter(
            s, "sys upd all",
            [version, crosses, reached, keepsOld, comesBackAs](Json& st) {
                if (keepsOld)
                    return;
                if (comesBackAs)
                    return setFirmware(st, reached, *comesBackAs);
                setFirmware(st, reached, version);
                for (std::size_t i = 0; i < reached && i < st["chain"].size(); ++i)
                    st["chain"][i]["reinstallPending"] = false;
                if (crosses)
                    st["needsMkfs"] = true;
                if (keyFlag(st, "renewOnUpgrade"))
                    bumpKeyGeneration(st);
            },
            out);
    }

    static void sysUpgradeAll(CliSession& s, const std::vector<std::string>&,
                              std::vector<CliChunk>& out)
    {
        ask(
            s, "sys upd all", "Install the uploaded firmware on every PDU and reboot?",
            [&s](std::vector<CliChunk>& o) { upgradeConfirmed(s, o); }, out);
    }

    static void confConfirmed(CliSession& s, std::vector<CliChunk>& out)
    {
        const Json state = s.m_device.snapshot();
        const Json& files = state["files"];
        if (!files.is_object() || !files.contains("conf/conf.ini")) {
            s.m_device.record("ssh", {{"event", "conf refused"}});
            out.push_back(answer(state, "ERROR", {"No configuration file conf/conf.ini found"}));
            return;
        }
        // Copied now and stored only when the reboot runs, so the configuration that was confirmed
        // is the one applied.
        const Json text = files["conf/conf.ini"].value("text", Json(""));
        s.m_device.record("ssh",
                          {{"event", "conf applied"}, {"size", text.get<std::string>().size()}});
        rebootAfter(
            s, "sys upd conf", [text](Json& st) { st["appliedConf"] = text; }, out);
    }

    static void sysUpgradeConf(CliSession& s, const std::vector<std::string>&,
                               std::vector<CliChunk>& out)
    {
        ask(
            s, "sys upd conf", "Load the uploaded configuration and reboot?",
            [&s](std::vector<CliChunk>& o) { confConfirmed(s, o); }, out);
    }

    static void sysMkfs(CliSession& s, const std::vector<std::string>&, std::vector<CliChunk>& out)
    {
        ask(
            s, "sys mkfs", "Format the file system (all uploaded files are lost) and reboot?",
            [&s](std::vector<CliChunk>& o) {
                const std::optional<std::string> comesBackAs =
                    s.m_device.withState(takeComesBackAs);
                Json event = {{"event", "mkfs"}};
                if (comesBackAs)
                    event["comesBackAs"] = *comesBackAs;
                s.m_device.record("ssh", event);
                rebootAfter(
                    s, "sys mkfs",
                    [comesBackAs](Json& st) {
                        if (comesBackAs)
                            setFirmware(st, st["chain"].size(), *comesBackAs);
                        st["files"] = Json::object();
                        if (st.contains("ftps") && st["ftps"].is_object())
                            st["ftps"]["directories"] = Json::array();
                        // The new file system still lacks the firmware's own files: the
                        // installation after the reformat completes the crossing.
                        if (st.value("needsMkfs", false))
                            for (Json& pdu : st["chain"])
                                pdu["reinstallPending"] = true;
                        st["needsMkfs"] = false;
                        if (keyFlag(st, "renewOnMkfs"))
                            bumpKeyGeneration(st);
                    },
                    o);
            },
            out);
    }

    static void sysDualInput(CliSession& s, const std::vector<std::string>& w,
                             std::vector<CliChunk>& out)
    {
        const std::string& region = w[3];
        if (region != "na" && region != "emea")
            return simpleAnswer(s, out, "ERROR", {"Region must be na or emea"});
        const Json state = s.m_device.snapshot();
        if (state.value("dualInput", std::string("na")) == region) {
            s.m_device.record("ssh", {{"event", "dualinput unchanged"}, {"region", region}});
            return simpleAnswer(s, out, "SUCCESS", {"Input region is already " + region});
        }
        // The PDU confirms the change and reboots to take it a moment later.
        const double delay = state["reboot"].value("regionDelaySeconds", kRegionRebootDelaySeconds);
        ask(
            s, "sys dualinput set " + region, "Set the input region to " + region + " and reboot?",
            [&s, region, delay](std::vector<CliChunk>& o) {
                s.m_device.record("ssh", {{"event", "dualinput"}, {"region", region}});
                rebootAfter(
                    s, "sys dualinput", [region](Json& st) { st["dualInput"] = region; }, o, delay);
            },
            out);
    }
};

const std::vector<CliCommands::Entry>& CliCommands::table()
{
    // Built on first use and shared by all sessions. The entries differ in word count or in a
    // fixed word, so no input matches two of them; their order only sets the order of the help
    // text.
    static const std::vector<Entry> entries = {
        {{"net", "https"}, "net https             show the HTTPS web server state", netHttps},
        {{"net", "https", "on"}, "net https on|off      switch the HTTPS web server", netHttpsSet},
        {{"net", "https", "off"}, "", netHttpsSet},
        {{"net", "redfish"}, "net redfish           show the REST API state", netRedfish},
        {{"net", "redfish", "on"}, "net redfish on|off    switch the REST API", netRedfishSet},
        {{"net", "redfish", "off"}, "", netRedfishSet},
        {{"sys", "ver"}, "sys ver               firmware of each PDU", sysVersion},
        {{"sys", "rst"}, "sys rst               reboot", sysReset},
        {{"sys", "upd", "all"},
         "sys upd all           install the uploaded Quorvex.FW",
         sysUpgradeAll},
        {{"sys", "upd", "conf"},
         "sys upd conf          load the uploaded conf/conf.ini",
         sysUpgradeConf},
        {{"sys", "mkfs"}, "sys mkfs              format the file system", sysMkfs},
        {{"sys", "dualinput", "set", "*"},
         "sys dualinput set na|emea  set the input region",
         sysDualInput},
        {{"help"}, "help                  this list", help},
        {{"?"}, "", help},
        {{"exit"}, "exit                  log out", logout},
        {{"quit"}, "", logout},
        {{"logout"}, "", logout},
    };
    return entries;
}

CliSession::CliSession(SimDevice& device, std::string peer)
    : m_device(device), m_peer(std::move(peer))
{}

std::vector<CliChunk> CliSession::greeting()
{
    const Json state = m_device.snapshot();
    // Banner and prompt come from the same snapshot. A missing banner still sends an empty line.
    return {{CliChunk::Kind::Answer, state.value("banner", std::string()) + kCrlf},
            {CliChunk::Kind::Prompt, state.value("prompt", std::string("QUORVEX>"))}};
}

std::vector<CliChunk> CliSession::feed(const std::string& bytes)
{
    std::vector<CliChunk> out;
    for (char byte : bytes) {
        if (m_closed || m_reboot)
            break; // nothing is read after a reboot or a logout
        CliLineReader::Event event = m_reader.feed(byte);
        // Neighbouring echoes are joined, but an echo after an answer starts a new chunk, so the
        // order on the terminal is kept. Typing help and Enter gives one echo, then the answer,
        // then the prompt.
        if (!event.echo.empty()) {
            if (!out.empty() && out.back().kind == CliChunk::Kind::Echo)
                out.back().text += event.echo;
            else
                out.push_back({CliChunk::Kind::Echo, event.echo});
        }
        if (event.interrupt) {
            // Ctrl-C drops an open question together with its action and returns to the prompt.
            m_pending.reset();
            out.push_back({CliChunk::Kind::Prompt, m_device.snapshot().value("prompt", "")});
        } else if (event.line) {
            if (event.overlong)
                out.push_back(m_device.withState(
                    [](Json& st) { return answer(st, "ERROR", {"Command line too long"}); }));
            // The shortened text of an overlong line must not run as a command. The empty line
            // passed instead cancels an open question, or else just brings a new prompt.
            handleLine(event.overlong ? std::string() : *event.line, out);
        }
        // After a dropped connection or endless output the rest of this input is left unread, so
        // that chunk stays the last one.
        if (!out.empty() &&
            (out.back().kind == CliChunk::Kind::Drop || out.back().kind == CliChunk::Kind::Endless))
            break;
    }
    return out;
}

void CliSession::handleLine(const std::string& line, std::vector<CliChunk>& out)
{
    const Json state = m_device.withState([](Json& st) {
        return Json{{"faults", st["faults"]}, {"prompt", st.value("prompt", "QUORVEX>")}};
    });
    if (!line.empty())
        m_device.record("ssh", {{"event", "command"}, {"command", line}, {"peer", m_peer}});
    if (faultOn(state, faultName::kDropAfterCommand) && !line.empty()) {
        out.push_back({CliChunk::Kind::Drop, ""});
        return;
    }
    if (faultOn(state, faultName::kInstallChangesKeysOnly) && !m_pending &&
        wordsOf(line) == std::vector<std::string>{"sys", "upd", "all"})
        renewKeysAtOnce();
    if (!line.empty() && listedIn(state, faultName::kErrorAnswer, wordsOf(line))) {
        m_device.record("ssh", {{"event", "error answer"}, {"command", line}});
        m_pending.reset();
        out.push_back(answer(state, "ERROR", {"Command failed"}));
    } else if (m_pending) {
        confirm(line, out);
    } else if (!line.empty()) {
        runCommand(line, out);
    }
    if (m_closed)
        return;
    addHugeAnswer(state, line, out);
    if (faultOn(state, faultName::kEndlessOutput) && !line.empty()) {
        out.push_back({CliChunk::Kind::Endless, ""});
        return;
    }
    if (!m_reboot && !m_pending)
        out.push_back({CliChunk::Kind::Prompt, state.value("prompt", std::string("QUORVEX>"))});
}

// The installChangesKeysOnly fault: the address shows new keys from now on, as another
// device that took the PDU's place would, without a reboot.
void CliSession::renewKeysAtOnce()
{
    const long generation = m_device.withState([](Json& st) {
        bumpKeyGeneration(st);
        return st["keys"]["generation"].get<long>();
    });
    m_device.record("device", {{"event", "keys renewed"}, {"generation", generation}});
}

// With the hugeAnswerBytes fault the answer to every command line carries that many bytes
// of data lines more, before its prompt or question; a line that starts a reboot is
// answered as usual.
void CliSession::addHugeAnswer(const Json& state, const std::string& line,
                               std::vector<CliChunk>& out) const
{
    const Json& faults = state["faults"];
    if (line.empty() || m_reboot || !faults.is_object())
        return;
    const Json size = faults.value(faultName::kHugeAnswerBytes, Json(0));
    const long bytes = size.is_number_integer() ? size.get<long>() : 0;
    if (bytes <= 0)
        return;
    const auto at =
        !out.empty() && out.back().kind == CliChunk::Kind::Question ? out.end() - 1 : out.end();
    out.insert(at, filler(bytes));
}

bool CliSession::awaitingAnswer() const
{
    // True from the moment a question is asked until it is answered, cancelled or interrupted.
    return m_pending.has_value();
}

void CliSession::runCommand(const std::string& line, std::vector<CliChunk>& out)
{
    const std::vector<std::string> words = wordsOf(line);
    for (const CliCommands::Entry& entry : CliCommands::table()) {
        // The word count must match exactly, so "sys rst now" is unknown, not a reset with an
        // extra word. A line of spaces has no words and is unknown as well.
        if (entry.words.size() != words.size())
            continue;
        bool match = true;
        for (std::size_t i = 0; i < words.size() && match; ++i)
            match = entry.words[i] == "*" || entry.words[i] == words[i];
        if (match)
            return entry.handler(*this, words, out);
    }
    CliCommands::simpleAnswer(*this, out, "ERROR", {"Unknown command. Type help for a list."});
}

void CliSession::confirm(const std::string& answerText, std::vector<CliChunk>& out)
{
    // The question is moved out and cleared before its action runs. The action thus stays alive
    // while it runs, and a question it might ask would not be wiped afterwards.
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    const std::vector<std::string> words = wordsOf(answerText);
    // Only a single y or yes, in any letter case, confirms. An empty line, "n" or "yes please"
    // cancels.
    if (words.size() == 1 && (words[0] == "y" || words[0] == "yes")) {
        pending.onYes(out);
        return;
    }
    m_device.record("ssh", {{"event", "not confirmed"}, {"command", pending.command}});
    CliCommands::simpleAnswer(*this, out, "ERROR", {"Cancelled"});
}

std::function<void(int)> CliSession::takeReboot()
{
    // Leaves the session without an action, so a reboot is handed out once. The result is empty
    // when none is scheduled, and the caller must test it before calling it.
    return std::exchange(m_reboot, {});
}

} // namespace ostrel::sim
