// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The firmware upgrade job: set-up, the plan of passes, the reformat and the restore.

#include "ostrel/upgrade/initAndUpgrade.h"

#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/upgradePlan.h"
#include "ostrel/upgrade/upgradeSteps.h"

#include <fmt/format.h>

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

// The job's own checks before it touches the PDU: a release number whose image is on disk.
bool requestUsable(const std::string& ipAddr, const std::string& version)
{
    if (!ReleaseVersion::parse(version)) {
        utils::logError(ipAddr, "initAndUpgrade: the requested firmware version \"" + version +
                                    "\" is not a release number such as 3.2.0");
        return false;
    }
    if (!imagePresent(version)) {
        utils::logError(ipAddr, "initAndUpgrade: firmware image not found: " +
                                    firmwareImagePath(version).string());
        return false;
    }
    return true;
}

// Every image the plan installs is on disk; logs the first one missing.
bool imagesPresent(const std::string& ipAddr, const UpgradePlan& plan)
{
    for (const PlanStep& step : plan.steps) {
        if (step.kind == PlanStep::Kind::Pass && !imagePresent(step.version)) {
            utils::logError(ipAddr, "Firmware image not found: " +
                                        firmwareImagePath(step.version).string());
            return false;
        }
    }
    return true;
}

// A pass that ended in 0 must have left every PDU of the chain on the release: a PDU that
// rebooted into its old firmware did not upgrade.
bool reachedEverywhere(const std::string& ipAddr, const PassReport& report,
                       const std::string& version)
{
    for (std::size_t i = 0; i < report.finalVersions.size(); ++i) {
        const auto& found = report.finalVersions[i];
        if (!found || !sameRelease(*found, version)) {
            utils::logError(ipAddr,
                            fmt::format("PDU {} runs {} instead of {} after the upgrade", i + 1,
                                        found.value_or("an unknown version"), version));
            return false;
        }
    }
    return true;
}

int runPass(ostrelInterface& pdu, const PlanStep& step, std::string& current)
{
    const std::string& ip = pdu.ipAddr;
    const std::string& version = step.version;
    if (step.role == PassRole::Intermediate)
        utils::logUpdate(ip, "Starting Upgrade to " + version);
    else if (step.role == PassRole::PreUpgrade)
        utils::logUpdate(ip, "Starting pre-upgrade to " + version);
    else
        utils::logUpdate(ip, "Upgrading PDU from " + current + " to " + version);
    PassReport report;
    int status = upgradeWithRetry(pdu, version, &report);
    if (status == 0 && !reachedEverywhere(ip, report, version))
        status = -1;
    (void)pdu.json.invalidateSession();
    if (status != 0) {
        utils::logUpdate(ip, fmt::format("Upgrading PDU Failed. Status: {}", status));
        return status;
    }
    current = version;
    if (step.role == PassRole::Intermediate)
        utils::logUpdate(ip, "Upgrading to " + version + " PDU Complete.");
    else if (step.role == PassRole::PreUpgrade)
        utils::logUpdate(ip, "Pre-Upgrade to " + version + " Complete.");
    else
        utils::logUpdate(ip, "Upgrading PDU Complete.");
    return 0;
}

int runReformat(ostrelInterface& pdu)
{
    utils::logUpdate(pdu.ipAddr, "Updating the file system");
    const int status = cleanFilesystem(pdu);
    (void)pdu.json.invalidateSession();
    if (status != 0)
        utils::logError(pdu.ipAddr, "Failed to clean file system");
    return status;
}

// The first step of the plan: the decision, or absent after logging why there is none.
std::optional<UpgradePlan> decide(ostrelInterface& pdu, const std::string& reqversion,
                                  bool allow_downgrade, std::string& current)
{
    const std::string& ip = pdu.ipAddr;
    const Result<std::string> running = pdu.json.getFirmwareVersion(1);
    if (running.status != 0) {
        utils::logError(ip, "Failed to get firmware version");
        return std::nullopt;
    }
    current = running.value;
    const auto initial = ReleaseVersion::parse(current);
    const auto desired = ReleaseVersion::parse(reqversion);
    if (!initial || !desired) {
        utils::logError(ip, "Cannot compare the PDU firmware version " + current +
                                " with the requested version " + reqversion);
        return std::nullopt;
    }
    UpgradePlan plan = planUpgrade(*initial, *desired, reqversion, allow_downgrade);
    if (plan.decision == UpgradePlan::Decision::RefusedDowngrade) {
        utils::logUpdate(
            ip, fmt::format("ERROR: The current PDU Firmware Version ({}) is newer than the "
                            "requested upgrade version ({}). Please contact Quorvex Systems "
                            "Technical Support for important information on how to downgrade a "
                            "PDU.",
                            initial->normalised(), desired->normalised()));
        return std::nullopt;
    }
    return plan;
}

} // namespace

int upgradePDU(ostrelInterface& ostrelpdu, const std::string& reqversion, bool allow_downgrade)
{
    utils::logDebug(ostrelpdu.ipAddr, "Starting Upgrade");
    std::string current;
    const auto plan = decide(ostrelpdu, reqversion, allow_downgrade, current);
    if (!plan)
        return -1;
    if (plan->decision == UpgradePlan::Decision::NotNecessary) {
        utils::logUpdate(ostrelpdu.ipAddr, "Upgrade is not necessary.");
        return 0;
    }
    if (!imagesPresent(ostrelpdu.ipAddr, *plan))
        return -1;
    for (const PlanStep& step : plan->steps) {
        const int status = step.kind == PlanStep::Kind::Reformat
                               ? runReformat(ostrelpdu)
                               : runPass(ostrelpdu, step, current);
        if (status != 0)
            return status;
    }
    return 0;
}

int upgradeWithRetry(ostrelInterface& ostrelpdu, const std::string& reqversion, PassReport* report)
{
    int status = -1;
    for (int attempt = 0; attempt <= MAX_UPGRADE_RETRY; ++attempt) {
        if (attempt > 0)
            utils::logDebug(ostrelpdu.ipAddr,
                            fmt::format("Firmware Upgrade error:{}. Retry {} of {}", status,
                                        attempt, MAX_UPGRADE_RETRY));
        try {
            status = upgradeWork(ostrelpdu, reqversion, report);
        } catch (const std::exception& e) {
            status = -3;
            utils::logError(ostrelpdu.ipAddr,
                            "upgradeWithRetry: upgradeStatus exception\n" + exceptionTrace(e));
        }
        if (status == 0)
            break;
    }
    return status;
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
