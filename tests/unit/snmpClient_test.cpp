// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/snmpClient.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel {
namespace {

// An identifier needs at least two numbers, each within 32 bits: 4294967295 is the largest
// accepted and 4294967296 is refused. One leading dot is allowed, but empty parts, a trailing dot
// or space and symbolic names are not.
TEST(SnmpOid, ParsesDottedDecimalAndRefusesAnythingElse)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    for (const Case& c :
         {Case{"1.3.6.1.2.1.1.2.0", true}, Case{".1.3.6.1.4.1.713705.10.1", true},
          Case{"1.3.6.1.2.1.1.4294967295", true}, Case{"", false}, Case{"1", false},
          Case{"1..3", false}, Case{"1.3.", false}, Case{"1.3.x", false}, Case{"1.3.6 ", false},
          Case{"1.3.4294967296", false}, Case{"sysObjectID.0", false}}) {
        EXPECT_EQ(snmp::parseOid(c.text).has_value(), c.valid) << c.text;
    }
    // The leading dot is not kept, so identifiers written either way come out as the same text.
    EXPECT_EQ(snmp::formatOid(*snmp::parseOid(".1.3.6.1.4.1.713705.10.1")),
              "1.3.6.1.4.1.713705.10.1");
}

// Codes outside the protocol's 0 to 18 keep their number in the name, so an odd answer from a PDU
// can still be told apart in a message.
TEST(SnmpErrorStatus, NamesFollowTheProtocol)
{
    struct Case
    {
        long status;
        const char* name;
    };
    for (const Case& c :
         {Case{0, "noError"}, Case{1, "tooBig"}, Case{2, "noSuchName"}, Case{5, "genErr"},
          Case{6, "noAccess"}, Case{7, "wrongType"}, Case{10, "wrongValue"},
          Case{13, "resourceUnavailable"}, Case{16, "authorizationError"}, Case{17, "notWritable"},
          Case{18, "inconsistentName"}, Case{19, "unknownError(19)"},
          Case{-1, "unknownError(-1)"}}) {
        EXPECT_EQ(snmp::errorStatusName(c.status), c.name) << c.status;
    }
}

// One response binding built by the library itself, as a response would carry it.
class Binding
{
public:
    // The library copies the value, so callers may pass pointers to data that ends with the call,
    // as number does with its own parameter. The length is in bytes, for object identifiers too.
    Binding(u_char type, const void* value, std::size_t length)
    {
        const oid name[] = {1, 3, 6, 1, 4, 1, 713705, 10, 1};
        snmp_varlist_add_variable(&m_list, name, OID_LENGTH(name), type, value, length);
    }
    ~Binding() { snmp_free_varbind(m_list); }
    // The destructor frees the list, so a copy would free it a second time. The factories below
    // still work, because a returned braced list builds the object in place.
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    const variable_list& get() const { return *m_list; }

    static Binding text(const std::string& s) { return {ASN_OCTET_STR, s.data(), s.size()}; }
    static Binding number(u_char type, long n) { return {type, &n, sizeof(n)}; }

private:
    // Must start as null, since the library then begins a new list and stores its head here.
    netsnmp_variable_list* m_list = nullptr;
};

// The text form keeps the value as it is, while the integer form also reads numeric text and
// ignores spaces around it: " -7 " stays as text and gives -7. The exception values have neither
// form, which sets them apart from empty text.
TEST(SnmpValue, TextAndIntegerForms)
{
    const oid sysObjectId[] = {1, 3, 6, 1, 4, 1, 713705, 10, 1};
    const unsigned char address[] = {10, 0, 0, 7};
    struct Case
    {
        const char* what;
        Binding binding;
        std::optional<std::string> text;
        std::optional<long long> integer;
    };
    // The Counter32 case is the largest unsigned 32-bit value; read as a signed 32-bit number it
    // would come out as -1.
    const Case cases[] = {
        {"text with =", Binding::text("a=b = c"), "a=b = c", std::nullopt},
        {"number as text", Binding::text("42"), "42", 42},
        {"signed number as text", Binding::text(" -7 "), " -7 ", -7},
        {"text that is not a number", Binding::text("4x"), "4x", std::nullopt},
        {"empty text", Binding::text(""), "", std::nullopt},
        {"UTF-8 bytes unchanged", Binding::text("Rack \xc3\xbc"), "Rack \xc3\xbc", std::nullopt},
        {"object identifier", Binding(ASN_OBJECT_ID, sysObjectId, sizeof(sysObjectId)),
         "1.3.6.1.4.1.713705.10.1", std::nullopt},
        {"negative integer", Binding::number(ASN_INTEGER, -5), "-5", -5},
        {"TimeTicks", Binding::number(ASN_TIMETICKS, 8640000), "8640000", 8640000},
        {"Counter32 top", Binding::number(ASN_COUNTER, 4294967295L), "4294967295", 4294967295LL},
        {"IP address", Binding(ASN_IPADDRESS, address, sizeof(address)), "10.0.0.7", std::nullopt},
        {"noSuchInstance", Binding(SNMP_NOSUCHINSTANCE, nullptr, 0), std::nullopt, std::nullopt},
        {"noSuchObject", Binding(SNMP_NOSUCHOBJECT, nullptr, 0), std::nullopt, std::nullopt},
        {"endOfMibView", Binding(SNMP_ENDOFMIBVIEW, nullptr, 0), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snmp::valueText(c.binding.get()), c.text) << c.what;
        EXPECT_EQ(snmp::valueInteger(c.binding.get()), c.integer) << c.what;
    }
}

// instanceExist answers true when the binding carries the noSuchInstance exception. It goes by the
// type of the binding, so a text value with the familiar wording counts as an ordinary value.
TEST(SnmpValue, OnlyTheExceptionValueMeansNoSuchInstance)
{
    EXPECT_TRUE(snmpClient::instanceExist(Binding(SNMP_NOSUCHINSTANCE, nullptr, 0).get()));
    EXPECT_FALSE(snmpClient::instanceExist(Binding(SNMP_NOSUCHOBJECT, nullptr, 0).get()));
    EXPECT_FALSE(snmpClient::instanceExist(
        Binding::text("No Such Instance currently exists at this OID").get()));
}

} // namespace
} // namespace ostrel
