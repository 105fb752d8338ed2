// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/upgradePlan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

namespace ostrel::upgrade {

namespace {

// Parses dotted release numbers, orders them and turns the releases found on a chain into an
// ordered list of steps. Decisions are made on parsed versions, while the steps carry release
// texts. The only shared state is the two fixed releases, parsed on first use and constant
// afterwards.
std::optional<unsigned long long> parseNumber(std::string_view group)
{
    if (group.empty() ||
        !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value);
    // A group too large for unsigned long long is reported as out of range, so the whole text
    // fails to parse instead of wrapping to a small number.
    if (error != std::errc() || end != group.data() + group.size())
        return std::nullopt;
    return value;
}

// The two fixed releases are well-formed; parse them once.
const ReleaseVersion& upgradeFw()
{
    // Dereferenced without a check, so the constant must stay parseable.
    static const ReleaseVersion version = *ReleaseVersion::parse(UPGRADE_FW);
    return version;
}

const ReleaseVersion& filesystemFw()
{
    static const ReleaseVersion version = *ReleaseVersion::parse(FILESYSTEM_FW);
    return version;
}

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text)
{
    ReleaseVersion version;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a further dot the rest of the text is the last group. A trailing dot, as in
        // "3.1.", leaves an empty group for the next round, which is refused.
        const auto number = parseNumber(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        version.m_numbers.push_back(*number);
        if (dot == std::string_view::npos)
            return version;
        text.remove_prefix(dot + 1);
    }
}

std::string ReleaseVersion::normalised() const
{
    return fmt::format("{}", fmt::join(m_numbers, "."));
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const
{
    // Comparing 3.1 with 3.1.1 pads the shorter to 3.1.0 and finds it older; 3.10 is newer than
    // 3.9.
    const std::size_t length = std::max(m_numbers.size(), other.m_numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto mine = i < m_numbers.size() ? m_numbers[i] : 0;
        const auto theirs = i < other.m_numbers.size() ? other.m_numbers[i] : 0;
        if (mine != theirs)
            return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

const ReleaseVersion& newestRelease(const std::vector<ReleaseVersion>& releases)
{
    // Returns a reference into the caller's vector, which must be non-empty and outlive it.
    return *std::max_element(releases.begin(), releases.end());
}

const ReleaseVersion& oldestRelease(const std::vector<ReleaseVersion>& releases)
{
    return *std::min_element(releases.begin(), releases.end());
}

UpgradePlan planUpgrade(const ChainReleases& chain, const ReleaseVersion& requested,
                        const std::string& requestedText, bool allowDowngrade)
{
    using Decision = UpgradePlan::Decision;
    using Kind = PlanStep::Kind;
    const ReleaseVersion& oldest = oldestRelease(chain.running);
    const ReleaseVersion& filesystem = filesystemFw();
    // Needs the oldest member at or above the file-system release, which rules out the crossing
    // branch below, so a plan has at most one reformat.
    const bool reformatFirst =
        chain.reformatPending && oldest >= filesystem && requested >= filesystem;
    const bool everyMemberCurrent =
        oldest == requested && newestRelease(chain.running) == requested;
    if (everyMemberCurrent && !reformatFirst)
        return {Decision::NotNecessary, {}};
    // With members on 3.0.0 and 3.2.0, a request for 3.1.1 is refused, although it would raise the
    // older one. An equal release passes, which lets a pending reformat go ahead.
    if (requested < newestRelease(chain.running) && !allowDowngrade)
        return {Decision::RefusedDowngrade, {}};
    UpgradePlan plan{Decision::Upgrade, {}};
    // From 2.0.0 to 3.2.0 the steps are 2.3.27, 3.2.0, reformat, 3.2.0; from 2.3.27 the first is
    // left out.
    if (oldest < upgradeFw() && requested >= filesystem)
        plan.steps.push_back({Kind::Pass, PassRole::Intermediate, UPGRADE_FW});
    if (oldest < filesystem && requested >= filesystem) {
        plan.steps.push_back({Kind::Pass, PassRole::PreUpgrade, requestedText});
        plan.steps.push_back({Kind::Reformat, PassRole::Final, ""});
    }
    if (reformatFirst)
        plan.steps.push_back({Kind::Reformat, PassRole::Final, ""});
    plan.steps.push_back({Kind::Pass, PassRole::Final, requestedText});
    return plan;
}

bool sameRelease(const std::string& reported, const std::string& wanted)
{
    const auto a = ReleaseVersion::parse(reported);
    const auto b = ReleaseVersion::parse(wanted);
    // "3.2" matches "3.2.0" here, but if either text does not parse, only identical texts match.
    if (a && b)
        return *a == *b;
    return reported == wanted;
}

std::optional<UnexpectedRelease>
unexpectedRelease(const std::vector<std::optional<std::string>>& found,
                  const std::vector<std::string>& expected,
                  const std::optional<std::string>& target)
{
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i] || (target && sameRelease(*found[i], *target)) ||
            (i < expected.size() && sameRelease(*found[i], expected[i])))
            continue;
        return UnexpectedRelease{static_cast<int>(i) + 1, *found[i]};
    }
    return std::nullopt;
}

} // namespace ostrel::upgrade
