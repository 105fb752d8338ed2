// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One upgrade pass and the wait for a rebooting PDU.

#include "ostrel/clients/ftpInterface.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/interface/worker.h"
#include "ostrel/putconf/readinessProbe.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/upgradePlan.h"
#include "ostrel/upgrade/upgradeSteps.h"

#include <fmt/format.h>

#include <exception>

namespace ostrel::upgrade {

namespace {

class PassLog
{
public:
    explicit PassLog(const std::string& ipAddr) : m_ipAddr(ipAddr) {}
    void debug(const std::string& text) const { utils::logDebug(m_ipAddr, MODULE + text); }
    void error(const std::string& text) const { utils::logError(m_ipAddr, MODULE + text); }

private:
    const std::string& m_ipAddr;
};

// A read of the web API whose escaping error counts as a failed read (-1).
template <class Read> auto guardedRead(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception&) {
        return {-1, {}};
    }
}

Result<std::string> readVersion(ostrelInterface& pdu, int pduNum)
{
    return guardedRead([&] { return pdu.json.getFirmwareVersion(pduNum); });
}

// The chain's size before the upgrade, or absent after logging why not.
std::optional<long long> startingCount(ostrelInterface& pdu, const PassLog& log)
{
    log.debug("Getting PDU count");
    Result<long long> count{-1, 0};
    try {
        count = pdu.json.getPduCount();
        (void)pdu.json.logoutOfPDU();
    } catch (const std::exception& e) {
        log.error("upgradeWork: Exception getting PDU count.\n" + exceptionTrace(e));
        return std::nullopt;
    }
    if (count.status != 0) {
        log.error("upgradeWork: Could not get PDU count");
        return std::nullopt;
    }
    return count.value;
}

// Uploads the release's image to the PDU's FTPS root.
bool sendImage(const ostrelInterface& pdu, const std::string& fwVersion, const PassLog& log)
{
    const std::string image = ciSearchFilename(firmwareImagePath(fwVersion)).string();
    log.debug("Sending FTP file " + image);
    int status = -1;
    try {
        status = ftpFile(pdu.ipAddr, pdu.username, pdu.password, "", image, "Quorvex.FW",
                         UPGRADE_FTP_TIMEOUT);
    } catch (const std::exception& e) {
        log.error("upgradeWork: File FTP exception\n" + exceptionTrace(e));
        return false;
    }
    if (status != 0) {
        log.error("upgradeWork: File FTP failed");
        return false;
    }
    log.debug("File sent");
    return true;
}

// "sys upd all" in a worker stopped at MAX_PDU_UPGRADE_TIME. True when the worker ended
// in time, whatever the command's status: only the reboot that follows tells.
bool runUpgradeCommand(const ostrelInterface& pdu)
{
    utils::myPrint(pdu.ipAddr + ": Upgrade Thread Start");
    const worker::Outcome outcome =
        worker::runWorker(sshJob(pdu, "upgradePDU_direct"), MAX_PDU_UPGRADE_TIME);
    if (outcome.ending == worker::Ending::Overran)
        return false;
    utils::myPrint(pdu.ipAddr + ": Upgrade Thread Complete");
    return true;
}

// Starts the installation; the PDU reboots into the new firmware.
bool sendUpgradeCommand(const ostrelInterface& pdu, const PassLog& log)
{
    log.debug("Sending upgrade command");
    if (!runUpgradeCommand(pdu)) {
        log.error("Upgrade command timed out");
        return false;
    }
    // The new firmware may come with new SSH and TLS keys.
    trust::acceptNextChange(pdu.ipAddr, "firmware installation");
    log.debug("Upgrade command sent");
    return true;
}

// Reads PDU 1's version until it is `fwVersion` or the wait is over. A failed
// read is followed by a short pause, a good one of another version is not. The last read.
Result<std::string> waitForVersion(ostrelInterface& pdu, const std::string& fwVersion)
{
    const auto deadline = timing::deadlineIn(MAX_FW_GET_REBOOT_TIME);
    while (true) {
        Result<std::string> read = readVersion(pdu, 1);
        if ((read.status == 0 && read.value == fwVersion) || timing::Clock::now() >= deadline)
            return read;
        if (read.status != 0)
            timing::sleepFor(FAILED_READ_PAUSE);
    }
}

// Reads the count until the chain shows `expected` PDUs again or the wait is over.
// A failed read counts as 0 PDUs. The last read.
Result<long long> waitForCount(ostrelInterface& pdu, long long expected, const PassLog& log)
{
    const auto deadline = timing::deadlineIn(MAX_PDU_COUNT_GET_TIME);
    for (int iteration = 1;; ++iteration) {
        Result<long long> count = guardedRead([&] { return pdu.json.getPduCount(); });
        if (count.status != 0) {
            log.debug("Cannot get count");
            count.value = 0;
        }
        if (count.value == expected)
            return count;
        log.debug(fmt::format("Iteration {}: count {}", iteration, count.value));
        if (timing::Clock::now() >= deadline)
            return count;
        timing::sleepFor(std::chrono::seconds(1));
    }
}

// Each PDU's version, read again every second while it fails. The status of the
// last read.
int readFinalVersions(ostrelInterface& pdu, const Result<long long>& count, const PassLog& log,
                      PassReport& report)
{
    int status = count.status;
    for (int pduNum = 1; pduNum <= count.value; ++pduNum) {
        Result<std::string> read = readVersion(pdu, pduNum);
        for (int retry = 0; read.status != 0 && retry < FINAL_VERSION_RETRIES; ++retry) {
            timing::sleepFor(FINAL_VERSION_PAUSE);
            read = readVersion(pdu, pduNum);
        }
        status = read.status;
        if (read.status != 0) {
            log.error(fmt::format("upgradeWork: Failed to get PDU {} fw version", pduNum));
            report.finalVersions.emplace_back(std::nullopt);
            continue;
        }
        log.debug(fmt::format("Final Version PDU {} : Version {}", pduNum, read.value));
        report.finalVersions.emplace_back(read.value);
    }
    return status;
}

// Once the PDU is back: the version, the count, then every PDU's version.
int verifyPass(ostrelInterface& pdu, const std::string& fwVersion, long long startCount,
               const PassLog& log, PassReport& report)
{
    const Result<std::string> version = waitForVersion(pdu, fwVersion);
    if (version.status != 0) {
        log.error("upgradeWork: getFirmwareVersion error");
        return version.status;
    }
    log.debug("Upgrade command complete: version " + version.value);
    const Result<long long> count = waitForCount(pdu, startCount, log);
    if (count.status != 0) {
        log.error("upgradeWork: getPduCount error");
        return count.status;
    }
    return readFinalVersions(pdu, count, log, report);
}

} // namespace

void awaitReboot(const ostrelInterface& ostrelpdu)
{
    const PassLog log(ostrelpdu.ipAddr);
    log.debug(fmt::format("Delaying {} seconds for PDU to reboot.", REBOOT_DELAY.count()));
    timing::sleepFor(REBOOT_DELAY);
    // Goes on after the last probe whatever it found: the version wait gives the PDU more time.
    (void)probeUntilReady(ostrelpdu, MODULE, MAX_RETRIES_AFTER_UPGRADE);
    log.debug("PDU is ready.");
}

int upgradeWork(ostrelInterface& ostrelpdu, const std::string& fwVersion, PassReport* report)
{
    const auto start = timing::Clock::now();
    const PassLog log(ostrelpdu.ipAddr);
    PassReport own;
    PassReport& found = report != nullptr ? *report : own;
    found.finalVersions.clear();
    const std::optional<long long> startCount = startingCount(ostrelpdu, log);
    if (!startCount || !sendImage(ostrelpdu, fwVersion, log) || !sendUpgradeCommand(ostrelpdu, log))
        return -1;
    awaitReboot(ostrelpdu);
    const int status = verifyPass(ostrelpdu, fwVersion, *startCount, log, found);
    log.debug("Total Time " + elapsedText(timing::Clock::now() - start));
    return status;
}

} // namespace ostrel::upgrade
