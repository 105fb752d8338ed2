// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One upgrade pass with its retries, and the wait for a rebooting PDU.

#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/clients/ftpInterface.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/repeatCollapse.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/worker.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/imageManifest.h"
#include "ostrel/upgrade/renewedCertificate.h"
#include "ostrel/upgrade/upgradePlan.h"
#include "ostrel/upgrade/upgradeSteps.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace ostrel::upgrade {

namespace {

using record::FailureClass;

class PassLog
{
public:
    explicit PassLog(const std::string& ipAddr) : m_ipAddr(ipAddr) {}
    void debug(const std::string& text) const { utils::logDebug(m_ipAddr, MODULE + text); }
    void error(const std::string& text) const { utils::logError(m_ipAddr, MODULE + text); }
    // Logs the error that ends the attempt and keeps it as the attempt's failure: `kind`
    // with the logged line.
    void fail(PassState& pass, FailureClass kind, const std::string& text) const
    {
        error(text);
        pass.failure = record::Failure{kind, MODULE + text};
    }
    // The same for a failed call of a device channel: the call's own cause when it left
    // one, else `kind`.
    void failedCall(PassState& pass, FailureClass kind, const std::string& text) const
    {
        error(text);
        pass.failure = record::lastCause().value_or(record::Failure{kind, MODULE + text});
    }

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

Result<long long> readCount(ostrelInterface& pdu)
{
    return guardedRead([&] { return pdu.json.getPduCount(); });
}

// Reads the count until the chain shows `expected` PDUs again or the wait is over.
// A failed read counts as 0 PDUs. The last read.
Result<long long> waitForCount(ostrelInterface& pdu, long long expected, const PassLog& log)
{
    const auto deadline = timing::deadlineIn(MAX_PDU_COUNT_GET_TIME);
    for (int iteration = 1;; ++iteration) {
        Result<long long> count = readCount(pdu);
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

// Before anything is installed the chain must show every PDU it is known to have (waited
// for within the count wait), so that the one installation reaches them all. A chain whose
// size is not known yet is read until two reads agree.
bool awaitWholeChain(ostrelInterface& pdu, long long count, PassState& state, const PassLog& log)
{
    if (!state.chainCount) {
        const Result<long long> settled = settledCount(pdu, count);
        if (settled.status != 0) {
            log.failedCall(state, FailureClass::Other, "upgradeWork: Could not get PDU count");
            return false;
        }
        state.chainCount = settled.value;
        return true;
    }
    if (count < *state.chainCount) {
        const Result<long long> waited = waitForCount(pdu, *state.chainCount, log);
        if (waited.status != 0 || waited.value < *state.chainCount) {
            log.fail(state, FailureClass::TimedOut,
                     fmt::format("upgradeWork: the daisy chain shows {} of its {} PDUs",
                                 waited.value, *state.chainCount));
            return false;
        }
    }
    state.chainCount = std::max(*state.chainCount, count);
    return true;
}

// The chain's size before the upgrade, every member showing; false after logging why not.
bool startingCount(ostrelInterface& pdu, PassState& state, const PassLog& log)
{
    log.debug("Getting PDU count");
    Result<long long> count{-1, 0};
    try {
        count = pdu.json.getPduCount();
        (void)pdu.json.logoutOfPDU();
    } catch (const std::exception& e) {
        log.failedCall(state, FailureClass::Other,
                       "upgradeWork: Exception getting PDU count.\n" + exceptionTrace(e));
        return false;
    }
    if (count.status != 0) {
        log.failedCall(state, FailureClass::Other, "upgradeWork: Could not get PDU count");
        return false;
    }
    return awaitWholeChain(pdu, count.value, state, log);
}

// Uploads the release's image to the PDU's FTPS root. The job checked the image before
// it began; the check is repeated (from the cached digest, unless the file changed since)
// so that an image replaced during the run is not sent.
bool sendImage(const ostrelInterface& pdu, const std::string& fwVersion, PassState& pass,
               const PassLog& log)
{
    if (const std::optional<std::string> rejection =
            imageRejection(fwVersion, pass.manifestRequired)) {
        log.error(*rejection);
        pass.failure = record::Failure{FailureClass::ImageRejected, *rejection};
        return false;
    }
    const std::string image = ciSearchFilename(firmwareImagePath(fwVersion)).string();
    log.debug("Sending FTP file " + image);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(image, error);
    if (error) {
        log.fail(pass, FailureClass::ImageRejected, "Firmware image not found: " + image);
        return false;
    }
    int status = -1;
    try {
        status = ftpFile(pdu.ipAddr, pdu.username, pdu.password, "", image, "Quorvex.FW",
                         UPGRADE_FTP_TIMEOUT, pdu.ssh.channels());
    } catch (const std::exception& e) {
        log.failedCall(pass, FailureClass::Other,
                       "upgradeWork: File FTP exception\n" + exceptionTrace(e));
        return false;
    }
    if (status != 0) {
        log.failedCall(pass, FailureClass::Other, "upgradeWork: File FTP failed");
        return false;
    }
    log.debug("File sent");
    record::step("upload", {{"version", fwVersion}, {"bytes", bytes}});
    return true;
}

// "sys upd all" in a worker stopped at MAX_PDU_UPGRADE_TIME. Absent when the worker
// overran; else its outcome, whatever the command's status: only the reboot that follows
// tells whether the installation took place.
std::optional<worker::Outcome> runUpgradeCommand(const ostrelInterface& pdu)
{
    utils::myPrint(pdu.ipAddr + ": Upgrade Thread Start");
    const worker::Outcome outcome =
        worker::runWorker(sshJob(pdu, "upgradePDU_direct"), MAX_PDU_UPGRADE_TIME);
    if (outcome.ending == worker::Ending::Overran)
        return std::nullopt;
    utils::myPrint(pdu.ipAddr + ": Upgrade Thread Complete");
    return outcome;
}

// Starts the installation; the PDU reboots into the new firmware. Notes in `state` when
// the PDU accepted the command.
bool sendUpgradeCommand(const ostrelInterface& pdu, const std::string& fwVersion, PassState& state,
                        const PassLog& log)
{
    log.debug("Sending upgrade command");
    record::event("installing", {{"version", fwVersion}});
    state.installRefusal.reset();
    const std::optional<worker::Outcome> outcome = runUpgradeCommand(pdu);
    if (!outcome) {
        log.fail(state, FailureClass::TimedOut, "Upgrade command timed out");
        return false;
    }
    state.installSent = outcome->ending == worker::Ending::Finished && outcome->result.status == 0;
    if (state.installSent)
        record::step("install", {{"version", fwVersion}});
    else if (const auto cause = record::lastCause();
             cause && cause->kind == FailureClass::RefusedByPdu)
        state.installRefusal = cause;
    log.debug("Upgrade command sent");
    return true;
}

// Reads PDU 1's version until it is `fwVersion` or the wait is over, with a pause
// between two reads (a longer one after a failed read). A PDU that came back on its old
// release answers every read alike: what the reads print is shown once with the count
// of its repeats. The last read.
Result<std::string> waitForVersion(ostrelInterface& pdu, const std::string& fwVersion)
{
    const auto deadline = timing::deadlineIn(MAX_FW_GET_REBOOT_TIME);
    RepeatCollapse repeats(pdu.ipAddr);
    while (true) {
        Result<std::string> read = readVersion(pdu, 1);
        repeats.endRound();
        if ((read.status == 0 && sameRelease(read.value, fwVersion)) ||
            timing::Clock::now() >= deadline)
            return read;
        timing::sleepFor(read.status != 0 ? FAILED_READ_PAUSE : VERSION_READ_PAUSE);
    }
}

// Each PDU's version, read again every second while it fails. The status of the
// last read.
int readFinalVersions(ostrelInterface& pdu, const Result<long long>& count, const PassLog& log,
                      PassState& report)
{
    record::clearCause();
    int status = count.status;
    for (int pduNum = 1; pduNum <= count.value; ++pduNum) {
        const Result<std::string> read = readVersionPatiently(pdu, pduNum);
        status = read.status;
        if (read.status != 0) {
            log.failedCall(report, FailureClass::Other,
                           fmt::format("upgradeWork: Failed to get PDU {} fw version", pduNum));
            report.finalVersions.emplace_back(std::nullopt);
            continue;
        }
        log.debug(fmt::format("Final Version PDU {} : Version {}", pduNum, read.value));
        record::step("version", {{"pdu", pduNum}, {"version", read.value}});
        report.finalVersions.emplace_back(read.value);
    }
    return status;
}

// A pass is done only when every member of the chain runs the release: a PDU that
// rebooted into its old firmware, or one that did not show, did not upgrade.
// A pass whose installation command the PDU refused failed because of that refusal.
bool reachedEverywhere(PassState& state, const std::string& version, const PassLog& log)
{
    const auto members = static_cast<std::size_t>(state.chainCount.value_or(1));
    for (std::size_t i = 0; i < std::max(members, state.finalVersions.size()); ++i) {
        const std::optional<std::string> found =
            i < state.finalVersions.size() ? state.finalVersions[i] : std::nullopt;
        if (!found || !sameRelease(*found, version)) {
            log.fail(state, FailureClass::VersionNotReached,
                     fmt::format("PDU {} runs {} instead of {} after the upgrade", i + 1,
                                 found.value_or("an unknown version"), version));
            if (state.installRefusal)
                state.failure = state.installRefusal;
            return false;
        }
    }
    return true;
}

// Once PDU 1 runs the release: the count, every PDU's version, and the check of them.
int finishPass(ostrelInterface& pdu, const std::string& fwVersion, PassState& state,
               const PassLog& log)
{
    const Result<long long> count = waitForCount(pdu, state.chainCount.value_or(1), log);
    if (count.status != 0) {
        log.failedCall(state, FailureClass::TimedOut, "upgradeWork: getPduCount error");
        return count.status;
    }
    const int status = readFinalVersions(pdu, count, log, state);
    if (status == 0 && !reachedEverywhere(state, fwVersion, log))
        return -1;
    return status;
}

// Once the PDU is back: the version, the count, then every PDU's version.
int verifyPass(ostrelInterface& pdu, const std::string& fwVersion, PassState& state,
               const PassLog& log)
{
    const Result<std::string> version = waitForVersion(pdu, fwVersion);
    if (version.status != 0) {
        // The reads failed until the end of the wait for the rebooted PDU.
        log.fail(state, FailureClass::TimedOut, "upgradeWork: getFirmwareVersion error");
        return version.status;
    }
    if (!sameRelease(version.value, fwVersion))
        log.debug("PDU 1 still reports version " + version.value + " at the end of the wait");
    log.debug("Upgrade command complete: version " + version.value);
    return finishPass(pdu, fwVersion, state, log);
}

// A retry after an accepted installation: the PDU may have installed it while the last
// attempt waited. Absent when PDU 1 does not run the release yet (install again); else the
// attempt's status. The installation counts once: a completion that fails is followed by
// a full attempt.
std::optional<int> resumeInstalledPass(ostrelInterface& pdu, const std::string& fwVersion,
                                       PassState& state)
{
    const PassLog log(pdu.ipAddr);
    const Result<std::string> read = readVersion(pdu, 1);
    if (read.status != 0) {
        log.failedCall(state, FailureClass::Other, "upgradeWork: getFirmwareVersion error");
        return read.status;
    }
    // PDU 1 on its old release is installed again. On the release, or on one the plan did
    // not expect, the whole chain is read: for the pass's check, or for the job to plan
    // again from.
    if (sameRelease(read.value, fwVersion)) {
        log.debug("The last installation took effect: version " + read.value);
    } else if (state.releasesBefore.empty() ||
               !unexpectedRelease({read.value}, state.releasesBefore, fwVersion)) {
        return std::nullopt;
    }
    state.installSent = false;
    state.finalVersions.clear();
    return finishPass(pdu, fwVersion, state, log);
}

// A safe point of the pass: true when the operator's stop ends the pass here (logged and
// noted). A pass that completes a reformat never stops.
bool stopsHere(const ostrelInterface& pdu, PassState& pass, const std::string& before)
{
    if (pass.completesReformat || !record::stopHere(pdu.ipAddr, before))
        return false;
    pass.stopped = true;
    return true;
}

// After a failed attempt: whether a member now runs a release that is neither the pass's
// nor the one it ran before (noted in the state).
bool leftThePlan(PassState& state, const std::string& version)
{
    if (state.releasesBefore.empty())
        return false;
    state.unexpected = unexpectedRelease(state.finalVersions, state.releasesBefore, version);
    return state.unexpected.has_value();
}

int attempt(ostrelInterface& pdu, const std::string& reqversion, PassState& state)
{
    try {
        if (state.installSent) {
            if (const std::optional<int> resumed = resumeInstalledPass(pdu, reqversion, state))
                return *resumed;
        }
        return upgradeWork(pdu, reqversion, &state);
    } catch (const std::exception& e) {
        utils::logError(pdu.ipAddr,
                        "upgradeWithRetry: upgradeStatus exception\n" + exceptionTrace(e));
        state.failure = record::lastCause().value_or(
            record::Failure{FailureClass::Other, "upgradeWithRetry: upgradeStatus exception"});
        return kStatusAttemptThrew;
    }
}

} // namespace

Result<std::string> readVersionPatiently(ostrelInterface& ostrelpdu, int pduNum)
{
    Result<std::string> read = readVersion(ostrelpdu, pduNum);
    for (int retry = 0; read.status != 0 && retry < FINAL_VERSION_RETRIES; ++retry) {
        timing::sleepFor(FINAL_VERSION_PAUSE);
        read = readVersion(ostrelpdu, pduNum);
    }
    return read;
}

Result<long long> settledCount(ostrelInterface& ostrelpdu, long long first)
{
    const auto deadline = timing::deadlineIn(MAX_PDU_COUNT_GET_TIME);
    long long last = first;
    while (true) {
        timing::sleepFor(COUNT_SETTLE_PAUSE);
        const Result<long long> next = readCount(ostrelpdu);
        if (next.status != 0 || next.value == last || timing::Clock::now() >= deadline)
            return next;
        last = next.value;
    }
}

bool awaitReboot(const ostrelInterface& ostrelpdu, const char* confirmedCommand)
{
    const PassLog log(ostrelpdu.ipAddr);
    log.debug(fmt::format("Delaying {} seconds for PDU to reboot.", REBOOT_DELAY.count()));
    if (confirmedCommand == nullptr)
        timing::sleepFor(REBOOT_DELAY);
    else if (sawGoingDown(ostrelpdu.ipAddr, REBOOT_DELAY))
        // The new firmware or file system may come with new SSH and TLS keys.
        trust::acceptNextChange(ostrelpdu.ipAddr, confirmedCommand);
    else
        log.debug("The PDU was not seen going down after the " + std::string(confirmedCommand) +
                  ": a changed key will be refused");
    // Goes on after the last probe whatever it found: the version wait gives the PDU more time.
    const bool back = probeUntilReady(ostrelpdu, MODULE, MAX_RETRIES_AFTER_UPGRADE);
    if (back)
        record::step("reboot");
    log.debug("PDU is ready.");
    return back;
}

int upgradeWork(ostrelInterface& ostrelpdu, const std::string& fwVersion, PassState* state)
{
    const auto start = timing::Clock::now();
    const PassLog log(ostrelpdu.ipAddr);
    PassState own;
    PassState& pass = state != nullptr ? *state : own;
    pass.finalVersions.clear();
    if (!startingCount(ostrelpdu, pass, log))
        return -1;
    // Nothing is on its way to the PDU yet; from the upload on, the pass goes on until
    // the installation command has its answer.
    if (stopsHere(ostrelpdu, pass, "the upload of " + fwVersion))
        return -1;
    if (!sendImage(ostrelpdu, fwVersion, pass, log) ||
        !sendUpgradeCommand(ostrelpdu, fwVersion, pass, log))
        return -1;
    const trust::ChangeWindow reconnects(ostrelpdu.ipAddr);
    (void)awaitReboot(ostrelpdu, pass.installSent ? "firmware installation" : nullptr);
    const int status = verifyPass(ostrelpdu, fwVersion, pass, log);
    recordRenewedCertificate(ostrelpdu);
    log.debug("Total Time " + elapsedText(timing::Clock::now() - start));
    return status;
}

int upgradeWithRetry(ostrelInterface& ostrelpdu, const std::string& reqversion, PassState* state)
{
    PassState own;
    PassState& pass = state != nullptr ? *state : own;
    int status = -1;
    pass.failure.reset();
    pass.stopped = false;
    pass.unexpected.reset();
    for (int retry = 0; retry <= MAX_UPGRADE_RETRY; ++retry) {
        if (retry > 0) {
            if (pass.stopped ||
                stopsHere(ostrelpdu, pass,
                          fmt::format("retry {} of the upgrade to {}", retry, reqversion)))
                return status;
            utils::logDebug(ostrelpdu.ipAddr,
                            fmt::format("Firmware Upgrade error:{}. Retry {} of {}", status, retry,
                                        MAX_UPGRADE_RETRY));
            // A PDU still rebooting would use up the retry at once.
            (void)probeUntilReady(ostrelpdu, MODULE, MAX_RETRIES_AFTER_UPGRADE);
        }
        status = attempt(ostrelpdu, reqversion, pass);
        if (status == 0)
            return 0;
        if (pass.stopped || leftThePlan(pass, reqversion))
            return status;
    }
    const record::Failure failure = pass.failure.value_or(
        record::Failure{FailureClass::Other, fmt::format("Firmware Upgrade error:{}", status)});
    record::noteFailure(failure.kind, failure.message);
    return status;
}

} // namespace ostrel::upgrade
