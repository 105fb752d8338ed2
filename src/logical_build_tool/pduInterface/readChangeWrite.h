// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The common course of the configuration operations: read the settings page, change
// the fields, put the cookie in, post the whole object back. Operations describe the
// fields a workbook subsection sets by a table of rules.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::lbt {

// Reads the GET page of `key` of the session's operation table (with `requestFields`,
// ready member text such as "\"req_type\":\"v1_user\"", when not empty), lets `change`
// edit the answer, sets its "cookie" (in place, or as the last member) and posts it to
// the SET page. 0, or -1 after printing "<operation>: Get the data returned an error" or
// "<operation>: Set the data returned an error". An answer that is not a JSON object is a
// ProtocolError, and an error thrown by `change` leaves, before anything is written.
[[nodiscard]] int readChangeWrite(ostrelJsonInterface& json, const char* operation,
                                  const std::string& key, const std::string& requestFields,
                                  const std::function<void(JsonValue&)>& change);

// readChangeWrite on entry `index` (from 0) of the answer's list `listName`: `change` edits
// that entry, the other entries go back as read. When the PDU's list has no such entry,
// prints "<operation>: the PDU has no entry <index + 1> in <listName> (it has <size>)"
// and gives -1 without writing. An answer without the list is a ProtocolError.
[[nodiscard]] int readChangeEntryWrite(ostrelJsonInterface& json, const char* operation,
                                       const std::string& key, const std::string& requestFields,
                                       const char* listName, int index,
                                       const std::function<void(JsonValue&)>& change);

// How a workbook value is written into its field.
enum class FieldValue {
    Text,        // the workbook's text as it stands
    WholeNumber, // a JSON number; ValueError when the text is not a whole number
    OneZero,     // a check box as 1 or 0
    TrueFalse,   // a check box as true or false
    BootMode,    // 1 (static) for exactly "Static", 3 for any other text
    TimeZone,    // the PDU's time zone number (convertRegion); a text that names none is
                 // reported with "<attribute>,<text> is not a matching UTC[+-]HH:MM offset
                 // or timezone name." and leaves the field as read
};

// One row of an operation's table: the workbook attribute, the field it sets, and how.
struct FieldRule
{
    std::string_view attribute;
    const char* field;
    FieldValue value;
};

// Walks the attributes in workbook order and sets the field of each from its rule; an
// attribute without a rule is reported with "Unknown key <name>" and skipped. ValueError
// for a whole-number attribute that is not one; the fields set before it stay set in
// `object`, which the caller then does not write.
void applyFieldRules(ostrelJsonInterface& json, JsonValue& object, const Attributes& attributes,
                     std::span<const FieldRule> rules);

// Sets the object's "cookie" to the session's: in place, or appended as the last member.
void putCookie(ostrelJsonInterface& json, JsonValue& object);

// Prints "Unknown key <name>" through the session.
void reportUnknownKey(ostrelJsonInterface& json, const std::string& name);

} // namespace ostrel::lbt
