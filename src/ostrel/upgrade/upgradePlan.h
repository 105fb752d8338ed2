// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The pure side of the firmware upgrade: release numbers and their order, the constants of
// the job, and the plan of passes that takes a PDU from its running release to the
// requested one (through the intermediate release and a file-system reformat where the
// release history requires it). No device, no file, no clock: safe from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::upgrade {

// Intermediate release for PDUs below it that go to the file-system release or later.
inline constexpr const char* UPGRADE_FW = "2.3.27";
// Crossing this release from below needs a pre-upgrade and a file-system reformat.
inline constexpr const char* FILESYSTEM_FW = "3.1.1";
// Prefix of every message of one upgrade pass.
inline constexpr const char* MODULE = "ftpUpgrade: ";
// Unscaled durations of a pass; pass them through ostrel::timing.
inline constexpr std::chrono::seconds UPGRADE_FTP_TIMEOUT{300};
inline constexpr std::chrono::seconds REBOOT_DELAY{60};
inline constexpr int MAX_RETRIES_AFTER_UPGRADE = 4;
inline constexpr int FINAL_VERSION_RETRIES = 200;
inline constexpr std::chrono::seconds FINAL_VERSION_PAUSE{1};
// Pause after a failed version read, so that a PDU that refuses connections while it
// reboots is not asked again at once.
inline constexpr std::chrono::seconds FAILED_READ_PAUSE{1};
// Pause after a good read of another version in the wait for the new release: a PDU
// that came back on its old release is not read as fast as it answers.
inline constexpr std::chrono::milliseconds VERSION_READ_PAUSE{500};

// A release number: dotted decimal numbers, compared number by number from the left with
// missing trailing numbers counting as 0 (3.1 == 3.1.0).
class ReleaseVersion
{
public:
    // Absent unless the whole text is one or more groups of digits joined by single dots
    // (no blanks, letters, suffixes or empty groups).
    [[nodiscard]] static std::optional<ReleaseVersion> parse(std::string_view text);

    // The numbers joined by dots, without leading zeros ("03.2.00" -> "3.2.0").
    [[nodiscard]] std::string normalised() const;

    [[nodiscard]] std::strong_ordering operator<=>(const ReleaseVersion& other) const;
    [[nodiscard]] bool operator==(const ReleaseVersion& other) const
    {
        return (*this <=> other) == std::strong_ordering::equal;
    }

private:
    std::vector<unsigned long long> m_numbers;
};

// Why a pass is made; the job words its messages after it.
enum class PassRole {
    Intermediate, // to UPGRADE_FW first
    PreUpgrade,   // to the requested release before the reformat
    Final,        // to the requested release
};

struct PlanStep
{
    enum class Kind { Pass, Reformat };
    Kind kind;
    PassRole role = PassRole::Final; // passes only
    std::string version;             // passes only: the release text to install
    bool operator==(const PlanStep&) const = default;
};

struct UpgradePlan
{
    enum class Decision {
        NotNecessary,     // already at the requested release
        RefusedDowngrade, // the requested release is older and downgrades are not allowed
        Upgrade,          // run the steps
    };
    Decision decision;
    std::vector<PlanStep> steps;
};

// What the job found on the PDU before deciding.
struct ChainReleases
{
    std::vector<ReleaseVersion> running; // the release of every chain member, PDU 1 first
    // An earlier run installed a release across the file-system release and its reformat
    // is still to be done (recorded in the working folder).
    bool reformatPending = false;
};

// The plan from the chain's releases to `requested` (its release text as the operator gave
// it, installed as it stands). One installation reaches every member, so the path is
// chosen for the oldest member and the downgrade check looks at the newest; only a chain
// whose every member runs the requested release needs nothing. A pending reformat of a
// chain at or above the file-system release, going to one at or above it, is done first,
// followed by the installation that completes it, even when the chain is at the requested
// release. `chain.running` must not be empty.
[[nodiscard]] UpgradePlan planUpgrade(const ChainReleases& chain, const ReleaseVersion& requested,
                                      const std::string& requestedText, bool allowDowngrade);

// The newest and the oldest release of a non-empty list.
[[nodiscard]] const ReleaseVersion& newestRelease(const std::vector<ReleaseVersion>& releases);
[[nodiscard]] const ReleaseVersion& oldestRelease(const std::vector<ReleaseVersion>& releases);

// Whether the release text a PDU reports is the release `wanted`: compared as versions
// (ReleaseVersion's order, as the plan compares them) when both parse, as texts otherwise.
// The one test of "runs the release" for the version wait and the checks after a pass.
[[nodiscard]] bool sameRelease(const std::string& reported, const std::string& wanted);

// A chain member found on a release the plan did not expect there.
struct UnexpectedRelease
{
    int pdu; // from 1
    std::string release;
    bool operator==(const UnexpectedRelease&) const = default;
};

// The first member of `found` (the releases read after a reboot, PDU 1 first, absent where
// the read failed) that runs neither `target` (the release a pass installs; absent after a
// reformat) nor the release `expected` gives it (what the plan takes it to run before the
// reboot). A member beyond `expected` may run only `target`. Absent when every member read
// runs one of them: a member still on its release did not upgrade, and may be retried.
[[nodiscard]] std::optional<UnexpectedRelease>
unexpectedRelease(const std::vector<std::optional<std::string>>& found,
                  const std::vector<std::string>& expected,
                  const std::optional<std::string>& target);

} // namespace ostrel::upgrade
