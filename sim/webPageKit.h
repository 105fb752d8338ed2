// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What the web page handlers share: the call a page gets, the table row that names it,
// the answers, and reading the state document with defaults so that a patched or
// partial state never makes a page throw. The pages live in tables by topic (one
// source file each); the web API looks a page up in all of them. Called with the
// device's state locked.
#pragma once

#include "simDevice.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::sim {

struct WebAnswer;

// One call of a page handler.
struct PageCall
{
    Json& state;
    const Json& body;        // the posted JSON object
    const std::string& peer; // requester address
    Json journal = nullptr;  // set by pages that change the state; never a password
};

using PageHandler = WebAnswer (*)(PageCall&);

struct WebPage
{
    std::string_view name;
    PageHandler handler;
    bool needsSession;
};

// The page tables by topic.
[[nodiscard]] std::span<const WebPage> configurationPages(); // system, network, clock
[[nodiscard]] std::span<const WebPage> notificationPages();  // e-mail, traps, events
[[nodiscard]] std::span<const WebPage> userPages();          // accounts, rack access
[[nodiscard]] std::span<const WebPage> alarmPages();         // thresholds, sensors

[[nodiscard]] WebAnswer jsonAnswer(const Json& value);
[[nodiscard]] WebAnswer errorAnswer(int status, std::string_view message);

// Members of the state read with a default.
template <class T> T member(const Json& object, const char* name, T fallback)
{
    if (!object.is_object())
        return fallback;
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return fallback;
    try {
        return found->get<T>();
    } catch (const Json::exception&) {
        return fallback;
    }
}

// The member, or null.
[[nodiscard]] const Json& child(const Json& object, const char* name);
// The member, made an object (or array) when it is not one.
Json& objectMember(Json& object, const char* name);
Json& arrayMember(Json& object, const char* name);

// Flags as this PDU writes them: true/false, or 1/0 when "web.flagsAsNumbers" is set.
[[nodiscard]] Json flag(const Json& state, bool on);
// A flag as posted: true/false, and 1/0 on a PDU that writes its flags as numbers.
[[nodiscard]] std::optional<bool> postedFlag(const Json& state, const Json& value);

[[nodiscard]] bool validIpv4(const std::string& text);

// A JSON integer (not a fraction, not text) from `lowest` to `highest`; an unsigned one
// beyond the range of long long is none.
[[nodiscard]] bool integerIn(const Json& value, long long lowest, long long highest);
// The 1/0 flags of the pages that write their flags as numbers.
[[nodiscard]] bool flag01(const Json& value);

// The PDUs of the chain that the pages show: all of them, or only PDU 1 while the chain
// is settling after a reboot.
[[nodiscard]] std::size_t visiblePduCount(const Json& state);

// The SNMP pages' list "v1_trap_servers" (kept with the other notification settings): as
// the read page shows it; a posted list in its stored form, or nothing when the PDU
// refuses it; and storing such a list, which returns the journal's account of the change
// (community texts left out).
[[nodiscard]] Json v1TrapServersOf(const Json& state);
[[nodiscard]] std::optional<Json> takenV1TrapServers(const Json& state, const Json& posted);
Json storeV1TrapServers(Json& state, const Json& taken);

} // namespace ostrel::sim
