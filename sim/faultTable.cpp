// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "faultTable.h"

#include <algorithm>
#include <string>

namespace ostrel::sim {

namespace {

using namespace faultName;

constexpr FaultSpec kFaults[] = {
    {kRefuseLogin, FaultValue::Channels},
    {kNoPrompt, FaultValue::Flag},
    {kSplitPrompt, FaultValue::Flag},
    {kSlowPromptSeconds, FaultValue::Seconds},
    {kDropAfterCommand, FaultValue::Flag},
    {kEndlessOutput, FaultValue::Flag},
    {kInvalidUtf8, FaultValue::Flag},
    {kWebLoginsBeforeRefusal, FaultValue::Count},
    {kHttp401, FaultValue::Flag},
    {kHttp500, FaultValue::Flag},
    {kHttp500Pages, FaultValue::Texts},
    {kMalformedJson, FaultValue::Flag},
    {kOversizeAnswerBytes, FaultValue::Count},
    {kGiantEventLogLine, FaultValue::Count},
    {kSnmpSilent, FaultValue::Flag},
    {kSnmpErrorStatus, FaultValue::Count},
    {kSnmpNoSuchInstance, FaultValue::Flag},
    {kSnmpWrongType, FaultValue::Flag},
    {kSnmpAnswerDelaySeconds, FaultValue::Seconds},
    {kFtpsStall, FaultValue::Flag},
    {kFtpsSessionsBeforeRefusal, FaultValue::Count},
    {kUpgradeKeepsOldVersion, FaultValue::FlagOrCount},
    {kInstallChangesKeysOnly, FaultValue::Flag},
    {kComesBackAs, FaultValue::ReleaseOrList},
    {kAbruptReboot, FaultValue::Flag},
    {kQuestionDelaySeconds, FaultValue::Seconds},
    {kErrorAnswer, FaultValue::Texts},
    {kHugeAnswerBytes, FaultValue::Count},
    {kAfterReboot, FaultValue::StatePatch},
};

bool isCount(const Json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

bool isChannel(const Json& value)
{
    return value == "ssh" || value == "ftps" || value == "web";
}

bool allOf(const Json& value, bool (*entryFits)(const Json&))
{
    return value.is_array() && std::all_of(value.begin(), value.end(), entryFits);
}

bool fits(FaultValue form, const Json& value)
{
    switch (form) {
    case FaultValue::Flag:
        return value.is_boolean();
    case FaultValue::Count:
        return isCount(value);
    case FaultValue::Seconds:
        return value.is_number() && value.get<double>() >= 0;
    case FaultValue::Texts:
        return allOf(value, [](const Json& v) { return v.is_string(); });
    case FaultValue::Channels:
        return allOf(value, isChannel);
    case FaultValue::FlagOrCount:
        return value.is_boolean() || isCount(value);
    case FaultValue::ReleaseOrList:
        return value.is_string() ||
               allOf(value, [](const Json& v) { return v.is_string() || v.is_null(); });
    case FaultValue::StatePatch:
        return value.is_object();
    }
    return false;
}

const char* formText(FaultValue form)
{
    switch (form) {
    case FaultValue::Flag:
        return "true or false";
    case FaultValue::Count:
        return "a whole number of at least 0";
    case FaultValue::Seconds:
        return "a number of seconds of at least 0";
    case FaultValue::Texts:
        return "a list of texts";
    case FaultValue::Channels:
        return "a list of \"ssh\", \"ftps\", \"web\"";
    case FaultValue::FlagOrCount:
        return "true, false or a whole number of at least 0";
    case FaultValue::ReleaseOrList:
        return "a release text or a list of release texts and nulls";
    case FaultValue::StatePatch:
        return "an object (a merge patch of the state)";
    }
    return "";
}

const FaultSpec* findFault(const std::string& name)
{
    const auto table = faultTable();
    const auto spec = std::find_if(table.begin(), table.end(),
                                   [&](const FaultSpec& s) { return name == s.name; });
    return spec == table.end() ? nullptr : &*spec;
}

void checkFaults(const Json& faults, bool inPatch);

// The faults of an afterReboot patch are those of a merge patch as well.
void checkInside(const FaultSpec& spec, const Json& patch)
{
    if (spec.value != FaultValue::StatePatch || !patch.contains("faults"))
        return;
    try {
        checkFaults(patch["faults"], true);
    } catch (const FaultError& e) {
        throw FaultError("in the fault \"" + std::string(spec.name) + "\": " + e.what());
    }
}

void checkFaults(const Json& faults, bool inPatch)
{
    if (inPatch && faults.is_null())
        return;
    if (!faults.is_object())
        throw FaultError("\"faults\" is not an object: " + faults.dump());
    for (const auto& [name, value] : faults.items()) {
        const FaultSpec* spec = findFault(name);
        if (spec == nullptr)
            throw FaultError("unknown fault \"" + name + "\"");
        if (inPatch && value.is_null())
            continue;
        if (!fits(spec->value, value))
            throw FaultError("fault \"" + name + "\" takes " + formText(spec->value) + ", not " +
                             value.dump());
        checkInside(*spec, value);
    }
}

} // namespace

std::span<const FaultSpec> faultTable()
{
    return kFaults;
}

void checkStateFaults(const Json& state)
{
    // A reader's state["faults"] leaves a null behind where a patch took the faults out.
    if (state.contains("faults") && !state["faults"].is_null())
        checkFaults(state["faults"], false);
}

void checkPatchFaults(const Json& mergePatch)
{
    if (mergePatch.is_object() && mergePatch.contains("faults"))
        checkFaults(mergePatch["faults"], true);
}

} // namespace ostrel::sim
