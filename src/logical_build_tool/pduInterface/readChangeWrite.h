// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The common course of the configuration operations: read the settings page, change
// the fields, put the cookie in, post the whole object back.
#pragma once

#include "ostrel/interface/ostrelJsonInterface.h"

#include <functional>
#include <string>

namespace ostrel::lbt {

// Reads the GET page of `key` of the session's operation table (with `requestFields`,
// ready member text such as "\"req_type\":\"v1_user\"", when not empty), lets `change`
// edit the answer, sets its "cookie" (in place, or as the last member) and posts it to
// the SET page. 0, or -1 after printing "<operation>: Get the data returned an error" or
// "<operation>: Set the data returned an error". An error thrown by `change` leaves
// before anything is written.
[[nodiscard]] int readChangeWrite(ostrelJsonInterface& json, const char* operation,
                                  const std::string& key, const std::string& requestFields,
                                  const std::function<void(JsonValue&)>& change);

// Sets the object's "cookie" to the session's: in place, or appended as the last member.
void putCookie(ostrelJsonInterface& json, JsonValue& object);

// Prints "Unknown key <name>" through the session.
void reportUnknownKey(ostrelJsonInterface& json, const std::string& name);

} // namespace ostrel::lbt
