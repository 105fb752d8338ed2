// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The device handle of a bulk job: one PDU's address and credentials with its three
// channels (SNMP accessors, device CLI and web API session, all bulk variant), and the
// temporary access around a job. A job that needs the web API, SNMP v1/v2c or outlet
// control while the PDU has them off switches them on with enableInterface, which saves
// what it finds, and puts the PDU back with restoreInterface. While enabled, entry
// SNMP_USER_INDEX of the PDU's SNMP v1 user table holds the tool's temporary access
// entry: the tool's own address and the run's two random communities.
//
// A handle belongs to one worker and one PDU and is dropped after that PDU's job; the
// functions here run on the caller's thread. Failures are statuses; exceptions of the
// web API session (a request that could not be made after login, an answer that is not
// JSON) pass through to the caller, after enableInterface has undone its changes.
#pragma once

#include "ostrel/common/defines.h"
#include "ostrel/interface/communityTexts.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "ostrel/interface/ostrelSnmpInterface.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <optional>
#include <string>
#include <utility>

namespace ostrel {

// The temporary access entry with the given own address; the address is copied as it is,
// unset included (the PDU then lets no host use the entry).
[[nodiscard]] SnmpV1User get_SNMP_SCRIPT_ACCESS(const std::optional<std::string>& myIPaddress);

// The entry SNMP_USER_INDEX that a job found, for putting back (record::found, key
// "snmpUser"): `read`, or in a run that continues an interrupted one, the entry that run
// found before it wrote the temporary access entry.
[[nodiscard]] SnmpV1User foundSnmpUser(const SnmpV1User& read);

class ostrelInterface
{
public:
    // Asks the PDU over SSH whether it serves HTTPS (guarded, up to five attempts) and
    // opens the web session accordingly, not logged in; when the question fails it prints
    // "ssh.isHttpsMode() failed" and takes HTTPS as on. The channels' verbosity is the
    // bulk debug switch now. Unset community texts are empty ones: the caller will not
    // use SNMP through this handle. `channels` goes to every SSH, web and FTPS session of
    // the handle (the FTPS uploads take it from `ssh.channels()`).
    ostrelInterface(std::string ipAddress, std::string username, std::string password,
                    const std::optional<std::string>& readCommunStr = std::nullopt,
                    const std::optional<std::string>& writeCommunStr = std::nullopt,
                    const ChannelSettings& channels = {});

    std::string ipAddr;
    std::string username;
    std::string password;
    std::optional<ostrelSnmpInterface> snmp; // a caller that needs no SNMP may reset it
    ostrelSshInterface ssh;
    ostrelJsonInterface json;
};

// What enableInterface found before it changed anything; restoreInterface writes it back.
// The SNMP members are unset when SNMP was not handled (or its read had not succeeded),
// outletControlData when outlet control was not handled.
struct currentState
{
    bool restfulEnabled = false;
    std::optional<JsonValue> snmpEnableData;
    std::optional<SnmpV1User> snmpData;
    std::optional<OutletControlRecord> outletControlData;
};

// Makes sure the web API is on (over SSH), then over the web API saves and switches on
// SNMP v1/v2c with the temporary access entry (enableSNMP) and outlet control
// (enableOutletControl). Web API steps are retried with a fresh login every 5 s, seven
// logins in all, resuming at the step that failed. With logoutHTTP false the handle's
// web session stays logged in. Returns (0, state); (-2, state) for refused credentials;
// another non-zero status of the CLI question or switch; (-1, state) with what was saved
// so far when seven tries did not get through.
// Whenever enabling fails after it changed something (seven failed tries, or an error of
// the web session, which is passed on afterwards), it first undoes its own changes: the
// web API writes in reverse order, up to five tries from a fresh login, then the web API
// switch over SSH. The caller has nothing to restore then; should the web writes not get
// through, the web API is left on, as restoreInterface leaves it.
[[nodiscard]] std::pair<int, currentState> enableInterface(ostrelInterface& ostrelpdu,
                                                           bool enableOutletControl = false,
                                                           bool enableSNMP = true,
                                                           bool logoutHTTP = true);

// For the run journal, once enableInterface has saved what it found: the "found" event
// with the web API state; when the run continues an interrupted one that knew this PDU,
// the state that run found replaces the one saved now (the interrupted job left the web
// API on), so that the restore puts back what the PDU had before either run.
void reportFoundState(const std::string& ipAddr, currentState& state);

// Writes the saved state back (SNMP settings and entry SNMP_USER_INDEX with restoreSNMP,
// outlet control with restoreOutletControlEnable), up to five tries each from a fresh
// login, then switches the web API off over SSH if it was off before. Returns 0; the
// status of the last failed web step after five tries; -1 when switching the web API off
// failed.
[[nodiscard]] int restoreInterface(ostrelInterface& ostrelpdu, const currentState& state,
                                   bool restoreOutletControlEnable = false,
                                   bool restoreSNMP = true);

} // namespace ostrel
