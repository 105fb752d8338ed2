// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The text of the JSON the tool sends to a PDU's web API, and the parse of the PDU's
// event log for the tool's own address. The PDU's web pages compare bodies by text in
// places, so every body comes from the one writer here: members in their order, ", "
// between members and elements, ": " between name and value, true/false/null, and every
// character outside printable ASCII as a \u escape (lowercase hex, surrogate pairs beyond
// the basic plane). Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::jsonwire {

// The wire text of a value.
[[nodiscard]] std::string wireText(const nlohmann::ordered_json& value);

// The body of a JSON string literal (without the quotation marks). Bytes that are not
// UTF-8 are written as U+FFFD.
[[nodiscard]] std::string stringBody(std::string_view text);

// The members of an object as they stand between its braces: "\"a\": 1, \"b\": 2".
// Throws std::invalid_argument when the value is not an object.
[[nodiscard]] std::string membersText(const nlohmann::ordered_json& object);

// {"cookie":0, "username": "<user>", "password": "<password>"}
[[nodiscard]] std::string loginBody(std::string_view user, std::string_view password);

// {"cookie":<n>} or, with members, {"cookie":<n>, <members>}: the members are ready JSON
// member text and go in as they stand.
[[nodiscard]] std::string cookieBody(long long cookie, std::string_view members = {});

// Event-log lines longer than this name no login; they are passed over unread.
inline constexpr std::size_t MAX_EVENT_LOG_LINE = 4096;

// The host of the first line of the event log that reads "User <user> of ... from host
// <host> logged in" (lines end at LF or CR); the user name is matched literally. Empty
// without such a line. Linear in the log's length, whatever the PDU sends.
[[nodiscard]] std::optional<std::string> loggedInHost(std::string_view eventLog,
                                                      std::string_view user);

} // namespace ostrel::jsonwire
