// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/preflight/preflightPlan.h"

#include "ostrel/upgrade/upgradePlan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace ostrel::preflight {

namespace {

using upgrade::PassRole;
using upgrade::PlanStep;
using upgrade::ReleaseVersion;
using upgrade::UpgradePlan;

// Every reboot of a job is followed by its fixed pause before the PDU is asked again.
const long long kPausePerReboot = upgrade::REBOOT_DELAY.count();

// A failed plan keeps the zero defaults for reboots and pause. The class is Other unless the
// caller passes a more exact one, as for a missing image.
Plan failed(std::string why, record::FailureClass kind = record::FailureClass::Other)
{
    return {.planned = false, .text = std::move(why), .failureClass = kind};
}

bool hasRole(const UpgradePlan& plan, PassRole role)
{
    return std::any_of(plan.steps.begin(), plan.steps.end(), [role](const PlanStep& step) {
        return step.kind == PlanStep::Kind::Pass && step.role == role;
    });
}

// Needs a plan with at least one step, since it reads the front one. The Intermediate role is
// tested first, so it decides the text when a PreUpgrade pass is present too. A Reformat in front
// and neither role gives "the pending reformat, then direct".
std::string upgradePath(const UpgradePlan& plan)
{
    const bool pendingFirst = plan.steps.front().kind == PlanStep::Kind::Reformat;
    std::string path;
    if (hasRole(plan, PassRole::Intermediate))
        path = std::string("through ") + upgrade::UPGRADE_FW + " and the reformat";
    else if (hasRole(plan, PassRole::PreUpgrade))
        path = "pre-upgrade and the reformat";
    else
        path = "direct";
    return pendingFirst ? "the pending reformat, then " + path : path;
}

// The chain's releases, or why they cannot be compared.
std::optional<std::vector<ReleaseVersion>> releasesOf(const PduFindings& found, std::string& why)
{
    std::vector<ReleaseVersion> releases;
    for (std::size_t i = 0; i < found.chainFirmware.size(); ++i) {
        // One release that does not parse ends the whole comparison, because a list without it
        // would describe a shorter chain. The index starts at 0 and PDUs at 1, so a bad second
        // entry is reported as PDU 2.
        const auto release = ReleaseVersion::parse(found.chainFirmware[i]);
        if (!release) {
            why = fmt::format("the firmware {} of PDU {} is not a release number",
                              found.chainFirmware[i], i + 1);
            return std::nullopt;
        }
        releases.push_back(*release);
    }
    if (releases.empty())
        why = "the firmware versions could not be read";
    return releases.empty() ? std::nullopt : std::optional(releases);
}

// Parses both sides, lets planUpgrade decide, then checks that the images are there before
// counting reboots. The checks run in that order, so a bad version number is reported ahead of a
// missing image.
Plan upgradePlanFor(const PduFindings& found, const Request& request, const LocalFiles& files)
{
    const auto requested = ReleaseVersion::parse(request.version);
    if (!requested)
        return failed("the requested firmware version " + request.version +
                      " is not a release number");
    std::string why;
    const auto releases = releasesOf(found, why);
    if (!releases)
        return failed(why);
    upgrade::ChainReleases chain{*releases, files.reformatPending(found.address)};
    const UpgradePlan plan =
        upgrade::planUpgrade(chain, *requested, request.version, request.allowDowngrade);
    // Here and for a refused downgrade the outcome is known, so the PDU counts as planned, with no
    // reboots and no pause.
    if (plan.decision == UpgradePlan::Decision::NotNecessary)
        return {.planned = true, .text = "not necessary"};
    if (plan.decision == UpgradePlan::Decision::RefusedDowngrade)
        return {.planned = true, .text = "downgrade refused"};
    // Looks for images of Pass steps alone; a Reformat step is not checked. The first missing
    // image makes the PDU unplanned.
    for (const PlanStep& step : plan.steps)
        if (step.kind == PlanStep::Kind::Pass && !files.imagePresent(step.version))
            return failed("no firmware image for " + step.version + " in pduReleases",
                          record::FailureClass::ImageRejected);
    // Each step counts as one reboot, a Reformat included: a plan of three steps gives 3 reboots
    // and three times the fixed pause.
    const int reboots = static_cast<int>(plan.steps.size());
    return {.planned = true,
            .text = upgradePath(plan),
            .reboots = reboots,
            .pauseSeconds = reboots * kPausePerReboot};
}

Plan putconfPlanFor()
{
    return {.planned = true,
            .text = "upload conf.ini and load it",
            .reboots = 1,
            .pauseSeconds = kPausePerReboot};
}

// The name configuration reboots the PDU twice when it must switch outlet control on
// (it takes effect at a reboot) and back off, each reboot followed by its pause, and
// pauses after each outlet it switches.
constexpr long long kNamesRebootPause = 30;
constexpr long long kOutletChangePause = 1;

// Outlet control found off costs 2 reboots; on or unknown costs none here. Changes are told apart
// by the ending of their text, so " state" must stay in step with what the probe writes. With
// control off and 5 state changes the pause is 2 * 30 + 5 * 1 = 65 seconds.
Plan namesPlanFor(const PduFindings& found)
{
    const int reboots = found.outletControl == false ? 2 : 0;
    const auto switched = std::count_if(found.changes.begin(), found.changes.end(),
                                        [](const Change& c) { return c.what.ends_with(" state"); });
    // Without an SNMP read the list of changes is empty because nothing was compared, so this case
    // must come before "nothing would change".
    std::string text = !found.snmpReadable     ? "changes not read (would need to switch on SNMP)"
                       : found.changes.empty() ? "nothing would change"
                                               : fmt::format("{} changes", found.changes.size());
    if (!found.outletControl)
        text += " (2 reboots more if outlet control is off)";
    return {.planned = true,
            .text = text,
            .reboots = reboots,
            .pauseSeconds = reboots * kNamesRebootPause + switched * kOutletChangePause};
}

Plan workbookPlanFor(const PduFindings& found)
{
    return {.planned = true,
            .text = fmt::format("writes {} section{} (values not compared)", found.workbookSections,
                                found.workbookSections == 1 ? "" : "s")};
}

} // namespace

// An error from the probe wins over any plan and keeps its class. LbtConf leaves the switch to
// reach the return at the end.
Plan planFor(const PduFindings& found, const Request& request, const LocalFiles& files)
{
    if (found.error)
        return failed(*found.error, found.errorClass);
    switch (request.operation) {
    case Request::Operation::Upgrade:
        return upgradePlanFor(found, request, files);
    case Request::Operation::PutConf:
        return putconfPlanFor();
    case Request::Operation::NameCfg:
        return namesPlanFor(found);
    case Request::Operation::LbtConf:
        break;
    }
    return workbookPlanFor(found);
}

// Splits at CR LF into the command's echo, the status word, the data lines and the prompt. An
// echo, "SUCCESS", one data line and a prompt make four lines, which give that status and one data
// line.
std::optional<CliAnswer> splitCliAnswer(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start)); // the prompt line, dropped below
    // Echo, status and prompt are the least an answer can have; with exactly three lines the data
    // is empty.
    if (lines.size() < 3)
        return std::nullopt;
    return CliAnswer{lines[1], {lines.begin() + 2, lines.end() - 1}};
}

std::vector<std::string> chainReleases(const CliAnswer& answer)
{
    std::vector<std::string> releases;
    for (const std::string& line : answer.data) {
        // The expected number comes from the releases taken so far, so a gap, a repeat or a stray
        // line fails the match. "PDU 1: " with nothing after it fails too, and the releases
        // already read are dropped with it.
        const std::string head = fmt::format("PDU {}: ", releases.size() + 1);
        if (line.rfind(head, 0) != 0 || line.size() == head.size())
            return {};
        releases.push_back(line.substr(head.size()));
    }
    return releases;
}

} // namespace ostrel::preflight
