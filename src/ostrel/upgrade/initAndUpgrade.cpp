// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The firmware upgrade job: set-up, the plan of passes, the reformat and the restore.

#include "ostrel/upgrade/initAndUpgrade.h"

#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/imageManifest.h"
#include "ostrel/upgrade/pendingReformat.h"
#include "ostrel/upgrade/upgradePlan.h"
#include "ostrel/upgrade/upgradeSteps.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace upgrade {

namespace {

bool imagePresent(const std::string& version)
{
    std::error_code error;
    return std::filesystem::is_regular_file(ciSearchFilename(firmwareImagePath(version)), error);
}

// The image of `version` may be uploaded as far as its folder's list tells; false after
// logging why not.
bool imageAccepted(const std::string& ipAddr, const std::string& version)
{
    const std::optional<std::string> rejection = imageRejection(version);
    if (!rejection)
        return true;
    utils::logError(ipAddr, *rejection);
    record::noteFailure(record::FailureClass::ImageRejected, *rejection);
    return false;
}

// The job's own checks before it touches the PDU: a release number (it names a folder)
// whose image, when the folder holds one, matches the folder's list. An intermediate
// release is known only once the PDU's versions are read; its image is checked before
// the first upload.
bool requestUsable(const std::string& ipAddr, const std::string& version)
{
    if (!ReleaseVersion::parse(version)) {
        utils::logError(ipAddr, "initAndUpgrade: the requested firmware version \"" + version +
                                    "\" is not a release number such as 3.2.0");
        return false;
    }
    return !imagePresent(version) || imageAccepted(ipAddr, version);
}

// Every image the plan installs is on disk and matches its folder's list; logs the first
// one that does not.
bool imagesPresent(const std::string& ipAddr, const UpgradePlan& plan)
{
    for (const PlanStep& step : plan.steps) {
        if (step.kind != PlanStep::Kind::Pass)
            continue;
        if (!imagePresent(step.version)) {
            utils::logError(ipAddr, "Firmware image not found: " +
                                        firmwareImagePath(step.version).string());
            return false;
        }
        if (!imageAccepted(ipAddr, step.version))
            return false;
    }
    return true;
}

// What the job knows of the PDU while it works on it.
struct Job
{
    ostrelInterface& pdu;
    long long chainCount = 0;
    std::string current; // the release the chain is taken to run, for the messages
};

int runPass(Job& job, const PlanStep& step)
{
    const std::string& ip = job.pdu.ipAddr;
    const std::string& version = step.version;
    if (step.role == PassRole::Intermediate) {
        utils::logUpdate(ip, "Starting Upgrade to " + version);
    } else if (step.role == PassRole::PreUpgrade) {
        utils::logUpdate(ip, "Starting pre-upgrade to " + version);
        // Recorded before the installation, so that a run that ends before the reformat
        // leaves it for the next one.
        if (!recordPendingReformat(ip))
            return -1;
    } else {
        utils::logUpdate(ip, "Upgrading PDU from " + job.current + " to " + version);
    }
    PassState pass;
    pass.chainCount = job.chainCount;
    const int status = upgradeWithRetry(job.pdu, version, &pass);
    job.chainCount = pass.chainCount.value_or(job.chainCount);
    (void)job.pdu.json.invalidateSession();
    if (status != 0) {
        utils::logUpdate(ip, fmt::format("Upgrading PDU Failed. Status: {}", status));
        return status;
    }
    job.current = version;
    if (step.role == PassRole::Intermediate)
        utils::logUpdate(ip, "Upgrading to " + version + " PDU Complete.");
    else if (step.role == PassRole::PreUpgrade)
        utils::logUpdate(ip, "Pre-Upgrade to " + version + " Complete.");
    else
        utils::logUpdate(ip, "Upgrading PDU Complete.");
    return 0;
}

int runReformat(Job& job)
{
    ostrelInterface& pdu = job.pdu;
    utils::logUpdate(pdu.ipAddr, "Updating the file system");
    const int status = cleanFilesystem(pdu);
    (void)pdu.json.invalidateSession();
    if (status != 0)
        utils::logError(pdu.ipAddr, "Failed to clean file system");
    return status;
}

// The release of every member of the chain, read once it has settled; absent after logging
// why not. Sets the job's chain count and current release.
std::optional<ChainReleases> readChain(Job& job)
{
    const std::string& ip = job.pdu.ipAddr;
    const Result<std::string> first = job.pdu.json.getFirmwareVersion(1);
    if (first.status != 0) {
        utils::logError(ip, "Failed to get firmware version");
        return std::nullopt;
    }
    Result<long long> count = job.pdu.json.getPduCount();
    if (count.status == 0)
        count = settledCount(job.pdu, count.value);
    if (count.status != 0 || count.value < 1) {
        utils::logError(ip, "Failed to get PDU count");
        return std::nullopt;
    }
    job.chainCount = count.value;
    ChainReleases chain;
    for (int pduNum = 1; pduNum <= count.value; ++pduNum) {
        const Result<std::string> read =
            pduNum == 1 ? first : job.pdu.json.getFirmwareVersion(pduNum);
        if (read.status != 0) {
            utils::logError(ip, "Failed to get firmware version");
            return std::nullopt;
        }
        const auto release = ReleaseVersion::parse(read.value);
        if (!release) {
            utils::logError(ip, fmt::format("Cannot compare the firmware version {} of PDU {} "
                                            "with a release number",
                                            read.value, pduNum));
            return std::nullopt;
        }
        if (chain.running.empty() || *release < oldestRelease(chain.running))
            job.current = read.value;
        chain.running.push_back(*release);
    }
    return chain;
}

// The first step of the plan: the decision, or absent after logging why there is none.
std::optional<UpgradePlan> decide(Job& job, const std::string& reqversion, bool allow_downgrade)
{
    const std::string& ip = job.pdu.ipAddr;
    std::optional<ChainReleases> chain = readChain(job);
    if (!chain)
        return std::nullopt;
    const std::optional<bool> pending = reformatPending(ip);
    if (!pending)
        return std::nullopt;
    chain->reformatPending = *pending;
    const auto desired = ReleaseVersion::parse(reqversion);
    if (!desired) {
        utils::logError(ip, "Cannot compare the PDU firmware version " + job.current +
                                " with the requested version " + reqversion);
        return std::nullopt;
    }
    UpgradePlan plan = planUpgrade(*chain, *desired, reqversion, allow_downgrade);
    if (plan.decision == UpgradePlan::Decision::RefusedDowngrade) {
        utils::logUpdate(
            ip, fmt::format("ERROR: The current PDU Firmware Version ({}) is newer than the "
                            "requested upgrade version ({}). Please contact Quorvex Systems "
                            "Technical Support for important information on how to downgrade a "
                            "PDU.",
                            newestRelease(chain->running).normalised(), desired->normalised()));
        return std::nullopt;
    }
    if (*pending && plan.decision == UpgradePlan::Decision::Upgrade &&
        plan.steps.front().kind == PlanStep::Kind::Reformat)
        utils::logUpdate(ip, "A file-system reformat is still pending from an earlier upgrade");
    return plan;
}

} // namespace

int upgradePDU(ostrelInterface& ostrelpdu, const std::string& reqversion, bool allow_downgrade)
{
    utils::logDebug(ostrelpdu.ipAddr, "Starting Upgrade");
    Job job{ostrelpdu, 0, ""};
    const auto plan = decide(job, reqversion, allow_downgrade);
    if (!plan)
        return -1;
    if (plan->decision == UpgradePlan::Decision::NotNecessary) {
        utils::logUpdate(ostrelpdu.ipAddr, "Upgrade is not necessary.");
        return 0;
    }
    if (!imagesPresent(ostrelpdu.ipAddr, *plan))
        return -1;
    for (const PlanStep& step : plan->steps) {
        const int status =
            step.kind == PlanStep::Kind::Reformat ? runReformat(job) : runPass(job, step);
        if (status != 0)
            return status;
    }
    // Every plan with a reformat ends with the installation that completes it.
    const bool reformatted =
        std::any_of(plan->steps.begin(), plan->steps.end(),
                    [](const PlanStep& step) { return step.kind == PlanStep::Kind::Reformat; });
    return reformatted && !clearPendingReformat(ostrelpdu.ipAddr) ? -1 : 0;
}

int cleanFilesystem(ostrelInterface& ostrelpdu)
{
    if (ostrelpdu.ssh.fixfilesys() != 0) {
        utils::logError(ostrelpdu.ipAddr, "cleanFilesystem: Failed to fix the filesystem");
        return -1;
    }
    // The reformatted PDU may come back with new SSH and TLS keys.
    trust::acceptNextChange(ostrelpdu.ipAddr, "file-system reformat");
    // The reformat reboots the PDU; the next pass must not start before it is back.
    awaitReboot(ostrelpdu);
    utils::logDebug(ostrelpdu.ipAddr, "Updating the file system finished");
    return 0;
}

} // namespace upgrade

namespace {

// Puts the web API back, attempt after attempt for MAX_FW_GET_REBOOT_TIME.
bool restoreWithRetry(ostrelInterface& pdu, const currentState& state)
{
    const auto deadline = timing::deadlineIn(MAX_FW_GET_REBOOT_TIME);
    while (true) {
        int status = -1;
        try {
            status = restoreInterface(pdu, state, false, false);
        } catch (const std::exception& e) {
            utils::logDebug(pdu.ipAddr,
                            "initAndUpgrade: restoreInterface() error\n" + exceptionTrace(e));
        }
        if (status == 0)
            return true;
        utils::logError(pdu.ipAddr, "initAndUpgrade: attempt to restoreInterface() failed. Retry.");
        if (timing::Clock::now() >= deadline)
            return false;
    }
}

} // namespace

int initAndUpgrade(const std::string& ipAddr, const std::string& username,
                   const std::string& password, const std::string& version, bool allow_downgrade)
{
    utils::logDebug(ipAddr, "Starting Upgrade");
    // The key changes that the installations and reformats allow end with this job.
    const trust::JobTrustScope trustScope(ipAddr);
    if (!upgrade::requestUsable(ipAddr, version))
        return -1;
    utils::logDebug(ipAddr, "Creating PDU interfaces");
    ostrelInterface pdu(ipAddr, username, password);
    utils::logDebug(ipAddr, "Setting up PDU interface");
    const auto [enabled, state] = enableInterface(pdu, false, false, false);
    if (enabled != 0) {
        utils::logError(ipAddr, "initAndUpgrade: enableInterface() failed");
        return -1;
    }
    const int result = upgrade::upgradePDU(pdu, version, allow_downgrade);
    if (result != 0)
        utils::logError(ipAddr, "initAndUpgrade: upgradePDU() failed");
    if (!restoreWithRetry(pdu, state)) {
        utils::logError(ipAddr, "initAndUpgrade: restoreInterface() failed");
        return -1;
    }
    return result;
}

} // namespace ostrel
