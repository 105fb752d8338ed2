// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/sectionHandler.h"

#include "ostrel/common/consoleOutput.h"

namespace ostrel::lbt {

// Gives a section handler its web API session and reports a failed login or logout under the
// handler's name, on the console or in the PDU's error log. The name is kept as a bare pointer, so
// its text must outlive the session object.
HandlerSession::HandlerSession(const char* handler, const std::string& ipaddr, bool isHttps,
                               const std::string& username, const std::string& password)
    : m_handler(handler), m_json(Variant::LogicalBuild, ipaddr, isHttps, username, password)
{}

void HandlerSession::report(const char* what, bool toStdout) const
{
    const std::string text = std::string(m_handler) + ": " + what + " failed";
    if (toStdout)
        lbt::myPrint(text);
    else
        lbt::logError(m_json.ipAddr(), text);
}

int HandlerSession::login(bool toStdout)
{
    const int status = m_json.loginIntoToPDU();
    if (status != 0)
        report("json.loginIntoToPDU()", toStdout);
    return status;
}

// Every nonzero logout status becomes -1, whereas login() passes its status on unchanged.
int HandlerSession::logout(bool toStdout)
{
    if (m_json.logoutOfPDU() == 0)
        return 0;
    report("json.logoutOfPDU()", toStdout);
    return -1;
}

int HandlerSession::loginAgainWith(const std::string& password)
{
    m_json.endSessionQuietly();
    m_json = ostrelJsonInterface(Variant::LogicalBuild, m_json.ipAddr(), m_json.isHttpsMode(),
                                 m_json.username(), password);
    return m_json.loginIntoToPDU();
}

void unknownKey(const char* handler, const std::string& ipaddr, const std::string& name)
{
    lbt::logDebug(ipaddr, std::string(handler) + ": Unknown key " + name);
}

} // namespace ostrel::lbt
