// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/namecfg/namecfgPDU.h"

#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/communityTexts.h"
#include "ostrel/interface/ostrelInterface.h"
#include "ostrel/namecfg/namesCsv.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

namespace ostrel {

namespace {

using namecfg::NamesFile;

const std::string MODULE = "namecfg: ";

// Reads of an outlet's states after a change, each after a pause: the PDU switches an
// outlet a moment after it accepted the command.
constexpr int MAX_OUTLET_CHANGE_RETRY = 10;
constexpr std::chrono::seconds OUTLET_CHANGE_DELAY{1};
constexpr std::chrono::seconds REBOOT_PAUSE{30};
constexpr int REBOOT_PROBES = 5;

constexpr long long STATE_OFF = 1;
constexpr long long STATE_ON = 2;

// The outlet current column counts tenths of an ampere.
constexpr double AMPS_PER_CURRENT_UNIT = 0.1;

enum class OutletMode { None, AllOn, AllOff, SpecifiedOnOthersOff };

std::optional<OutletMode> parseMode(const std::string& text)
{
    if (text.empty() || text == "None")
        return OutletMode::None;
    if (text == "All_On")
        return OutletMode::AllOn;
    if (text == "All_Off")
        return OutletMode::AllOff;
    if (text == "Specified_On_Others_Off")
        return OutletMode::SpecifiedOnOthersOff;
    return std::nullopt;
}

const char* stateWord(long long state)
{
    return state == STATE_ON ? "ON" : "OFF";
}

// One SNMP accessor call; an error that escapes it is printed and counts as -1.
template <class F> auto snmpCall(F&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception& e) {
        utils::myPrint(exceptionTrace(e));
        if constexpr (std::is_same_v<decltype(call()), int>)
            return -1;
        else
            return {-1, {}};
    }
}

// The work on one chain, with what it has learnt of the chain so far.
class NameWork
{
public:
    // `afterReboot`: the PDU has just come back from a reboot, and the chain may still be
    // settling; `countBefore` is its PDU count before that reboot, when it was read.
    // `protectAboveAmps`: outlets drawing more are never switched off (JobSettings).
    NameWork(const ostrelInterface& pdu, const NamesFile& file, OutletMode mode,
             std::optional<double> protectAboveAmps, bool afterReboot = false,
             std::optional<long long> countBefore = std::nullopt)
        : m_pdu(pdu), m_snmp(*pdu.snmp), m_file(file), m_mode(mode),
          m_protectAboveAmps(protectAboveAmps), m_afterReboot(afterReboot),
          m_countBefore(countBefore)
    {}

    [[nodiscard]] int run(const std::string& namecfgcsv);

private:
    [[nodiscard]] bool readCounts();
    [[nodiscard]] Result<long long> settledPduCount() const;
    // 0 for a PDU that is not in the chain.
    [[nodiscard]] long long outletCount(long long pdu) const;
    [[nodiscard]] bool checkFile(const std::string& namecfgcsv);
    [[nodiscard]] bool setPduNames();
    [[nodiscard]] int configureOutlet(int pdu, int outlet);
    [[nodiscard]] bool setOutletName(int pdu, int outlet, const std::string& name);
    [[nodiscard]] int setOutletStates(int pdu, int outlet, long long target);
    [[nodiscard]] long long targetState(int pdu, int outlet) const;
    [[nodiscard]] bool keptOnForLoad(int pdu, int outlet);

    void debug(const std::string& text) const { utils::logDebug(m_pdu.ipAddr, MODULE + text); }
    void update(const std::string& text) const { utils::logUpdate(m_pdu.ipAddr, MODULE + text); }
    // Every error ends the work: it is noted as the job's failure, with the cause of the
    // SNMP call that failed when there is one.
    void error(const std::string& text) const
    {
        utils::logError(m_pdu.ipAddr, MODULE + text);
        record::noteStepFailure(record::FailureClass::Other, MODULE + text);
    }

    const ostrelInterface& m_pdu;
    const ostrelSnmpInterface& m_snmp;
    const NamesFile& m_file;
    OutletMode m_mode;
    std::optional<double> m_protectAboveAmps;
    bool m_afterReboot;
    std::optional<long long> m_countBefore;
    long long m_pduCount = 0;
    std::vector<long long> m_outletCounts; // of PDU 1, 2, ...
    int m_keptOn = 0;                      // outlets left on for the load they carry
};

int NameWork::run(const std::string& namecfgcsv)
{
    const auto start = timing::Clock::now();
    if (!readCounts() || !checkFile(namecfgcsv) || !setPduNames())
        return -1;
    debug("NameCfg configuring outlet names and states");
    for (int pdu = 1; pdu <= m_pduCount; ++pdu)
        for (int outlet = 1; outlet <= outletCount(pdu); ++outlet)
            if (const int status = configureOutlet(pdu, outlet); status != 0)
                return status;
    debug("Total Time " + elapsedText(timing::Clock::now() - start));
    return m_keptOn == 0 ? 0 : -1;
}

// Each PDU of a chain has its own outlet count: a chain may mix models.
bool NameWork::readCounts()
{
    debug("Getting PDU count");
    const auto pdus =
        m_afterReboot ? settledPduCount() : snmpCall([&] { return m_snmp.getPduCount(); });
    if (pdus.status != 0) {
        error("Could not get PDU count");
        return false;
    }
    m_pduCount = pdus.value;
    debug("Getting Outlet count");
    for (int pdu = 1; pdu <= m_pduCount; ++pdu) {
        const auto outlets = snmpCall([&] { return m_snmp.getOutletCount(pdu); });
        if (outlets.status != 0) {
            error("Could not get Outlet count");
            return false;
        }
        m_outletCounts.push_back(outlets.value);
    }
    return true;
}

// After a reboot a daisy chain shows only PDU 1 for a while. The count stands once it
// equals the count before the reboot or, when that is not known, once two reads
// COUNT_SETTLE_PAUSE apart agree; at MAX_PDU_COUNT_GET_TIME the last read stands.
Result<long long> NameWork::settledPduCount() const
{
    const auto deadline = timing::deadlineIn(MAX_PDU_COUNT_GET_TIME);
    std::optional<long long> previous;
    for (;;) {
        const auto count = snmpCall([&] { return m_snmp.getPduCount(); });
        const bool settled =
            count.status == 0 &&
            (m_countBefore ? count.value == *m_countBefore : previous && *previous == count.value);
        if (settled || timing::Clock::now() + timing::scaled(COUNT_SETTLE_PAUSE) > deadline)
            return count;
        previous = count.status == 0 ? std::optional(count.value) : std::nullopt;
        debug(fmt::format("The PDU count reads {}; reading it again while the chain settles",
                          count.status == 0 ? std::to_string(count.value) : "nothing"));
        timing::sleepFor(COUNT_SETTLE_PAUSE);
    }
}

long long NameWork::outletCount(long long pdu) const
{
    if (pdu < 1 || pdu > static_cast<long long>(m_outletCounts.size()))
        return 0;
    return m_outletCounts[static_cast<std::size_t>(pdu - 1)];
}

// The file was read and its rows checked before the PDU was touched; what is left are
// the checks against the chain.
bool NameWork::checkFile(const std::string& namecfgcsv)
{
    debug("NameCfg processing config file " + namecfgcsv);
    for (const namecfg::NamesRow& row : m_file.rows) {
        if (row.isPduName)
            debug("Will set PDUName to " + row.name);
        else
            debug("Will set PDU: " + row.pduPart + " Outlet: " + row.outletPart +
                  " to: OutletName=" + row.name);
    }
    const auto names = static_cast<long long>(m_file.pduNames.size());
    if (names != m_pduCount) {
        error(fmt::format("Error: Configuration file has more PDU NAMEs: {} than there are "
                          "PDUs to name: {}",
                          names, m_pduCount));
        return false;
    }
    // Each reference is checked against the PDU it names; one that names no PDU of the
    // chain names nothing, and is held to PDU 1's count.
    for (const auto& [pdu, maxOutlet] : m_file.maxOutletByPdu) {
        const long long count = outletCount(pdu >= 1 && pdu <= m_pduCount ? pdu : 1);
        if (maxOutlet > count) {
            error(fmt::format("Error: Configuration file has an outlet index: {} greater than "
                              "the PDU has outlets: {}",
                              maxOutlet, count));
            return false;
        }
    }
    return true;
}

bool NameWork::setPduNames()
{
    for (int pdu = 1; pdu <= m_pduCount; ++pdu) {
        const std::string& name = m_file.pduNames[static_cast<std::size_t>(pdu - 1)];
        update(fmt::format("Setting PDU {} Name to: {}", pdu, name));
        if (snmpCall([&] { return m_snmp.setPDUName(pdu, name); }) != 0) {
            error(fmt::format("Could not set PDU {} Name", pdu));
            return false;
        }
        debug(fmt::format("Verifying PDU {} Name", pdu));
        const auto readBack = snmpCall([&] { return m_snmp.getPDUName(pdu); });
        if (readBack.status != 0) {
            error(fmt::format("Could not get PDU {} Name", pdu));
            return false;
        }
        if (readBack.value != name) {
            error(fmt::format("The set PDU {} Name ({}) did not match when read back ({})", pdu,
                              name, readBack.value));
            return false;
        }
    }
    return true;
}

int NameWork::configureOutlet(int pdu, int outlet)
{
    const std::optional<std::string> name = m_file.outletName(pdu, outlet);
    if (name && !name->empty() && !setOutletName(pdu, outlet, *name))
        return -1;
    if (m_mode == OutletMode::None)
        return 0;
    const long long target = targetState(pdu, outlet);
    if (target == STATE_OFF && keptOnForLoad(pdu, outlet))
        return 0;
    return setOutletStates(pdu, outlet, target);
}

// Whether the outlet is to stay as it is rather than be switched off: it draws more than
// the protection allows, or its current cannot be read. A drawing outlet feeds equipment
// that is running.
bool NameWork::keptOnForLoad(int pdu, int outlet)
{
    if (!m_protectAboveAmps)
        return false;
    const double limit = *m_protectAboveAmps;
    const auto current = snmpCall([&] { return m_snmp.getOutletCurrent(pdu, outlet); });
    std::string line;
    record::Event fields = {{"pdu", pdu}, {"outlet", outlet}, {"limit", limit}};
    if (current.status != 0) {
        line =
            fmt::format("The current of outlet {} of PDU {} cannot be read: left on", outlet, pdu);
    } else {
        const double amps = static_cast<double>(current.value) * AMPS_PER_CURRENT_UNIT;
        if (amps <= limit)
            return false;
        line = fmt::format("Outlet {} of PDU {} draws {:.1f} A: left on", outlet, pdu, amps);
        fields["amps"] = amps;
    }
    utils::logError(m_pdu.ipAddr, line);
    record::event("protected-outlet", fields);
    ++m_keptOn;
    return true;
}

bool NameWork::setOutletName(int pdu, int outlet, const std::string& name)
{
    update(fmt::format("Setting PDU {} Outlet {} Name: {}", pdu, outlet, name));
    if (snmpCall([&] { return m_snmp.setOutletName(pdu, outlet, name); }) != 0) {
        error(fmt::format("Could not set PDU {} Outlet {} Name", pdu, outlet));
        return false;
    }
    debug(fmt::format("Verifying PDU {} Outlet {} Name", pdu, outlet));
    const auto readBack = snmpCall([&] { return m_snmp.getOutletName(pdu, outlet); });
    if (readBack.status != 0) {
        error(fmt::format("Could not get PDU {} Outlet {} Name", pdu, outlet));
        return false;
    }
    if (readBack.value != name) {
        error(fmt::format("The set PDU {} Outlet {} Name ({}) did not match when read back ({})",
                          pdu, outlet, name, readBack.value));
        return false;
    }
    return true;
}

long long NameWork::targetState(int pdu, int outlet) const
{
    switch (m_mode) {
    case OutletMode::AllOn:
        return STATE_ON;
    case OutletMode::SpecifiedOnOthersOff:
        return m_file.outletName(pdu, outlet) ? STATE_ON : STATE_OFF;
    default:
        return STATE_OFF;
    }
}

// Writes the current and the power-on state, then reads both until they show the target.
int NameWork::setOutletStates(int pdu, int outlet, long long target)
{
    update(fmt::format("Setting PDU {} Outlet {} State and Startup State: {} ({})", pdu, outlet,
                       target, stateWord(target)));
    const int state = static_cast<int>(target);
    if (snmpCall([&] { return m_snmp.setOutletState(pdu, outlet, state); }) != 0 ||
        snmpCall([&] { return m_snmp.setStartupState(pdu, outlet, target); }) != 0) {
        error(fmt::format("Could not set PDU {} Outlet {} State", pdu, outlet));
        return -1;
    }
    Result<long long> current{-1, 0};
    Result<long long> startup{-1, 0};
    for (int attempt = 1; attempt <= MAX_OUTLET_CHANGE_RETRY + 1; ++attempt) {
        timing::sleepFor(OUTLET_CHANGE_DELAY);
        debug(
            fmt::format("Verifying PDU {} Outlet {} State changed. Try {}.", pdu, outlet, attempt));
        current = snmpCall([&] { return m_snmp.getOutletState(pdu, outlet); });
        if (current.status == 0)
            startup = snmpCall([&] { return m_snmp.getStartupState(pdu, outlet); });
        const int failed = current.status != 0 ? current.status : startup.status;
        if (failed != 0) {
            error(fmt::format("Error when getting the PDU {} Outlet {} State: {}", pdu, outlet,
                              failed));
            return failed;
        }
        if (current.value == target && startup.value == target)
            break;
    }
    if (startup.value != target) {
        error(fmt::format("The set PDU {} Outlet {} Startup State ({}) did not match when read "
                          "back ({})",
                          pdu, outlet, target, startup.value));
        return -1;
    }
    if (current.value != target) {
        error(fmt::format("The set PDU {} Outlet {} State ({}) did not match when read back ({})",
                          pdu, outlet, target, current.value));
        return -1;
    }
    return 0;
}

// True when the PDU answered again.
bool waitForPDUToBeReady(ostrelInterface& ostrelpdu, int retries)
{
    timing::sleepFor(REBOOT_PAUSE);
    const bool ready = probeUntilReady(ostrelpdu, MODULE, retries);
    utils::logDebug(ostrelpdu.ipAddr, MODULE + "PDU is " + (ready ? "" : "not ") + "ready.");
    return ready;
}

bool rebootPDUAndWait(ostrelInterface& ostrelpdu, int retries)
{
    // Whether the PDU took the command shows in whether it comes back.
    (void)ostrelpdu.ssh.rebootPDU();
    utils::logDebug(ostrelpdu.ipAddr, "PDU Reset");
    return waitForPDUToBeReady(ostrelpdu, retries);
}

// Everything that can be known without the PDU is checked before it is touched, so that
// a bad file leaves no temporary access behind.
std::optional<NamesFile> readFile(const std::string& ipAddr, const std::string& namecfgcsv)
{
    try {
        return namecfg::readNamesCsvFile(namecfgcsv);
    } catch (const namecfg::NamesCsvError& e) {
        utils::logError(ipAddr, MODULE + e.what());
        return std::nullopt;
    }
}

// The PDU count before a reboot, for telling a settled chain after it; absent when it
// cannot be read.
std::optional<long long> pduCountNow(const ostrelInterface& pdu)
{
    const auto count = snmpCall([&] { return pdu.snmp->getPduCount(); });
    if (count.status != 0)
        return std::nullopt;
    return count.value;
}

int workGuarded(ostrelInterface& pdu, const NamesFile& file, OutletMode mode,
                const bulk::JobSettings& settings, const std::string& namecfgcsv, bool afterReboot,
                std::optional<long long> countBefore)
{
    // A safe point: nothing of the file is written yet.
    if (record::stopHere(pdu.ipAddr, "the naming writes"))
        return -1;
    // The restore must follow whatever the work does.
    try {
        return NameWork(pdu, file, mode, settings.protectAboveAmps, afterReboot, countBefore)
            .run(namecfgcsv);
    } catch (const std::exception& e) {
        utils::myPrint(exceptionTrace(e));
        record::noteStepFailure(record::FailureClass::Other, MODULE + e.what());
        return -1;
    }
}

int restoreGuarded(ostrelInterface& pdu, const currentState& saved)
{
    try {
        return restoreInterface(pdu, saved, true, true);
    } catch (const std::exception& e) {
        utils::myPrint(exceptionTrace(e));
        return -1;
    }
}

// The reboot that makes the outlet control setting written back take effect. A PDU that
// does not come back from it is down, with outlet control still in effect: false.
bool rebootToApplyRestore(ostrelInterface& pdu)
{
    utils::logUpdate(pdu.ipAddr, "Reboot to restore Outlet Control as disabled in SNMP.");
    if (rebootPDUAndWait(pdu, REBOOT_PROBES))
        return true;
    const std::string line = MODULE +
                             "The PDU did not come back from the reboot that restores Outlet "
                             "Control; it keeps Outlet Control enabled until it restarts";
    utils::logError(pdu.ipAddr, line);
    record::noteFailure(record::FailureClass::TimedOut, line);
    return false;
}

// The restore, with that reboot when the job had to switch outlet control on
// (`rebootAfter`), and its outcome for the record: the SNMP access and outlet control,
// always changed by the job, and the web API when it was off.
bool restoreNoted(ostrelInterface& pdu, const currentState& saved, bool rebootAfter)
{
    bool restored = restoreGuarded(pdu, saved) == 0;
    if (!restored) {
        const std::string line = MODULE + "restoreInterface() failed";
        utils::logError(pdu.ipAddr, line);
        record::noteFailure(record::FailureClass::RestoreFailed, line);
    } else if (rebootAfter) {
        restored = rebootToApplyRestore(pdu);
    }
    record::restored(restored);
    return restored;
}

} // namespace

int namecfgPDU(const std::string& ipAddr, const std::string& username, const std::string& password,
               const std::string& namecfgcsv, const std::string& new_outlet_state,
               const bulk::JobSettings& settings)
{
    utils::logDebug(ipAddr, MODULE + "Starting namecfg");
    record::clearCause(); // a cause left by the worker thread's last job is not this one's
    const std::optional<OutletMode> mode = parseMode(new_outlet_state);
    if (!mode) {
        utils::logError(ipAddr, MODULE + "Error: Unknown outlet state: " + new_outlet_state +
                                    " (None, All_On, All_Off or Specified_On_Others_Off)");
        return -1;
    }
    const std::optional<NamesFile> file = readFile(ipAddr, namecfgcsv);
    if (!file)
        return -1;
    utils::logDebug(ipAddr, MODULE + "Creating PDU interfaces");
    ostrelInterface pdu(ipAddr, username, password, SNMP_READ_COMMUNITY(), SNMP_WRITE_COMMUNITY(),
                        settings.channels);
    utils::logDebug(ipAddr, MODULE + "Setting up PDU interface");
    auto [enabled, saved] = enableInterface(pdu, true);
    if (enabled != 0) {
        utils::logError(ipAddr, MODULE + "enableInterface() failed");
        record::noteFailure(record::FailureClass::Other, MODULE + "enableInterface() failed");
        return -1;
    }
    reportFoundState(ipAddr, saved);
    // Outlet control switched on takes effect only after a reboot.
    const bool rebooted = saved.outletControlData && saved.outletControlData->enable == 0;
    std::optional<long long> countBefore;
    if (rebooted) {
        countBefore = pduCountNow(pdu);
        utils::logUpdate(ipAddr, "Reboot to enable SNMP Outlet Control.");
        rebootPDUAndWait(pdu, REBOOT_PROBES);
    }
    utils::logDebug(ipAddr, MODULE + "Starting namecfg of " + namecfgcsv);
    const int status = workGuarded(pdu, *file, *mode, settings, namecfgcsv, rebooted, countBefore);
    utils::logDebug(ipAddr, MODULE + "namecfg Complete. Status " + std::to_string(status));
    if (!restoreNoted(pdu, saved, rebooted))
        return -1;
    return status;
}

} // namespace ostrel
