// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What every section handler of the configuration driver shares. A handler takes one
// section of the cabinet, the PDU's address, whether its web API speaks HTTPS and the
// run's credentials; it opens a web API session of its own, logs in, applies the
// section, logs out, and returns its status with the credentials (changed only by the
// user accounts section). Unknown subsections are logged at debug level and skipped. A
// setting that fails is reported by its operation and counted; the section goes on.
#pragma once

#include "logical_build_tool/cabinet.h"
#include "ostrel/interface/ostrelJsonInterface.h"

#include <string>

namespace ostrel::lbt {

struct SectionResult
{
    int status = -1;
    std::string username;
    std::string password;
    // Settings the PDU refused or could not be sent while the section went on; the push
    // of the PDU fails at its end when any were.
    int failedSettings = 0;
    // The address the PDU answers at from now on, when the section gave it a new one.
    std::string movedTo{};
};

using SectionHandler = SectionResult (*)(const Section& section, const std::string& ipaddr,
                                         bool isHttps, const std::string& username,
                                         const std::string& password);

// The web API session of one handler run: the login and logout with the handler's
// messages ("<handler>: json.loginIntoToPDU() failed" and "... json.logoutOfPDU()
// failed", logged as errors for the PDU).
class HandlerSession
{
public:
    HandlerSession(const char* handler, const std::string& ipaddr, bool isHttps,
                   const std::string& username, const std::string& password);

    // The login's status; a failure is logged (or, with `toStdout`, printed) first.
    [[nodiscard]] int login(bool toStdout = false);
    // 0, or -1 after logging the failure.
    [[nodiscard]] int logout(bool toStdout = false);
    // After the login account's password changed: ends the session held (the PDU may
    // have ended it already) and logs in with the new password; the login's status.
    [[nodiscard]] int loginAgainWith(const std::string& password);
    [[nodiscard]] ostrelJsonInterface& json() { return m_json; }
    [[nodiscard]] const std::string& ipaddr() const { return m_json.ipAddr(); }

private:
    void report(const char* what, bool toStdout) const;

    const char* m_handler;
    ostrelJsonInterface m_json;
};

// Logs "<handler>: Unknown key <name>" at debug level for the PDU.
void unknownKey(const char* handler, const std::string& ipaddr, const std::string& name);

} // namespace ostrel::lbt
