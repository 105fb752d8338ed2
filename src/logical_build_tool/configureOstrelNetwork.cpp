// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/defines.h"
#include "logical_build_tool/pduInterface/configOperations.h"
#include "logical_build_tool/sections.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <chrono>
#include <optional>

namespace ostrel::lbt {

namespace {

constexpr const char* kName = "configureNetworkSection";
constexpr const char* kIpConfiguration = "IP Configuration";
constexpr const char* kIpv4Address = "IPv4 Address";
// A PDU takes a moment to answer at its new address: tries of the SSH login there.
constexpr int kLoginsAtNewAddress = 30;
constexpr auto kPauseAtNewAddress = std::chrono::seconds(1);

// What the workbook asks of the REST API: absent when it names no valid state, which
// counts as a setting not applied.
std::optional<bool> requestedRestState(const Attributes& webAccess, const std::string& ipaddr,
                                       int& failed)
{
    std::optional<bool> on;
    for (const auto& [attribute, value] : webAccess) {
        if (attribute != RESTAPI_ACCESS)
            lbt::logDebug(ipaddr, std::string(kName) + ": Unknown key " + WEB_ACCESS_SUBSECTION +
                                      "," + attribute);
        else if (value == VALUE_DISABLE || value == VALUE_ENABLE)
            on = value == VALUE_ENABLE;
        else {
            lbt::logDebug(ipaddr,
                          std::string("Cannot set ") + RESTAPI_ACCESS + " to an invalid state");
            ++failed;
        }
    }
    return on;
}

// Over SSH with the handler's credentials, `tries` times at most; false after logging
// the failure.
bool switchRestApi(bool on, const std::string& ipaddr, const std::string& username,
                   const std::string& password, int tries = 1)
{
    lbt::logInfo(ipaddr, on ? "Enabling REST API" : "Disabling REST API");
    ostrelSshInterface ssh(Variant::LogicalBuild, ipaddr, username, password);
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if ((on ? ssh.enableRestfulApi() : ssh.disableRestfulApi()) == 0)
            return true;
        if (attempt < tries)
            timing::sleepFor(kPauseAtNewAddress);
    }
    lbt::logError(ipaddr, std::string(kName) + ": json- set restful API state failed");
    return false;
}

// The number of settings that failed.
int applyTimeAndSyslog(ostrelJsonInterface& json, const Section& section, const std::string& ipaddr)
{
    int failed = 0;
    for (const auto& [name, data] : section) {
        switch (subsectionRule(NETWORK_SECTION, name).kind) {
        case SubsectionKind::IpConfiguration:
        case SubsectionKind::WebAccess:
            break;
        case SubsectionKind::Ntp:
            failed += setNtpConfiguration(json, data) != 0;
            break;
        case SubsectionKind::Syslog:
            failed += setSyslogConfiguration(json, data) != 0;
            break;
        default:
            unknownKey(kName, ipaddr, name);
        }
    }
    return failed;
}

// The PDU may answer at another address after the IP configuration, so that session is
// left to expire rather than logged out. 0, or -1 when the logout failed; a failed IP
// configuration is counted in `failed`. `movedTo` gets the new address the PDU took.
int applyIpConfigurationOrLogout(HandlerSession& session, const Section& section, int& failed,
                                 std::string& movedTo)
{
    const auto ip = section.find(kIpConfiguration);
    if (ip == section.end())
        return session.logout();
    if (setIpConfiguration(session.json(), ip->second) != 0) {
        ++failed;
        return 0;
    }
    if (const auto address = ip->second.find(kIpv4Address); address != ip->second.end() &&
                                                            !address->second.empty() &&
                                                            address->second != session.ipaddr())
        movedTo = address->second;
    return 0;
}

} // namespace

// The web pages answer only while the REST API is on, so switching it off comes after
// the last web request: the IP configuration (or the logout) first, then the switch.
// Switching it on comes first and needs a new login, after which the IP configuration
// is the last setting of the run.
SectionResult configureNetworkSection(const Section& section, const std::string& ipaddr,
                                      bool isHttps, const std::string& username,
                                      const std::string& password)
{
    HandlerSession session(kName, ipaddr, isHttps, username, password);
    if (const int status = session.login(); status != 0)
        return {status, username, password};
    int failed = applyTimeAndSyslog(session.json(), section, ipaddr);
    const auto webAccess = section.find(WEB_ACCESS_SUBSECTION);
    const std::optional<bool> restOn = webAccess == section.end()
                                           ? std::nullopt
                                           : requestedRestState(webAccess->second, ipaddr, failed);
    if (restOn == true) {
        if (!switchRestApi(true, ipaddr, username, password))
            return {-1, username, password, failed};
        if (const int status = session.json().loginIntoToPDU(); status != 0) {
            lbt::logError(ipaddr, std::string(kName) + ": json.loginIntoToPDU() failed");
            return {status, username, password, failed};
        }
    }
    std::string movedTo;
    const int status = applyIpConfigurationOrLogout(session, section, failed, movedTo);
    // After a move the switch goes to where the PDU is now, once it answers there.
    if (restOn == false &&
        !(movedTo.empty() ? switchRestApi(false, ipaddr, username, password)
                          : switchRestApi(false, movedTo, username, password, kLoginsAtNewAddress)))
        return {-1, username, password, failed, movedTo};
    return {status, username, password, failed, movedTo};
}

} // namespace ostrel::lbt
