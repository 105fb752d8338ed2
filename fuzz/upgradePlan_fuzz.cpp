// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Release texts and the upgrade plan. The first record is the requested release, the
// others are what the chain's members report; the first byte holds the pending-reformat
// and allow-downgrade switches. A release reads back from its normal form as itself, the
// order is a consistent total order, and every plan ends with the requested release and
// never goes below a member's release unless downgrades are allowed. The pending-reformat
// record's text goes through the same round trip.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/upgrade/pendingReformat.h"
#include "ostrel/upgrade/upgradePlan.h"

#include <algorithm>

namespace ostrel::fuzz {

namespace {

using namespace upgrade;

void checkRelease(const std::string& text, const ReleaseVersion& version)
{
    const std::string normal = version.normalised();
    const auto again = ReleaseVersion::parse(normal);
    require(again && *again == version && again->normalised() == normal,
            "a release does not read back from its normal form");
    require(sameRelease(text, normal) && sameRelease(normal, text),
            "a release is not the same release as its normal form");
}

void checkOrder(const ReleaseVersion& a, const ReleaseVersion& b)
{
    const auto forward = a <=> b;
    const auto backward = b <=> a;
    require((forward == 0) == (backward == 0) && (forward < 0) == (backward > 0),
            "the release order is not antisymmetric");
    require((forward == 0) == sameRelease(a.normalised(), b.normalised()),
            "the order and sameRelease disagree");
}

void checkPlan(const ChainReleases& chain, const ReleaseVersion& requested,
               const std::string& requestedText, bool allowDowngrade)
{
    const UpgradePlan plan = planUpgrade(chain, requested, requestedText, allowDowngrade);
    const ReleaseVersion& newest = newestRelease(chain.running);
    const ReleaseVersion& oldest = oldestRelease(chain.running);
    using Decision = UpgradePlan::Decision;
    if (plan.decision == Decision::NotNecessary) {
        require(oldest == requested && newest == requested,
                "a plan of nothing for a chain not at the requested release");
        return;
    }
    if (plan.decision == Decision::RefusedDowngrade) {
        require(!allowDowngrade && requested < newest, "a refusal without a downgrade");
        return;
    }
    require(allowDowngrade || !(requested < newest), "a downgrade planned without permission");
    require(!plan.steps.empty(), "an upgrade without steps");
    const PlanStep& last = plan.steps.back();
    require(last.kind == PlanStep::Kind::Pass && last.role == PassRole::Final &&
                last.version == requestedText,
            "a plan that does not end with the requested release");
    for (std::size_t i = 0; i < plan.steps.size(); ++i)
        if (plan.steps[i].kind == PlanStep::Kind::Reformat)
            require(i + 1 < plan.steps.size() && plan.steps[i + 1].kind == PlanStep::Kind::Pass,
                    "a reformat not followed by an installation");
}

void checkPendingRecord(std::string_view text)
{
    std::string error;
    const auto addresses = parsePendingReformats(text, error);
    if (!addresses)
        return;
    for (const auto& address : *addresses)
        require(isRecordableAddress(address), "the record holds an address it cannot keep");
    const auto again = parsePendingReformats(formatPendingReformats(*addresses), error);
    require(again && *again == *addresses, "the record does not read back as written");
}

} // namespace

int fuzzOneUpgradePlan(const std::uint8_t* data, std::size_t size)
{
    InputReader input(asText(data, size));
    const std::uint8_t switches = input.byte();
    const std::vector<std::string_view> texts = records(input.rest());
    std::vector<ReleaseVersion> versions;
    for (const auto text : texts)
        if (const auto version = ReleaseVersion::parse(text)) {
            checkRelease(std::string(text), *version);
            versions.push_back(*version);
        }
    for (std::size_t i = 0; i + 1 < versions.size(); ++i)
        checkOrder(versions[i], versions[i + 1]);
    const auto requested = ReleaseVersion::parse(texts.front());
    if (requested && versions.size() > 1) {
        ChainReleases chain{{versions.begin() + 1, versions.end()}, (switches & 1) != 0};
        checkPlan(chain, *requested, std::string(texts.front()), (switches & 2) != 0);
    }
    checkPendingRecord(input.rest());
    return 0;
}

} // namespace ostrel::fuzz
