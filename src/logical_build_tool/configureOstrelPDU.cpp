// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/alarmOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/tempSnmpAccess.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace ostrel::lbt {

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "configurePduSection";
constexpr int kLoginAttemptsAfterRegion = 120;
// How long the PDU may keep answering after it confirmed the region, in pauses.
constexpr int kChecksForRegionReboot = 60;
constexpr auto kLoginPauseAfterRegion = 1s;

struct PhaseKind
{
    const char* word;
    const char* configType;
};
constexpr std::array<PhaseKind, 4> kPhaseKinds{{
    {"Current Threshold", THRESHOLD_PDU_PHASE_CURRENT},
    {"Voltage Threshold", THRESHOLD_PDU_PHASE_VOLTAGE},
    {"Active Power Threshold", THRESHOLD_PDU_PHASE_ACT_POWER},
    {"Apparent Power Threshold", THRESHOLD_PDU_PHASE_APP_POWER},
}};

// The chain as SNMP shows it. Each PDU's own outlet and phase counts are the limits of
// its subsections (a chain may mix PDUs of different sizes), read when first needed.
class ChainSize
{
public:
    explicit ChainSize(const ostrelSnmpInterface& snmp) : m_snmp(snmp) {}

    // The PDU count and PDU 1's counts; false after logging the first that failed.
    bool read(const std::string& ipaddr)
    {
        const Result<long long> pdus = m_snmp.getPduCount();
        if (pdus.status != 0)
            return failed(ipaddr, "getPduCount");
        m_pdus = pdus.value;
        if (!phases(1))
            return failed(ipaddr, "getPhaseCount");
        if (m_snmp.getCBCount(1).status != 0)
            return failed(ipaddr, "getCBCount");
        if (!outlets(1))
            return failed(ipaddr, "getOutletCount");
        return true;
    }

    [[nodiscard]] long long pdus() const { return m_pdus; }
    // What the chain shows now (after a reboot): the members' counts are read anew.
    void shows(long long pdus)
    {
        m_pdus = pdus;
        m_phases.clear();
        m_outlets.clear();
    }
    [[nodiscard]] bool hasPdu(int pdu) const { return pdu >= 1 && pdu <= m_pdus; }
    [[nodiscard]] std::optional<long long> phases(int pdu) { return count(m_phases, pdu, true); }
    [[nodiscard]] std::optional<long long> outlets(int pdu) { return count(m_outlets, pdu, false); }

private:
    bool failed(const std::string& ipaddr, const char* accessor) const
    {
        lbt::logError(ipaddr, fmt::format("{}: snmp.{}() failed", kName, accessor));
        return false;
    }
    std::optional<long long> count(std::map<int, long long>& known, int pdu, bool phase)
    {
        if (const auto found = known.find(pdu); found != known.end())
            return found->second;
        const Result<long long> read =
            phase ? m_snmp.getPhaseCount(pdu) : m_snmp.getOutletCount(pdu);
        if (read.status != 0)
            return std::nullopt;
        return known[pdu] = read.value;
    }

    const ostrelSnmpInterface& m_snmp;
    long long m_pdus = 0;
    std::map<int, long long> m_phases;
    std::map<int, long long> m_outlets;
};

// "    PDU n:" progress on the console: one line per PDU, one dot per subsection. With a
// print override (the window) there are no dots; the messages carry the prefix instead.
class Progress
{
public:
    explicit Progress(const std::string& ipaddr) : m_ipaddr(ipaddr) {}

    // The prefix of the subsection's messages.
    std::string step(int pdu)
    {
        std::string head = fmt::format("    PDU {}:", pdu);
        if (lbt::get_print_Override())
            return head;
        if (pdu != m_pdu) {
            lbt::logProgress((m_started ? "\n" : "") + head);
            m_started = true;
            m_pdu = pdu;
        }
        lbt::logProgress(".");
        return "";
    }
    // Ends the console's progress line.
    void end() const { lbt::logInfo(m_ipaddr, ""); }

private:
    const std::string& m_ipaddr;
    int m_pdu = -1;
    bool m_started = false;
};

struct Walk
{
    ostrelJsonInterface& json;
    const ostrelSnmpInterface& snmp;
    ChainSize& chain;
    const std::string& ipaddr;
    int failed = 0;

    void outletName(const std::string& prefix, const std::string& name, const Attributes& data);
    void phaseThreshold(const std::string& prefix, const std::string& name, const Attributes& data);
    void pduThreshold(const std::string& prefix, const std::string& name, const Attributes& data,
                      bool energy);
    void subsection(const std::string& prefix, const std::string& name, const Attributes& data);
    void notApplied(const std::string& prefix, const std::string& name, const Attributes& data,
                    const std::string& why);
};

// A subsection the chain has no member, outlet or phase for: each of its settings counts
// as not applied.
void Walk::notApplied(const std::string& prefix, const std::string& name, const Attributes& data,
                      const std::string& why)
{
    lbt::logError(ipaddr, prefix + name + " not applied: " + why);
    failed += static_cast<int>(data.size());
}

void Walk::outletName(const std::string& prefix, const std::string& name, const Attributes& data)
{
    const auto [pdu, outlet] = getPDUInstanceAndOutlet(name);
    if (!chain.hasPdu(pdu))
        return notApplied(prefix, name, data, fmt::format("the chain has {} PDU(s)", chain.pdus()));
    const std::optional<long long> outlets = chain.outlets(pdu);
    if (!outlets || outlet < 1 || outlet > *outlets)
        return notApplied(prefix, name, data,
                          outlets ? fmt::format("PDU {} has {} outlets", pdu, *outlets)
                                  : fmt::format("the outlet count of PDU {} cannot be read", pdu));
    const std::string& wanted = data.at("Name");
    const int status = snmp.setOutletStatusName(pdu, outlet, wanted);
    if (status == 0)
        return;
    // A set that reports a failure may still have taken effect.
    const Result<std::string> read = snmp.getOutletStatusName(pdu, outlet);
    if (read.status == 0 && read.value == wanted)
        return;
    ++failed;
    lbt::logError(ipaddr,
                  fmt::format("{}Setting {} failed to set new name with error {}. Expected: {}. "
                              "Got name: {}.",
                              prefix, name, status, wanted, read.value));
}

void Walk::phaseThreshold(const std::string& prefix, const std::string& name,
                          const Attributes& data)
{
    const auto [pdu, phase] = getPDUInstanceAndPhase(name);
    if (!chain.hasPdu(pdu))
        return notApplied(prefix, name, data, fmt::format("the chain has {} PDU(s)", chain.pdus()));
    const std::optional<long long> phases = chain.phases(pdu);
    if (!phases || phase < 1 || phase > *phases)
        return notApplied(prefix, name, data,
                          phases ? fmt::format("PDU {} has {} phases", pdu, *phases)
                                 : fmt::format("the phase count of PDU {} cannot be read", pdu));
    const auto kind = std::find_if(kPhaseKinds.begin(), kPhaseKinds.end(),
                                   [&](const PhaseKind& k) { return nameHasWord(name, k.word); });
    if (kind == kPhaseKinds.end())
        throw std::logic_error("not a phase threshold: " + name);
    if (setPDUPhaseThreshold(json, kind->configType, pdu, phase, data) != 0) {
        ++failed;
        lbt::logError(ipaddr, prefix + "Setting " + name + " failed");
    }
}

void Walk::pduThreshold(const std::string& prefix, const std::string& name, const Attributes& data,
                        bool energy)
{
    const int pdu = getPDUInstance(name);
    if (!chain.hasPdu(pdu))
        return notApplied(prefix, name, data, fmt::format("the chain has {} PDU(s)", chain.pdus()));
    if ((energy ? setPDUEnergyThreshold(json, pdu, data) : setPDUPowerThreshold(json, pdu, data)) ==
        0)
        return;
    ++failed;
    lbt::logError(ipaddr,
                  energy ? fmt::format("{}Setting PDU {}: energy threshold failed", prefix, pdu)
                         : fmt::format("{}Setting PDU {}: power threshold failed", prefix, pdu));
}

void Walk::subsection(const std::string& prefix, const std::string& name, const Attributes& data)
{
    switch (subsectionRule(PDU_SECTION, name).kind) {
    case SubsectionKind::NotApplied:
        lbt::logDebug(ipaddr, prefix + "Option Not Supported " + name);
        break;
    case SubsectionKind::OutletName:
        outletName(prefix, name, data);
        break;
    case SubsectionKind::PhaseThreshold:
        phaseThreshold(prefix, name, data);
        break;
    case SubsectionKind::PowerThreshold:
        pduThreshold(prefix, name, data, false);
        break;
    case SubsectionKind::EnergyThreshold:
        pduThreshold(prefix, name, data, true);
        break;
    default:
        lbt::logDebug(
            ipaddr,
            prefix + (nameHasWord(name, "Phase") ? "Unknown phase key " : "Unknown key ") + name);
    }
}

int instanceOf(const std::string& name)
{
    try {
        return getPDUInstance(name);
    } catch (const ValueError&) {
        return 0;
    }
}

// Whether the session's cookie still works: a PDU that went down, or came back from a
// reboot (which ends every session), fails the read.
bool sessionStillAnswers(ostrelJsonInterface& json)
{
    try {
        const auto& page = json.operateTable().at("sysInfo")[ostrelJsonInterface::GET];
        return json.getJsonData(page, "", false).status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the PDU went down (the session stopped answering) within the checks after a
// confirmed region change.
bool wentDown(ostrelJsonInterface& json)
{
    for (int check = 0; check < kChecksForRegionReboot; ++check) {
        if (!sessionStillAnswers(json))
            return true;
        timing::sleepFor(kLoginPauseAfterRegion);
    }
    return !sessionStillAnswers(json);
}

// The chain's PDU count over SNMP; 0 while it cannot be read.
long long shownPdus(const ostrelSnmpInterface& snmp)
{
    try {
        const Result<long long> count = snmp.getPduCount();
        return count.status == 0 ? count.value : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// After the reboot the chain links its members one by one: waits, as long as an upgrade
// waits for its count, until the chain shows the PDUs it had before. A chain that never
// does keeps the count it shows, and the settings of the missing members count as not
// applied when the handlers meet them.
void awaitChain(ChainSize& chain, const ostrelSnmpInterface& snmp, const std::string& ipaddr)
{
    const long long expected = chain.pdus();
    const auto deadline = timing::deadlineIn(MAX_PDU_COUNT_GET_TIME);
    long long shown = shownPdus(snmp);
    while (shown < expected && timing::Clock::now() < deadline) {
        timing::sleepFor(kLoginPauseAfterRegion);
        shown = shownPdus(snmp);
    }
    if (shown < expected)
        lbt::logError(ipaddr, fmt::format("{}: the chain shows {} of its {} PDUs after the region "
                                          "change; the settings of the others are not applied",
                                          kName, shown, expected));
    chain.shows(shown);
}

bool regionFailed(const HandlerSession& session)
{
    lbt::logError(session.ipaddr(), std::string(kName) + ": set region failed");
    return false;
}

// The region goes over SSH. A PDU already in that region says so without asking and
// keeps running. Otherwise it confirms the change and reboots to take it, a moment later:
// the session waits until the PDU has gone down (or already come back), logs in again,
// so that no later request reaches the PDU on its way down, and waits for the chain.
bool switchRegion(HandlerSession& session, const Attributes& rating, ChainSize& chain,
                  const ostrelSnmpInterface& snmp, const std::string& username,
                  const std::string& password)
{
    ostrelSshInterface ssh(Variant::LogicalBuild, session.ipaddr(), username, password);
    // A PDU that never asked to confirm the command (it answered ERROR, or the session
    // failed) keeps its region and does not reboot: the logins below would pass anyway.
    // One that took the "y" may drop the session at once, so only the stage tells.
    const ConfirmOutcome outcome = ssh.setRegion_outcome(rating.at("Region"));
    const ConfirmStage stage = outcome.stage;
    if (stage == ConfirmStage::NotAsked && outcome.answer == "SUCCESS")
        return true;
    if (stage == ConfirmStage::NotAsked || stage == ConfirmStage::NotSent ||
        stage == ConfirmStage::Refused)
        return regionFailed(session);
    if (!wentDown(session.json()))
        return regionFailed(session); // the "y" went out, but the PDU never carried it out
    for (int attempt = 0; attempt < kLoginAttemptsAfterRegion; ++attempt) {
        try {
            if (session.json().loginIntoToPDU() == 0) {
                awaitChain(chain, snmp, session.ipaddr());
                return true;
            }
        } catch (const std::exception&) {
            // A PDU on its way back may answer anything; the next attempt decides.
        }
        timing::sleepFor(kLoginPauseAfterRegion);
    }
    return regionFailed(session);
}

// Names in ascending order, character by character: "Rating" comes after every "PDU ...".
std::vector<const std::pair<const std::string, Attributes>*> sortedByName(const Section& section)
{
    std::vector<const std::pair<const std::string, Attributes>*> sorted;
    for (const auto& entry : section)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return sorted;
}

} // namespace

// An error inside the walk (an SNMP or web request that throws, a missing "Name" or
// "Region", a number that cannot be read) ends the walk and fails the section, after
// the temporary SNMP access is put back.
SectionResult configurePduSection(const Section& section, const std::string& ipaddr, bool isHttps,
                                  const std::string& username, const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    TemporarySnmpAccess access(session.json(), kName);
    if (openAccess(session, access) != 0)
        return {-1, username, password};
    const ostrelSnmpInterface snmp = access.snmp();
    ChainSize chain(snmp);
    Walk walk{session.json(), snmp, chain, ipaddr};
    Progress progress(ipaddr);
    int status = 0;
    int instance = 0;
    try {
        if (!chain.read(ipaddr))
            return closeAccess(session, access, nullptr, {-1, username, password});
        for (const auto* entry : sortedByName(section)) {
            const auto& [name, data] = *entry;
            if (name == "Rating") {
                if (!switchRegion(session, data, chain, snmp, username, password))
                    return closeAccess(session, access,
                                       "configurePduSection: cleanup1: json.setV1User() failed",
                                       {-1, username, password, walk.failed});
                continue;
            }
            instance = instanceOf(name);
            walk.subsection(progress.step(instance), name, data);
        }
    } catch (const std::exception& e) {
        lbt::logError(ipaddr, fmt::format("{}: Exception while processing {}\n{}", kName, instance,
                                          exceptionTrace(e)));
        status = -1;
    }
    progress.end();
    return closeAccess(session, access, "configurePduSection: cleanup2: json.setV1User() failed",
                       {status, username, password, walk.failed});
}

} // namespace ostrel::lbt
