// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The user accounts of a simulated address, which the logins of SSH, FTPS and the web
// all check, so that an account the web pages add, change or delete governs the next
// login on every channel. The administrator is the state's "user" and "password" (id 1,
// role "admin", always active, never deleted); "users" holds the further accounts.
// Pure functions over a state document: call them with the device locked or on a
// snapshot.
#pragma once

#include "simDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::sim {

inline constexpr long long kAdministratorId = 1;
inline constexpr const char* kAdministratorRole = "admin";

struct Account
{
    long long id = 0;
    std::string username;
    std::string password;
    std::string roles;
    std::string email;
    bool active = true;
    int index = -1; // position in "users"; -1 for the administrator
    [[nodiscard]] bool administrator() const { return index < 0; }
};

// Every account, the administrator first. An entry of "users" without a user name text
// is no account. An entry without a usable "id" is numbered by its place (2, 3, ...).
[[nodiscard]] std::vector<Account> accountsOf(const Json& state);

// The first account with this user name.
[[nodiscard]] std::optional<Account> findAccount(const Json& state, const std::string& username);

// True when an active account has this user name and password (compared in constant
// time). The caller applies the refusal faults of its channel.
[[nodiscard]] bool loginAccepted(const Json& state, const std::string& username,
                                 const std::string& password);

// Equal texts, compared in a time that does not depend on where they differ.
[[nodiscard]] bool sameSecret(const std::string& a, const std::string& b);

} // namespace ostrel::sim
