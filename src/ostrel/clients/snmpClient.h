// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// SNMP v2c GET and SET of one INTEGER or OCTET STRING object on one PDU's agent (UDP
// port 161), with the outcome turned into a status code. A client belongs to the thread
// that made it: it holds its own target, communities and timing and shares nothing with
// other clients, so workers may run their own clients against their own PDUs at once.
#pragma once

#include "ostrel/clients/variant.h"
#include "ostrel/common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct variable_list;

namespace ostrel {

// Prepares the SNMP library (no configuration files, no MIBs, no persistent store, no
// log noise). Safe to call repeatedly and from several threads; the first call should
// come before any worker thread starts. snmpClient calls it too.
void initSnmpLibrary();

namespace snmp {

// A dotted-decimal object identifier ("1.3.6.1.2.1.1.2.0", a leading dot allowed) as
// its sub-identifiers; empty when the text is not one.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> parseOid(const std::string& text);
[[nodiscard]] std::string formatOid(const std::vector<std::uint32_t>& subIds);

// The name RFC 3416 gives an error-status ("noSuchName", "wrongType", ...);
// "unknownError(N)" for a value it does not define.
[[nodiscard]] std::string errorStatusName(long status);

// The text form of a response value: an octet string as its bytes, an object identifier
// in dotted-decimal form, an integer, counter, gauge or TimeTicks value as its decimal
// digits, an IP address as a dotted quad. Empty for the exception values
// (noSuchObject, noSuchInstance, endOfMibView) and for types without a text form.
[[nodiscard]] std::optional<std::string> valueText(const variable_list& binding);

// The value as an integer: integer-like types directly, an octet string when it holds
// a decimal number. Empty when it cannot be converted.
[[nodiscard]] std::optional<long long> valueInteger(const variable_list& binding);

} // namespace snmp

class snmpClient
{
public:
    // Bulk variant: `timeout` per send and `retries` resends (defaults 5 s and 5). The
    // logical-build variant ignores both (3 s, no resend, four attempts of the whole
    // request) and, when `verbose` is not given, takes the logical-build debug switch.
    snmpClient(Variant variant, std::string host, std::string rdStr, std::string wrStr,
               std::optional<bool> verbose = std::nullopt, int timeout = 5, int retries = 5);

    // (0, value); (-1, 0) on failure; (-2, 0) when the agent has no such instance. The
    // bulk variant turns every other error into (-1, 0); the logical-build variant lets
    // it reach the caller as TransportError or ProtocolError.
    [[nodiscard]] Result<long long> getCmdInteger(const std::string& oid);
    // (0, text); (-1, " ") on failure; (-2, " ") when the agent has no such instance.
    // Other errors (a malformed object identifier, an exception value other than
    // noSuchInstance, a value without a text form) reach the caller in both variants.
    [[nodiscard]] Result<std::string> getCmdString(const std::string& oid);
    // 0 done; -1 no usable response or an error-status. Other errors reach the caller.
    [[nodiscard]] int setCmdInteger(const std::string& oid, long long value);
    [[nodiscard]] int setCmdString(const std::string& oid, const std::string& value);

    // True when the binding carries the noSuchInstance exception value: only the value's
    // type decides, never its text.
    [[nodiscard]] static bool instanceExist(const variable_list& binding);

    [[nodiscard]] const std::string& ipAddr() const { return m_ipAddr; }
    [[nodiscard]] bool verbose() const { return m_verbose; }

private:
    struct Exchange;
    // Nothing for a GET; the INTEGER or OCTET STRING of a SET.
    using Value = std::variant<std::monostate, long long, std::string>;
    template <class T, class Fn> T repeat(Fn&& attempt);
    Result<long long> getIntegerOnce(const std::string& oid);
    Result<std::string> getStringOnce(const std::string& oid);
    int setOnce(const std::string& oid, const Value& value);
    Exchange request(const std::string& oid, const Value& value);
    void say(const std::string& text) const;

    Variant m_variant;
    std::string m_ipAddr;
    std::string m_readString;
    std::string m_writeString;
    bool m_verbose;
    std::chrono::milliseconds m_timeout;
    int m_retries;
};

} // namespace ostrel
