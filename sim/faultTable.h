// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Every fault the simulator knows (the members of a state's "faults", sim/STATE.md) with
// the form of value it takes. The services read a fault only by one of these names, and
// a fleet file or a control patch with a name outside the table, or a value of another
// form, is refused: a misspelt fault must not pass as a PDU without the fault.
#pragma once

#include "simDevice.h"

#include <span>
#include <stdexcept>

namespace ostrel::sim {

namespace faultName {
inline constexpr const char* kRefuseLogin = "refuseLogin";
inline constexpr const char* kNoPrompt = "noPrompt";
inline constexpr const char* kSplitPrompt = "splitPrompt";
inline constexpr const char* kSlowPromptSeconds = "slowPromptSeconds";
inline constexpr const char* kDropAfterCommand = "dropAfterCommand";
inline constexpr const char* kEndlessOutput = "endlessOutput";
inline constexpr const char* kInvalidUtf8 = "invalidUtf8";
inline constexpr const char* kWebLoginsBeforeRefusal = "webLoginsBeforeRefusal";
inline constexpr const char* kHttp401 = "http401";
inline constexpr const char* kHttp500 = "http500";
inline constexpr const char* kHttp500Pages = "http500Pages";
inline constexpr const char* kMalformedJson = "malformedJson";
inline constexpr const char* kOversizeAnswerBytes = "oversizeAnswerBytes";
inline constexpr const char* kGiantEventLogLine = "giantEventLogLine";
inline constexpr const char* kSnmpSilent = "snmpSilent";
inline constexpr const char* kSnmpErrorStatus = "snmpErrorStatus";
inline constexpr const char* kSnmpNoSuchInstance = "snmpNoSuchInstance";
inline constexpr const char* kSnmpWrongType = "snmpWrongType";
inline constexpr const char* kSnmpAnswerDelaySeconds = "snmpAnswerDelaySeconds";
inline constexpr const char* kFtpsStall = "ftpsStall";
inline constexpr const char* kFtpsSessionsBeforeRefusal = "ftpsSessionsBeforeRefusal";
inline constexpr const char* kUpgradeKeepsOldVersion = "upgradeKeepsOldVersion";
inline constexpr const char* kInstallChangesKeysOnly = "installChangesKeysOnly";
inline constexpr const char* kComesBackAs = "comesBackAs";
inline constexpr const char* kAbruptReboot = "abruptReboot";
inline constexpr const char* kQuestionDelaySeconds = "questionDelaySeconds";
inline constexpr const char* kErrorAnswer = "errorAnswer";
inline constexpr const char* kHugeAnswerBytes = "hugeAnswerBytes";
inline constexpr const char* kAfterReboot = "afterReboot";
} // namespace faultName

enum class FaultValue {
    Flag,          // true or false
    Count,         // a whole number, at least 0
    Seconds,       // a number, at least 0 (scaled)
    Texts,         // a list of texts
    Channels,      // a list of "ssh", "ftps", "web"
    FlagOrCount,   // true or false for every time, a number for the next N times
    ReleaseOrList, // a release text, or a list of release texts and nulls
    StatePatch,    // a merge patch of the state; the faults it sets are checked too
};

struct FaultSpec
{
    const char* name;
    FaultValue value;
};

// Every fault, in the order of the fault table of sim/STATE.md.
std::span<const FaultSpec> faultTable();

// Thrown for a fault outside the table or a value of another form; the text names it.
class FaultError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// Checks the "faults" member of a whole state (absent, or an object of known faults).
void checkStateFaults(const Json& state);

// Checks the "faults" a merge patch of the state sets, where a null takes a fault out:
// a null is refused only for a name outside the table.
void checkPatchFaults(const Json& mergePatch);

} // namespace ostrel::sim
