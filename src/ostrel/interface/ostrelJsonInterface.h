// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The client of one PDU's web API: JSON posted over HTTP or HTTPS to pages of the PDU's web
// server, with the session number ("cookie") the login hands out. One class serves both
// variants; an operation that only one variant has throws std::logic_error on the other.
//
// Errors: only the login turns a failed request into a status (-2). Every other request
// lets a failure reach the caller as an exception: TransportError when the request could
// not be made, ProtocolError when the answer is not JSON or lacks a member that is read.
// What the PDU sends is bounded first: an answer beyond MAX_JSON_ANSWER_BYTES is a
// TransportError; one nested deeper than 32 levels, a number outside the range its use
// allows or a flag that is neither true/false nor a number is a ProtocolError.
// The callers' catch-alls turn them into a failed step.
//
// Threads: an object belongs to one worker and is never used by two threads at once.
// Objects for different PDUs may be used in parallel; the process-wide own-address cache
// (IP_CACHE, one per variant) is safe under any number of workers.
#pragma once

#include "ostrel/clients/channelSettings.h"
#include "ostrel/clients/variant.h"
#include "ostrel/common/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

// JSON as read from and written to a PDU: members keep the order in which they were read.
using JsonValue = nlohmann::ordered_json;

// An entry of the PDU's SNMP v1 user table. On the wire: name, v4IP, read, write, enable.
struct SnmpV1User
{
    std::string name;
    std::optional<std::string> ipaddr; // unset is JSON null: no host may use the entry
    std::string readStr;
    std::string writeStr;
    bool enable = false;

    bool operator==(const SnmpV1User&) const = default;
};

// Whether the PDU accepts outlet switching commands: 0 or 1.
struct OutletControlRecord
{
    int enable = 0;

    bool operator==(const OutletControlRecord&) const = default;
};

// The counts of getOstrelGeometery; all but pduCount describe PDU 1.
struct OstrelGeometry
{
    int status = -1;
    long long pduCount = 0;
    long long phaseCount = 0;
    long long breakerCount = 0;
    long long outletCount = 0;
};

// Page names by configuration key (logical-build variant): element GET is the page read,
// element SET the page written; an empty name means the direction does not exist.
using OperateTable = std::map<std::string, std::array<std::string, 2>, std::less<>>;

// The tool's own address as each PDU saw it at a login, by PDU address. Lives for the
// process, is filled only by successful discoveries and never emptied. Safe from any thread.
class OwnAddressCache
{
public:
    [[nodiscard]] std::optional<std::string> find(const std::string& pduAddress) const;
    void store(const std::string& pduAddress, const std::string& ownAddress);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_addresses;
};

// The cache of the given variant (each variant has its own).
[[nodiscard]] OwnAddressCache& IP_CACHE(Variant variant);

class JsonPoster;

class ostrelJsonInterface
{
public:
    // Indexes into an OperateTable entry.
    static constexpr int GET = 0;
    static constexpr int SET = 1;

    // A missing `verbose` is off in the bulk variant and the logical-build debug switch
    // (taken now) in the logical-build variant.
    ostrelJsonInterface(Variant variant, const std::string& ipAddr, bool isHttpsMode,
                        std::string username, std::string password,
                        std::optional<bool> verbose = std::nullopt,
                        const ChannelSettings& channels = {});
    // The same over the given transport in place of libcurl's.
    ostrelJsonInterface(Variant variant, std::string ipAddr, bool isHttpsMode, std::string username,
                        std::string password, std::optional<bool> verbose,
                        std::unique_ptr<JsonPoster> transport);
    ~ostrelJsonInterface();
    ostrelJsonInterface(ostrelJsonInterface&&) noexcept;
    ostrelJsonInterface& operator=(ostrelJsonInterface&&) noexcept;
    ostrelJsonInterface(const ostrelJsonInterface&) = delete;
    ostrelJsonInterface& operator=(const ostrelJsonInterface&) = delete;

    [[nodiscard]] Variant variant() const { return m_variant; }
    [[nodiscard]] const std::string& ipAddr() const { return m_ipAddr; }
    [[nodiscard]] bool isHttpsMode() const { return m_isHttpsMode; }
    [[nodiscard]] const std::string& username() const { return m_username; }
    // The login password, for a request that must prove it again (a password change);
    // never printed.
    [[nodiscard]] const std::string& password() const { return m_password; }
    [[nodiscard]] bool verbose() const { return m_verbose; }
    // The session number of the last login; unset before login and after logout.
    [[nodiscard]] const std::optional<long long>& cookie() const { return m_cookie; }
    // The tool's own address as this PDU sees it, found at login; unset when the event
    // log could not be read, "0.0.0.0" when it named no login of this user.
    [[nodiscard]] const std::optional<std::string>& myIPaddress() const { return m_myIPaddress; }

    // "https://<address>/<page>" or "http://<address>/<page>".
    [[nodiscard]] std::string createUrl(const std::string& pageName) const;

    // 0; -1 an answer other than 200 (bulk: other than 200 and 401); -2 the request could
    // not be made; -3 (bulk only) an answer 401. Discovers the own address (see
    // myIPaddress); a failure of the discovery's reads reaches the caller as an exception.
    // A session still held is ended first (endSession): the PDU's table of sessions is
    // small, and a login never leaves one behind.
    [[nodiscard]] int loginIntoToPDU();
    // The same login without the own-address discovery, whose event-log read waits 3 s:
    // for a caller that may not need the address (myIPaddress stays unset until
    // discoverOwnAddress).
    [[nodiscard]] int loginWithoutOwnAddress();
    // The own-address discovery of a login, on the session held: from IP_CACHE, else from
    // the event log. A failure of its reads reaches the caller as an exception.
    void discoverOwnAddress();
    // 0, also without a session (then nothing is sent); -1 an answer other than 200. The
    // cookie is forgotten whatever the answer.
    [[nodiscard]] int logoutOfPDU();
    // Logs the held session out, if there is one, whatever the PDU answers or whether it
    // answers at all. Never throws and leaves the calling thread's failure cause as it
    // was: for the ways out of a job, where the failure that matters came before. The
    // destructor does the same for a session still held.
    void endSession() noexcept;
    // The same without a word when the PDU refuses the logout: for a session the PDU may
    // have ended itself (the password of its account changed, the account was deleted).
    void endSessionQuietly() noexcept;
    // Bulk. Forgets the cookie without a request; 0. Only for a session the PDU has
    // already ended (a reboot): any other is ended with endSession.
    int invalidateSession();
    // Bulk. 0 when a cookie is held, else the status of loginIntoToPDU.
    [[nodiscard]] int autoLogin();

    // The latest event log as text: (0, text) or (-1, ""). Reads the geometry and a load
    // segment first and pauses 3 s, as the PDU needs before the log is current.
    [[nodiscard]] Result<std::string> getEventLog();
    // Posts the cookie, followed by `data` (ready JSON member text such as "\"pdu_id\":0")
    // when not empty, and parses the answer: (0, answer) or (-1, 0).
    [[nodiscard]] Result<JsonValue>
    getJsonData(const std::string& page, const std::string& data = "", bool verboseErrors = true);
    // Logical-build. Posts the object, into which the caller has put the cookie; 0 or -1.
    [[nodiscard]] int sendJsonData(const std::string& page, const JsonValue& object);
    // Logical-build. Posts ready JSON text, into which the caller has put the cookie, for
    // a caller that reports the answer's HTTP status itself; returns that status.
    [[nodiscard]] int postJsonText(const std::string& page, const std::string& body);
    // Logical-build. The configuration pages by key.
    [[nodiscard]] const OperateTable& operateTable() const;

    [[nodiscard]] OstrelGeometry getOstrelGeometery(bool verboseErrors = true,
                                                    bool ignoreErrors = false);
    // Bulk. Log in by themselves, with two tries; a second refusal gives -3 at once.
    [[nodiscard]] Result<long long> getPduCount();
    // `pduNum` counts from 1.
    [[nodiscard]] Result<std::string> getFirmwareVersion(int pduNum);

    // Bulk. The SNMP settings object of request type "main": (0, object) or (-1, null).
    [[nodiscard]] Result<JsonValue> getSnmpStatus();
    // Bulk. Sets main.snmp_version and main.snmp_enable from main.v12_enable and
    // main.v3_enable, in place; returns the same object.
    static JsonValue& convertSnmpMainGetToPost(JsonValue& formdata);
    // Bulk. Switches SNMP v1/v2c on, keeping v3 as it is; 0 or -1.
    [[nodiscard]] int enableSnmpv12();
    // Bulk. Writes back an object read by getSnmpStatus (converted in place); 0 or -1.
    [[nodiscard]] int setSnmpStatus(JsonValue& formdata);

    // Entry `userNumber` (from 0) of the SNMP v1 user table: (0, record) or (-1, {}).
    [[nodiscard]] Result<SnmpV1User> getV1User(int userNumber);
    // Overwrites entry `userNumber`; the other entries go back as read. 0 or -1.
    [[nodiscard]] int setV1User(int userNumber, const SnmpV1User& record);

    // Bulk. (0, record) or (-1, {}).
    [[nodiscard]] Result<OutletControlRecord> getOutletControlEnable();
    // Bulk. 0 or -1.
    [[nodiscard]] int setOutletControlEnable(const OutletControlRecord& record);

    // Prints on the console (bulk: only when verbose).
    void printMessage(const std::string& msg) const;

private:
    struct Answer;
    [[nodiscard]] Answer post(const std::string& page, const std::string& body);
    [[nodiscard]] JsonValue parsed(const Answer& answer, const std::string& page) const;
    [[nodiscard]] long long heldCookie(const char* operation) const;
    void requireVariant(Variant variant, const char* operation) const;
    [[nodiscard]] int logout(bool reportRefusal);
    void endSession(bool reportRefusal) noexcept;
    [[nodiscard]] int login(bool discover);
    [[nodiscard]] Result<JsonValue> readV1Users(const char* operation);
    [[nodiscard]] Result<JsonValue> readWithLogin(const std::string& page);
    [[nodiscard]] int postWrite(const std::string& page, const std::string& body,
                                const char* failure);
    void debug(const std::string& message) const;

    Variant m_variant;
    std::string m_ipAddr;
    bool m_isHttpsMode;
    std::string m_username;
    std::string m_password;
    bool m_verbose;
    std::optional<long long> m_cookie;
    std::optional<std::string> m_myIPaddress;
    std::unique_ptr<JsonPoster> m_transport;
};

} // namespace ostrel
