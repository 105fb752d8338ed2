// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/consoleOutput.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

namespace ostrel::lbt {

namespace {

// Updates a PDU's system information by reading it whole, changing the copy and writing it back in
// one request. The tables pair a workbook attribute with the JSON member it fills;
// applySubsections() picks the table by subsection name and writes into "main" or into a chain
// PDU's entry in "pdu". Those entries are cut down first, and the workbook values then go into
// what is left. A rack number that is not whole drops the copy unsent, while a write the PDU
// refuses counts as one failed setting.
constexpr const char* kName = "configureSystemSection";

// The only members of a chain PDU's entry the page takes back.
constexpr std::array<std::string_view, 3> pdu_keys{"panel_name", "core_u_position",
                                                   "core_location"};

struct Field
{
    std::string_view attribute;
    const char* member;
};

constexpr std::array kSystemInformation{
    Field{"Contact Email", "contact_email"}, Field{"Contact Location", "contact_location"},
    Field{"Contact Name", "contact_name"},   Field{"Contact Phone", "contact_phone"},
    Field{"System Name", "system_name"},
};
constexpr std::array kRackLocationTexts{
    Field{"Room Name", "room_name"},
    Field{"Row Name", "row_name"},
    Field{"Row Position", "row_position"},
    Field{"Rack Name", "rack_name"},
};
// Kept apart from the texts because these are stored as JSON numbers: a Rack ID of "12" is sent as
// 12.
constexpr std::array kRackLocationNumbers{
    Field{"Rack ID", "rack_id"},
    Field{"Rack Height", "rack_height"},
};
// The members are the three that pdu_keys keeps, so a workbook value replaces the one the PDU sent
// or adds it.
constexpr std::array kPowerPanel{
    Field{"PDU Name", "panel_name"},
    Field{"RU Position", "core_u_position"},
    Field{"Core Location", "core_location"},
};

template <std::size_t N>
const Field* fieldFor(const std::array<Field, N>& fields, const std::string& attribute)
{
    for (const Field& field : fields)
        if (field.attribute == attribute)
            return &field;
    return nullptr;
}

void keepOnlyWritableMembers(JsonValue& pdus)
{
    for (JsonValue& entry : pdus) {
        if (!entry.is_object())
            continue;
        // erase() returns the iterator after the removed member, so the step is taken in the body;
        // stepping in the loop header as well would skip the member after an erased one.
        for (auto member = entry.begin(); member != entry.end();) {
            const bool kept =
                std::find(pdu_keys.begin(), pdu_keys.end(), member.key()) != pdu_keys.end();
            member = kept ? std::next(member) : entry.erase(member);
        }
    }
}

template <std::size_t N>
void setTexts(JsonValue& target, const std::array<Field, N>& fields, const Attributes& data,
              const std::string& ipaddr)
{
    for (const auto& [attribute, value] : data) {
        if (const Field* field = fieldFor(fields, attribute))
            target[field->member] = value;
        else
            lbt::logDebug(ipaddr, "Unknown key " + attribute);
    }
}

// The rack location's texts and numbers; false after logging the error when a number
// is not a whole number.
bool setRackLocation(JsonValue& main, const Attributes& data, const std::string& ipaddr)
{
    for (const auto& [attribute, value] : data) {
        if (const Field* field = fieldFor(kRackLocationTexts, attribute)) {
            main[field->member] = value;
        } else if (const Field* number = fieldFor(kRackLocationNumbers, attribute)) {
            try {
                main[number->member] = wholeNumber(value);
            } catch (const ValueError&) {
                lbt::logError(ipaddr,
                              "ERROR: Rack Location," + attribute + " must be an integer value.");
                // Members set before this one stay changed in the copy, so the caller must not
                // send it after a false.
                return false;
            }
        } else {
            lbt::logDebug(ipaddr, "Unknown key " + attribute);
        }
    }
    return true;
}

// The settings of the subsection that were not applied: all of them when the chain does
// not show the PDU (it may still be settling after a reboot).
int setPowerPanel(JsonValue& pdus, const std::string& name, const Attributes& data,
                  const std::string& ipaddr)
{
    const int instance = getPDUInstance(name);
    if (instance < 1 || static_cast<std::size_t>(instance) > pdus.size()) {
        lbt::logError(ipaddr, fmt::format("{}: {} not applied: the chain shows {} PDU(s)", kName,
                                          name, pdus.size()));
        return static_cast<int>(data.size());
    }
    setTexts(pdus[static_cast<std::size_t>(instanceToIndex(instance))], kPowerPanel, data, ipaddr);
    return 0;
}

// Applies the subsections to the object: the settings not applied, or absent when a rack
// number was refused.
std::optional<int> applySubsections(JsonValue& info, const Section& section,
                                    const std::string& ipaddr)
{
    int notApplied = 0;
    for (const auto& [name, data] : section) {
        switch (subsectionRule(SYSTEM_SECTION, name).kind) {
        case SubsectionKind::SystemInformation:
            setTexts(info["main"], kSystemInformation, data, ipaddr);
            break;
        case SubsectionKind::RackLocation:
            if (!setRackLocation(info["main"], data, ipaddr))
                return std::nullopt;
            break;
        case SubsectionKind::PowerPanel:
            notApplied += setPowerPanel(info["pdu"], name, data, ipaddr);
            break;
        default:
            unknownKey(kName, ipaddr, name);
        }
    }
    return notApplied;
}

} // namespace

SectionResult configureSystemSection(const Section& section, const std::string& ipaddr,
                                     bool isHttps, const std::string& username,
                                     const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    Result<JsonValue> info = getSysInfo(session.json());
    if (info.status == 0 && !(info.value.is_object() && info.value["pdu"].is_array())) {
        lbt::logError(ipaddr, std::string(kName) + ": the system information holds no PDU list");
        info.status = -1;
    }
    if (info.status != 0) {
        (void)session.logout();
        return {-1, username, password};
    }
    keepOnlyWritableMembers(info.value["pdu"]);
    const std::optional<int> notApplied = applySubsections(info.value, section, ipaddr);
    if (!notApplied) {
        (void)session.logout();
        return {-1, username, password};
    }
    const int failed =
        *notApplied + static_cast<int>(setSysInfo(session.json(), std::move(info.value)) != 0);
    return {session.logout(), username, password, failed};
}

} // namespace ostrel::lbt
