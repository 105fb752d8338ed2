// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A small BER codec for SNMP v1 and v2c messages: the message envelope, the Get,
// GetNext, GetBulk, Set and Response PDUs, and the value types an agent of a PDU
// answers with. Decoding is strict: a definite length that overruns or underruns its
// container, an over-long integer or sub-identifier, an unknown tag or trailing bytes
// make the whole datagram invalid, and the caller drops it. Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sim::ber {

using Oid = std::vector<std::uint32_t>;

// Dotted-decimal text ("1.3.6.1.2.1.1.1.0") to an OID; empty when the text is not one
// (a leading dot is allowed, as net-snmp prints them).
[[nodiscard]] std::optional<Oid> parseOid(std::string_view text);
[[nodiscard]] std::string oidText(const Oid& oid);
// Whether `prefix` is a (not necessarily proper) prefix of `oid`.
[[nodiscard]] bool startsWith(const Oid& oid, const Oid& prefix);

// The value tags of SNMP v2c (RFC 2578 and RFC 3416).
enum class Type : std::uint8_t {
    Integer = 0x02,
    OctetString = 0x04,
    Null = 0x05,
    ObjectId = 0x06,
    IpAddress = 0x40,
    Counter32 = 0x41,
    Gauge32 = 0x42,
    TimeTicks = 0x43,
    NoSuchObject = 0x80,
    NoSuchInstance = 0x81,
    EndOfMibView = 0x82,
};

[[nodiscard]] const char* typeName(Type type);

// One value. `number` holds INTEGER (a signed 32-bit value) and the unsigned 32-bit
// types; `bytes` an OCTET STRING or the four bytes of an IpAddress; `oid` an OID.
struct Value
{
    Type type = Type::Null;
    std::int64_t number = 0;
    std::string bytes;
    Oid oid;

    static Value integer(std::int64_t n) { return {Type::Integer, n, {}, {}}; }
    static Value text(std::string s) { return {Type::OctetString, 0, std::move(s), {}}; }
    static Value null() { return {}; }
    static Value objectId(Oid o) { return {Type::ObjectId, 0, {}, std::move(o)}; }
    static Value unsignedOf(Type t, std::uint32_t n) { return {t, n, {}, {}}; }
    static Value exception(Type t) { return {t, 0, {}, {}}; }

    bool operator==(const Value&) const = default;
};

struct VarBind
{
    Oid name;
    Value value;
    bool operator==(const VarBind&) const = default;
};

enum class PduType : std::uint8_t {
    Get = 0xA0,
    GetNext = 0xA1,
    Response = 0xA2,
    Set = 0xA3,
    GetBulk = 0xA5,
};

enum class Version : std::int64_t { V1 = 0, V2c = 1 };

// The error-status codes of RFC 3416.
enum ErrorStatus : int {
    kNoError = 0,
    kTooBig = 1,
    kNoSuchName = 2,
    kBadValue = 3,
    kReadOnly = 4,
    kGenErr = 5,
    kNoAccess = 6,
    kWrongType = 7,
    kWrongLength = 8,
    kWrongEncoding = 9,
    kWrongValue = 10,
    kNoCreation = 11,
    kInconsistentValue = 12,
    kResourceUnavailable = 13,
    kCommitFailed = 14,
    kUndoFailed = 15,
    kAuthorizationError = 16,
    kNotWritable = 17,
    kInconsistentName = 18,
};

[[nodiscard]] const char* errorStatusName(int status);

// A whole message. For GetBulk, errorStatus holds non-repeaters and errorIndex
// max-repetitions, as on the wire.
struct Message
{
    Version version = Version::V2c;
    std::string community;
    PduType type = PduType::Get;
    std::int32_t requestId = 0;
    std::int32_t errorStatus = 0;
    std::int32_t errorIndex = 0;
    std::vector<VarBind> bindings;
    bool operator==(const Message&) const = default;
};

// Empty when the datagram is not exactly one well-formed message.
[[nodiscard]] std::optional<Message> decodeMessage(std::string_view datagram);
[[nodiscard]] std::string encodeMessage(const Message& message);

} // namespace ostrel::sim::ber
