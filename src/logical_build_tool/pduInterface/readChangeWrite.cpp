// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/readChangeWrite.h"

#include "logical_build_tool/timezones.h"
#include "logical_build_tool/utils.h"
#include "ostrel/clients/transportErrors.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace ostrel::lbt {

namespace {

// The course of readChangeWrite; `change` returns false to leave without writing.
int readChangeWriteIf(ostrelJsonInterface& json, const char* operation, const std::string& key,
                      const std::string& requestFields,
                      const std::function<bool(JsonValue&)>& change)
{
    // One table entry holds both page names, so the read and the write below belong to the same
    // settings.
    const auto& pages = json.operateTable().at(key);
    Result<JsonValue> read = json.getJsonData(pages[ostrelJsonInterface::GET], requestFields);
    if (read.status != 0) {
        json.printMessage(std::string(operation) + ": Get the data returned an error");
        return -1;
    }
    // Checked before `change` runs, so the callbacks may look up members by name.
    if (!read.value.is_object())
        throw ProtocolError("the settings page of " + json.ipAddr() + " gave no JSON object");
    // A false return means the callback has already printed its reason, so no further message is
    // added here.
    if (!change(read.value))
        return -1;
    // The cookie goes in after the change, so the session's value replaces whatever the answer or
    // the callback left there.
    putCookie(json, read.value);
    if (json.sendJsonData(pages[ostrelJsonInterface::SET], read.value) != 0) {
        json.printMessage(std::string(operation) + ": Set the data returned an error");
        return -1;
    }
    return 0;
}

// Returns a reference into the answer, so edits made through it are part of what is posted. The
// name is tested before it is indexed, which keeps a missing list from being added to the answer.
JsonValue& listOf(ostrelJsonInterface& json, JsonValue& answer, const char* listName)
{
    if (!answer.is_object() || !answer.contains(listName) || !answer[listName].is_array())
        throw ProtocolError("the settings page of " + json.ipAddr() + " gave no list " + listName);
    return answer[listName];
}

constexpr int kStaticBootMode = 1;
constexpr int kOtherBootMode = 3;

std::optional<JsonValue> timeZoneOf(ostrelJsonInterface& json, const std::string& attribute,
                                    const std::string& text)
{
    // The test is on the optional and not on the number, so a zone numbered 0 still counts as
    // found.
    if (const std::optional<int> zone = convertRegion(text))
        return *zone;
    json.printMessage(attribute + "," + text +
                      " is not a matching UTC[+-]HH:MM offset or timezone name.");
    // Only this field is skipped; the remaining attributes are still applied and written, and the
    // operation can still return 0.
    return std::nullopt;
}

// The field's new value; none leaves the field as read.
std::optional<JsonValue> fieldValue(ostrelJsonInterface& json, const std::string& attribute,
                                    const std::string& text, FieldValue kind)
{
    // Text is the one kind that leaves the switch and reaches the final return. A new kind added
    // without a case here would also be written as plain text.
    switch (kind) {
    case FieldValue::Text:
        break;
    case FieldValue::WholeNumber:
        // A ValueError thrown here passes through applyFieldRules and the change callback, and so
        // leaves before the post.
        return wholeNumber(text);
    case FieldValue::OneZero:
        return checkboxValue(text) ? 1 : 0;
    case FieldValue::TrueFalse:
        return checkboxValue(text);
    case FieldValue::BootMode:
        return text == "Static" ? kStaticBootMode : kOtherBootMode;
    case FieldValue::TimeZone:
        return timeZoneOf(json, attribute, text);
    }
    return text;
}

} // namespace

void putCookie(ostrelJsonInterface& json, JsonValue& object)
{
    // A missing login is reported as a logic_error, an error of the calling code, while a wrong
    // answer from the PDU is a ProtocolError.
    if (!json.cookie())
        throw std::logic_error("a configuration write needs a login to " + json.ipAddr());
    // Repeated here because the function is also called directly, without the check in
    // readChangeWriteIf.
    if (!object.is_object())
        throw ProtocolError("the settings page of " + json.ipAddr() + " gave no JSON object");
    object["cookie"] = *json.cookie();
}

void reportUnknownKey(ostrelJsonInterface& json, const std::string& name)
{
    json.printMessage("Unknown key " + name);
}

int readChangeWrite(ostrelJsonInterface& json, const char* operation, const std::string& key,
                    const std::string& requestFields, const std::function<void(JsonValue&)>& change)
{
    // Wraps a callback that has no result into one that returns true, so this form goes on to
    // write unless something throws.
    return readChangeWriteIf(json, operation, key, requestFields, [&](JsonValue& object) {
        change(object);
        return true;
    });
}

int readChangeEntryWrite(ostrelJsonInterface& json, const char* operation, const std::string& key,
                         const std::string& requestFields, const char* listName, int index,
                         const std::function<void(JsonValue&)>& change)
{
    return readChangeWriteIf(json, operation, key, requestFields, [&](JsonValue& answer) {
        JsonValue& list = listOf(json, answer, listName);
        // The sign is tested before the cast to the unsigned size. With two entries, index 1 is
        // the last valid one, and index 2 prints "no entry 3 ... (it has 2)".
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
            // Widened before adding 1, so the largest int does not overflow in the message.
            json.printMessage(std::string(operation) + ": the PDU has no entry " +
                              std::to_string(static_cast<long long>(index) + 1) + " in " +
                              listName + " (it has " + std::to_string(list.size()) + ")");
            return false;
        }
        JsonValue& entry = list[static_cast<std::size_t>(index)];
        // The callbacks set members by name, which needs an object. This message gives the index
        // from 0, while the one above counts from 1.
        if (!entry.is_object())
            throw ProtocolError("entry " + std::to_string(index) + " of " + listName + " of " +
                                json.ipAddr() + " is not an object");
        change(entry);
        return true;
    });
}

void applyFieldRules(ostrelJsonInterface& json, JsonValue& object, const Attributes& attributes,
                     std::span<const FieldRule> rules)
{
    for (const auto& [attribute, text] : attributes) {
        // The first row whose attribute equals the whole text is taken, so a repeated attribute in
        // a table would have no effect.
        const auto rule =
            std::find_if(rules.begin(), rules.end(),
                         [&key = attribute](const FieldRule& r) { return r.attribute == key; });
        // An unknown name does not stop the loop. For a known one the field is assigned only if
        // fieldValue gave a value; the assignment replaces the old value, or adds the member if
        // the answer lacked it.
        if (rule == rules.end())
            reportUnknownKey(json, attribute);
        else if (std::optional<JsonValue> value = fieldValue(json, attribute, text, rule->value))
            object[rule->field] = std::move(*value);
    }
}

} // namespace ostrel::lbt
