// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "userAccounts.h"

#include <openssl/crypto.h>

namespace ostrel::sim {

namespace {

// Builds a fresh list of accounts from the state document on each call, the administrator first
// and then the valid entries of "users". Lookups and login checks both walk that list, so they
// follow the same defaults and skip the same entries. Missing or wrongly typed optional fields
// fall back to defaults instead of failing.
std::string textOr(const Json& object, const char* name, const std::string& fallback)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

Account administrator(const Json& state)
{
    Account account;
    account.id = kAdministratorId;
    account.username = textOr(state, "user", "admin");
    account.password = textOr(state, "password", "admin");
    account.roles = kAdministratorRole;
    auto web = state.find("web");
    account.email = web != state.end() && web->is_object() ? textOr(*web, "adminEmail", "") : "";
    return account;
}

Account furtherAccount(const Json& entry, int index)
{
    Account account;
    auto id = entry.find("id");
    // Only ids above 1 are taken, since 1 belongs to the administrator: the entry at index 0 with
    // id 1 gets 0 + 2 = 2.
    account.id = id != entry.end() && id->is_number_integer() && id->get<long long>() > 1
                     ? id->get<long long>()
                     : index + 2;
    account.username = entry["username"].get<std::string>();
    account.password = textOr(entry, "password", "");
    account.roles = textOr(entry, "roles", "user");
    account.email = textOr(entry, "email", "");
    auto active = entry.find("active");
    // Only an explicit false disables an account; a missing or non-boolean value leaves it active.
    account.active = active == entry.end() || !active->is_boolean() || active->get<bool>();
    account.index = index;
    return account;
}

} // namespace

std::vector<Account> accountsOf(const Json& state)
{
    std::vector<Account> accounts{administrator(state)};
    auto users = state.find("users");
    if (users == state.end() || !users->is_array())
        return accounts;
    for (std::size_t i = 0; i < users->size(); ++i) {
        const Json& entry = (*users)[i];
        // furtherAccount reads the user name unchecked, so this test must come first. Skipped
        // entries still use up their index, which keeps it a true position in "users".
        if (entry.is_object() && entry.contains("username") && entry["username"].is_string())
            accounts.push_back(furtherAccount(entry, static_cast<int>(i)));
    }
    return accounts;
}

std::optional<Account> findAccount(const Json& state, const std::string& username)
{
    for (Account& account : accountsOf(state))
        if (account.username == username)
            return account;
    return std::nullopt;
}

bool loginAccepted(const Json& state, const std::string& username, const std::string& password)
{
    bool accepted = false;
    // The loop has no early exit, and the comparison stands before the earlier result, so a match
    // does not cut the remaining checks short.
    for (const Account& account : accountsOf(state))
        accepted = (account.active && sameSecret(account.username, username) &&
                    sameSecret(account.password, password)) ||
                   accepted;
    return accepted;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    // The sizes must agree first, because CRYPTO_memcmp reads the same number of bytes from both
    // texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace ostrel::sim
