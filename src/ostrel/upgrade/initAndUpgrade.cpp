// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The firmware upgrade job: set-up, the plan of passes, the reformat and the restore.

#include "ostrel/upgrade/initAndUpgrade.h"

#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/imageManifest.h"
#include "ostrel/upgrade/pendingReformat.h"
#include "ostrel/upgrade/renewedCertificate.h"
#include "ostrel/upgrade/upgradePlan.h"
#include "ostrel/upgrade/upgradeSteps.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace upgrade {

namespace {

using record::FailureClass;

// Logs the error that ends the job's step and notes it: `kind` with the logged line.
void failStep(const std::string& ipAddr, FailureClass kind, const std::string& line)
{
    utils::logError(ipAddr, line);
    record::noteFailure(kind, line);
}

// The same for a failed call of a device channel: the call's cause when it left one.
void failedCall(const std::string& ipAddr, const std::string& line)
{
    utils::logError(ipAddr, line);
    record::noteStepFailure(FailureClass::Other, line);
}

// Something is at the image's name; whether it is an image is imageRejection's to say.
bool imagePresent(const std::string& version)
{
    std::error_code error;
    return std::filesystem::exists(ciSearchFilename(firmwareImagePath(version)), error);
}

// The image of `version` may be uploaded as far as its folder's list tells; false after
// logging why not.
bool imageAccepted(const std::string& ipAddr, const std::string& version, bool manifestRequired)
{
    const std::optional<std::string> rejection = imageRejection(version, manifestRequired);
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
bool requestUsable(const std::string& ipAddr, const std::string& version, bool manifestRequired)
{
    if (!ReleaseVersion::parse(version)) {
        failStep(ipAddr, FailureClass::Other,
                 "initAndUpgrade: the requested firmware version \"" + version +
                     "\" is not a release number such as 3.2.0");
        return false;
    }
    return !imagePresent(version) || imageAccepted(ipAddr, version, manifestRequired);
}

// Every image the plan installs is on disk and matches its folder's list; logs the first
// one that does not.
bool imagesPresent(const std::string& ipAddr, const UpgradePlan& plan, bool manifestRequired)
{
    for (const PlanStep& step : plan.steps) {
        if (step.kind != PlanStep::Kind::Pass)
            continue;
        if (!imagePresent(step.version)) {
            failStep(ipAddr, FailureClass::ImageRejected,
                     "Firmware image not found: " + firmwareImagePath(step.version).string());
            return false;
        }
        if (!imageAccepted(ipAddr, step.version, manifestRequired))
            return false;
    }
    return true;
}

// What the job knows of the PDU while it works on it.
struct Job
{
    ostrelInterface& pdu;
    long long chainCount = 0;
    std::string current{}; // the release the chain is taken to run, for the messages
    // The file system was reformatted and the installation that completes it has not
    // succeeded yet: the PDU lacks its firmware's files, so no stop may come now.
    bool reformatOpen = false;
    // The release the plan takes each member to run now, PDU 1 first.
    std::vector<std::string> releases{};
    // The releases read after the last reboot (absent where a read failed), and the member
    // among them that the plan did not expect there: the steps end, and the job plans again.
    std::vector<std::optional<std::string>> readAfterReboot{};
    std::optional<UnexpectedRelease> unexpected{};
    // New plans made, and how many the job may make: one for each step of its first plan,
    // so that a PDU that keeps coming back on other releases does not keep the job going.
    std::size_t replans = 0;
    std::size_t maxReplans = 0;
    const bulk::JobSettings& settings;
};

// The releases of the last final reads, "" for a member whose read failed.
std::vector<std::string> releaseTexts(const std::vector<std::optional<std::string>>& versions)
{
    std::vector<std::string> texts;
    texts.reserve(versions.size());
    for (const std::optional<std::string>& version : versions)
        texts.push_back(version.value_or(""));
    return texts;
}

const char* decisionName(UpgradePlan::Decision decision)
{
    switch (decision) {
    case UpgradePlan::Decision::NotNecessary:
        return "not_necessary";
    case UpgradePlan::Decision::RefusedDowngrade:
        return "refused_downgrade";
    case UpgradePlan::Decision::Upgrade:
        break;
    }
    return "upgrade";
}

// The plan as the journal shows it: the decision and the path, a release per pass and
// "reformat" for the reformat.
void reportPlan(const UpgradePlan& plan)
{
    record::Event path = record::Event::array();
    for (const PlanStep& step : plan.steps)
        path.push_back(step.kind == PlanStep::Kind::Reformat ? "reformat" : step.version);
    record::event("plan", {{"decision", decisionName(plan.decision)}, {"path", path}});
}

// What a stop before the step would leave undone, for the stop's message.
std::string stepText(const PlanStep& step)
{
    return step.kind == PlanStep::Kind::Reformat ? std::string("the file-system reformat")
                                                 : "the upgrade to " + step.version;
}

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
        if (!recordPendingReformat(ip)) {
            record::noteFailure(FailureClass::Other,
                                std::string("Cannot record the pending reformat in ") +
                                    PENDING_REFORMAT_FILE);
            return -1;
        }
    } else {
        utils::logUpdate(ip, "Upgrading PDU from " + job.current + " to " + version);
    }
    PassState pass;
    pass.chainCount = job.chainCount;
    pass.completesReformat = job.reformatOpen;
    pass.releasesBefore = job.releases;
    pass.manifestRequired = job.settings.requireManifest;
    const int status = upgradeWithRetry(job.pdu, version, &pass);
    job.chainCount = pass.chainCount.value_or(job.chainCount);
    if (!pass.finalVersions.empty())
        record::versionsAfter(releaseTexts(pass.finalVersions));
    // The reads after the reboot logged in anew; the next step logs in for itself.
    job.pdu.json.endSession();
    job.readAfterReboot = pass.finalVersions;
    job.unexpected = pass.unexpected;
    if (status != 0) {
        utils::logUpdate(ip, fmt::format("Upgrading PDU Failed. Status: {}", status));
        return status;
    }
    job.current = version;
    job.releases.assign(static_cast<std::size_t>(job.chainCount), version);
    job.reformatOpen = false;
    if (step.role == PassRole::Intermediate)
        utils::logUpdate(ip, "Upgrading to " + version + " PDU Complete.");
    else if (step.role == PassRole::PreUpgrade)
        utils::logUpdate(ip, "Pre-Upgrade to " + version + " Complete.");
    else
        utils::logUpdate(ip, "Upgrading PDU Complete.");
    return 0;
}

// After the reformat's reboot: whether every member still runs the release the plan takes
// it to run (a member whose read fails is left to the next pass); else notes the member for
// a new plan.
bool cameBackAsPlanned(Job& job)
{
    job.readAfterReboot.clear();
    for (int pduNum = 1; pduNum <= job.chainCount; ++pduNum) {
        const Result<std::string> read = readVersionPatiently(job.pdu, pduNum);
        job.readAfterReboot.push_back(read.status == 0 ? std::optional(read.value) : std::nullopt);
    }
    job.unexpected = unexpectedRelease(job.readAfterReboot, job.releases, std::nullopt);
    if (job.unexpected)
        record::versionsAfter(releaseTexts(job.readAfterReboot));
    return !job.unexpected;
}

int runReformat(Job& job)
{
    ostrelInterface& pdu = job.pdu;
    utils::logUpdate(pdu.ipAddr, "Updating the file system");
    job.reformatOpen = true;
    const int status = cleanFilesystem(pdu);
    (void)pdu.json.invalidateSession();
    if (status != 0) {
        failedCall(pdu.ipAddr, "Failed to clean file system");
        return status;
    }
    record::step("reformat");
    return cameBackAsPlanned(job) ? 0 : -1;
}

// The release of every member of the chain; absent after logging why not. Sets the job's
// chain count and current release. A chain links its members again for a while after a
// reboot, showing only PDU 1: the count is read until it settles where an earlier run may
// have left the PDU rebooting moments ago (its reformat is pending). Every reboot of this
// job is followed by a wait for the count found here.
std::optional<ChainReleases> readChain(Job& job)
{
    const std::string& ip = job.pdu.ipAddr;
    const Result<std::string> first = job.pdu.json.getFirmwareVersion(1);
    if (first.status != 0) {
        failedCall(ip, "Failed to get firmware version");
        return std::nullopt;
    }
    Result<long long> count = job.pdu.json.getPduCount();
    if (count.status == 0 && reformatPending(ip).value_or(false))
        count = settledCount(job.pdu, count.value);
    if (count.status != 0 || count.value < 1) {
        failedCall(ip, "Failed to get PDU count");
        return std::nullopt;
    }
    job.chainCount = count.value;
    ChainReleases chain;
    std::vector<std::string> found;
    for (int pduNum = 1; pduNum <= count.value; ++pduNum) {
        const Result<std::string> read =
            pduNum == 1 ? first : job.pdu.json.getFirmwareVersion(pduNum);
        if (read.status != 0) {
            failedCall(ip, "Failed to get firmware version");
            return std::nullopt;
        }
        found.push_back(read.value);
        const auto release = ReleaseVersion::parse(read.value);
        if (!release) {
            record::versionsBefore(found);
            failStep(ip, FailureClass::Other,
                     fmt::format("Cannot compare the firmware version {} of PDU {} with a release "
                                 "number",
                                 read.value, pduNum));
            return std::nullopt;
        }
        if (chain.running.empty() || *release < oldestRelease(chain.running))
            job.current = read.value;
        chain.running.push_back(*release);
    }
    record::versionsBefore(found);
    job.releases = found;
    return chain;
}

// The plan for the chain's releases and the pending-reformat record, journaled; absent
// after logging why there is none (a refused downgrade among the reasons).
std::optional<UpgradePlan> planFor(Job& job, ChainReleases chain, const std::string& reqversion,
                                   bool allow_downgrade)
{
    const std::string& ip = job.pdu.ipAddr;
    const std::optional<bool> pending = reformatPending(ip);
    if (!pending) {
        record::noteFailure(FailureClass::Other,
                            std::string("Cannot read the pending reformats of ") +
                                PENDING_REFORMAT_FILE);
        return std::nullopt;
    }
    chain.reformatPending = *pending;
    const auto desired = ReleaseVersion::parse(reqversion);
    if (!desired) {
        failStep(ip, FailureClass::Other,
                 "Cannot compare the PDU firmware version " + job.current +
                     " with the requested version " + reqversion);
        return std::nullopt;
    }
    UpgradePlan plan = planUpgrade(chain, *desired, reqversion, allow_downgrade);
    reportPlan(plan);
    if (plan.decision == UpgradePlan::Decision::RefusedDowngrade) {
        const std::string line = fmt::format(
            "ERROR: The current PDU Firmware Version ({}) is newer than the requested upgrade "
            "version ({}). Please contact Quorvex Systems Technical Support for important "
            "information on how to downgrade a PDU.",
            newestRelease(chain.running).normalised(), desired->normalised());
        utils::logUpdate(ip, line);
        record::noteFailure(FailureClass::Other, line);
        return std::nullopt;
    }
    return plan;
}

// The first step of the plan: the decision, or absent after logging why there is none.
std::optional<UpgradePlan> decide(Job& job, const std::string& reqversion, bool allow_downgrade)
{
    std::optional<ChainReleases> chain = readChain(job);
    if (!chain)
        return std::nullopt;
    std::optional<UpgradePlan> plan = planFor(job, *chain, reqversion, allow_downgrade);
    if (plan && plan->decision == UpgradePlan::Decision::Upgrade &&
        plan->steps.front().kind == PlanStep::Kind::Reformat)
        utils::logUpdate(job.pdu.ipAddr,
                         "A file-system reformat is still pending from an earlier upgrade");
    return plan;
}

// A member came back on a release the plan did not expect: the plan again, from the
// releases read after that reboot; absent after logging why there is none, also once the
// job has used up its new plans.
std::optional<UpgradePlan> replan(Job& job, const std::string& reqversion, bool allow_downgrade)
{
    const std::string& ip = job.pdu.ipAddr;
    const UnexpectedRelease came = *job.unexpected;
    job.unexpected.reset();
    if (job.replans == job.maxReplans) {
        failStep(ip, FailureClass::VersionNotReached,
                 fmt::format("PDU {} came back running {}; giving up after planning again {}",
                             came.pdu, came.release,
                             job.replans == 1 ? std::string("once")
                                              : fmt::format("{} times", job.replans)));
        return std::nullopt;
    }
    ++job.replans;
    utils::logUpdate(
        ip, fmt::format("PDU {} came back running {}; planning again", came.pdu, came.release));
    ChainReleases chain;
    for (std::size_t i = 0; i < job.readAfterReboot.size(); ++i) {
        const std::optional<std::string>& text = job.readAfterReboot[i];
        const auto release = text ? ReleaseVersion::parse(*text) : std::nullopt;
        if (!release) {
            failStep(ip, FailureClass::Other,
                     fmt::format("Cannot plan again: the firmware version of PDU {} is {}", i + 1,
                                 text ? "not a release number: " + *text : "unknown"));
            return std::nullopt;
        }
        if (chain.running.empty() || *release < oldestRelease(chain.running))
            job.current = *text;
        chain.running.push_back(*release);
    }
    job.releases = releaseTexts(job.readAfterReboot);
    return planFor(job, chain, reqversion, allow_downgrade);
}

// Every step in order, each after a safe point. 0, or the status of the step that failed.
int runSteps(Job& job, const UpgradePlan& plan)
{
    for (const PlanStep& step : plan.steps) {
        // A reformat and the installation after it are one unit: a stop comes before the
        // reformat or after that installation, never between them.
        if (!job.reformatOpen && record::stopHere(job.pdu.ipAddr, stepText(step)))
            return -1;
        const int status =
            step.kind == PlanStep::Kind::Reformat ? runReformat(job) : runPass(job, step);
        if (status != 0)
            return status;
    }
    return 0;
}

// After the last step: a plan with a reformat ends with the installation that completes
// it, so no reformat is pending any more. 0, or -1 when the record cannot say so.
int closeReformat(const std::string& ipAddr, const UpgradePlan& plan)
{
    const bool reformatted =
        std::any_of(plan.steps.begin(), plan.steps.end(),
                    [](const PlanStep& step) { return step.kind == PlanStep::Kind::Reformat; });
    if (reformatted && !clearPendingReformat(ipAddr)) {
        record::noteFailure(FailureClass::Other,
                            std::string("Cannot clear the pending reformat in ") +
                                PENDING_REFORMAT_FILE);
        return -1;
    }
    return 0;
}

} // namespace

int upgradePDU(ostrelInterface& ostrelpdu, const std::string& reqversion, bool allow_downgrade,
               const bulk::JobSettings& settings)
{
    utils::logDebug(ostrelpdu.ipAddr, "Starting Upgrade");
    if (record::stopHere(ostrelpdu.ipAddr, "reading the firmware versions"))
        return -1;
    Job job{.pdu = ostrelpdu, .settings = settings};
    auto plan = decide(job, reqversion, allow_downgrade);
    if (!plan)
        return -1;
    job.maxReplans = plan->steps.size();
    while (true) {
        if (plan->decision == UpgradePlan::Decision::NotNecessary) {
            // After a new plan the last pass has recorded what it read.
            const record::JobRecord* recorded = record::current();
            if (recorded && job.replans == 0)
                record::versionsAfter(recorded->versionsBefore());
            utils::logUpdate(ostrelpdu.ipAddr, "Upgrade is not necessary.");
            return 0;
        }
        if (!imagesPresent(ostrelpdu.ipAddr, *plan, settings.requireManifest))
            return -1;
        const int status = runSteps(job, *plan);
        if (!job.unexpected)
            return status != 0 ? status : closeReformat(ostrelpdu.ipAddr, *plan);
        plan = replan(job, reqversion, allow_downgrade);
        if (!plan)
            return -1;
    }
}

int cleanFilesystem(ostrelInterface& ostrelpdu)
{
    const trust::ChangeWindow reconnects(ostrelpdu.ipAddr);
    if (ostrelpdu.ssh.fixfilesys() != 0) {
        utils::logError(ostrelpdu.ipAddr, "cleanFilesystem: Failed to fix the filesystem");
        return -1;
    }
    // The reformat reboots the PDU; the next pass must not start before it is back.
    awaitReboot(ostrelpdu, "file-system reformat");
    recordRenewedCertificate(ostrelpdu);
    utils::logDebug(ostrelpdu.ipAddr, "Updating the file system finished");
    return 0;
}

} // namespace upgrade

namespace {

// After the operator's stop the restore gets this long instead: the run is ending.
constexpr std::chrono::seconds kStoppedRestoreTime{60};

// Puts the web API back, attempt after attempt for MAX_FW_GET_REBOOT_TIME.
bool restoreWithRetry(ostrelInterface& pdu, const currentState& state)
{
    const auto deadline = timing::deadlineIn(record::safeStopRequested() ? kStoppedRestoreTime
                                                                         : MAX_FW_GET_REBOOT_TIME);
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

// The restore of the job, noted for the record: whether the web API is as it was found
// (only when the job switched it on).
bool restoreAfterUpgrade(ostrelInterface& pdu, const currentState& state)
{
    // The session of the enabling and the job's reads ends before the restore opens its own.
    pdu.json.endSession();
    const bool restored = restoreWithRetry(pdu, state);
    if (!restored) {
        const std::string line = "initAndUpgrade: restoreInterface() failed";
        utils::logError(pdu.ipAddr, line);
        record::noteFailure(record::FailureClass::RestoreFailed, line);
    }
    if (!state.restfulEnabled)
        record::restored(restored);
    return restored;
}

} // namespace

int initAndUpgrade(const std::string& ipAddr, const std::string& username,
                   const std::string& password, const std::string& version, bool allow_downgrade,
                   const bulk::JobSettings& settings)
{
    utils::logDebug(ipAddr, "Starting Upgrade");
    record::clearCause(); // a cause left by the worker thread's last job is not this one's
    // No key change that an installation or reformat allows outlives this job.
    const trust::JobTrustScope trustScope(ipAddr);
    if (!upgrade::requestUsable(ipAddr, version, settings.requireManifest))
        return -1;
    utils::logDebug(ipAddr, "Creating PDU interfaces");
    ostrelInterface pdu(ipAddr, username, password, std::nullopt, std::nullopt, settings.channels);
    utils::logDebug(ipAddr, "Setting up PDU interface");
    auto [enabled, state] = enableInterface(pdu, false, false, false);
    if (enabled != 0) {
        utils::logError(ipAddr, "initAndUpgrade: enableInterface() failed");
        record::noteFailure(record::FailureClass::Other,
                            "initAndUpgrade: enableInterface() failed");
        return -1;
    }
    reportFoundState(ipAddr, state);
    int result = -1;
    try {
        result = upgrade::upgradePDU(pdu, version, allow_downgrade, settings);
    } catch (...) {
        // The error reaches the bulk runner, but only once the PDU is put back.
        record::noteStepFailure(record::FailureClass::Other, "initAndUpgrade: upgradePDU() failed");
        restoreAfterUpgrade(pdu, state);
        throw;
    }
    if (result != 0)
        utils::logError(ipAddr, "initAndUpgrade: upgradePDU() failed");
    if (!restoreAfterUpgrade(pdu, state))
        return -1;
    return result;
}

} // namespace ostrel
