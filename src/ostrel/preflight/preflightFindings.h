// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What a read-only look at one PDU found, channel by channel, and the plan a bulk
// operation would follow on it. Plain data; the probe fills it on one thread, the table
// and the report read it afterwards.
#pragma once

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/jobRecord.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::preflight {

// The operation a preflight looks ahead to, with its request.
struct Request
{
    using Operation = bulk::Operation;
    Operation operation = Operation::Upgrade;
    std::string version{}; // upgrade: the requested release
    bool allowDowngrade = false;
    std::string file{};        // putconf, namecfg, lbtconf: the file
    std::string outletState{}; // namecfg: the new outlet state
};

// A name or state the name configuration would change: "PDU 1 name", "outlet 1.3 name",
// "outlet 1.3 state", from what the PDU has to what the file asks.
struct Change
{
    std::string what;
    std::string from;
    std::string to;
};

struct PduFindings
{
    std::string address;
    // Channels that answered: SSH (its greeting), the web server on the scheme in use,
    // the FTPS control connection's greeting.
    bool sshAnswers = false;
    std::optional<long> webStatus{}; // the HTTP status of a request without a login
    std::string webScheme{};         // "http" or "https": the one asked
    std::optional<std::string> ftpsBanner{};
    // Logins: 0 taken, else the session's failure status (kStatusRefusedLogin for a refused
    // SSH login, kStatusWebLoginUnauthorized for a refused web login); unset when not tried.
    std::optional<int> sshLogin{};
    std::optional<int> webLogin{};
    std::string sshError{}; // why the SSH session failed, when it did
    std::optional<trust::PeerStatus> hostKey{};
    std::optional<trust::PeerStatus> certificate{};
    // Settings as found (over SSH or the web pages); unset when not readable.
    std::optional<bool> https{};
    std::optional<bool> restApi{};
    std::optional<bool> snmpV12{};
    std::optional<bool> outletControl{};
    bool snmpReadable = false; // an SNMP read with a community the PDU already grants worked
    std::vector<std::string> chainFirmware{}; // PDU 1 first
    // Things a real run would switch on to read or work, for the operator: "the REST API".
    std::vector<std::string> wouldNeed{};
    std::vector<Change> changes{};      // namecfg: what would change
    std::size_t workbookSections = 0;   // lbtconf: the sections the PDU's column sets
    std::vector<std::string> notes{};   // further findings, one line each
    std::optional<std::string> error{}; // set when the PDU cannot be planned: why
    record::FailureClass errorClass = record::FailureClass::Other;
};

// The plan for one PDU.
struct Plan
{
    bool planned = false; // false: the PDU could not be planned (see text)
    std::string text{};   // "not necessary", "direct", ... or why not planned
    record::FailureClass failureClass = record::FailureClass::Other; // when not planned
    int reboots = 0;
    long long pauseSeconds = 0; // by the job's own fixed pauses, unscaled
};

} // namespace ostrel::preflight
