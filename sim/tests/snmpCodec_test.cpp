// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "berCodec.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel::sim::ber {
namespace {

// Checks the SNMP message codec against bytes written out by hand and against itself. A
// captured-style request, kNetSnmpGet, anchors the format: it must decode to known fields and
// encode back to the same bytes, and most malformed cases are small changes to it. sampleMessage()
// supplies the wider range of values for the round trips. The last test mutates both at random and
// requires that whatever still decodes survives another encode and decode.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    // Taking ints lets callers write values such as 0xa0, which do not fit a signed char, and zero
    // bytes are kept like any other.
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

Oid oid(const char* text)
{
    // The result is dereferenced unchecked, so the text must be a valid OID; malformed ones are
    // tested on parseOid itself.
    return *parseOid(text);
}

// What `snmpget -v2c -c public HOST 1.3.6.1.2.1.1.1.0` sends, request-id 0x12345678.
const std::string kNetSnmpGet =
    bytes({0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xa0, 0x1c,
           0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0e, 0x30,
           0x0c, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00});

Message sampleMessage()
{
    Message m;
    m.community = "private";
    m.type = PduType::Response;
    m.requestId = -5;
    // The values sit at the edges of their types: the smallest 32-bit integer, the largest
    // TimeTicks, a zero gauge, text outside ASCII, and the exceptions that carry no content. The
    // name 2.999.1 matters because its first two numbers share one sub-identifier, 2 * 40 + 999 =
    // 1079, which needs two bytes.
    m.bindings = {
        {oid("1.3.6.1.4.1.713705.10.1.1.2.1.2.1"), Value::text("Rack A \xc3\xa9t\xc3\xa9")},
        {oid("1.3.6.1.2.1.1.2.0"), Value::objectId(oid("1.3.6.1.4.1.713705.10.1"))},
        {oid("1.3.6.1.2.1.1.3.0"), Value::unsignedOf(Type::TimeTicks, 4294967295u)},
        {oid("1.3.6.1.2.1.4.20.1.1.127.0.0.1"), {Type::IpAddress, 0, bytes({127, 0, 0, 1}), {}}},
        {oid("2.999.1"), Value::integer(-2147483648LL)},
        {oid("1.3.6.1.2.1.2.2.1.10.1"), Value::unsignedOf(Type::Counter32, 128)},
        {oid("1.3.6.1.2.1.2.2.1.5.1"), Value::unsignedOf(Type::Gauge32, 0)},
        {oid("1.3.6.1.9"), Value::exception(Type::NoSuchInstance)},
        {oid("1.3.6.1.10"), Value::exception(Type::NoSuchObject)},
        {oid("1.3.6.1.11"), Value::exception(Type::EndOfMibView)},
        {oid("1.3.6.1.12"), Value::null()},
    };
    return m;
}

TEST(BerCodec, DecodesWhatNetSnmpSends)
{
    auto message = decodeMessage(kNetSnmpGet);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->version, Version::V2c);
    EXPECT_EQ(message->community, "public");
    EXPECT_EQ(message->type, PduType::Get);
    EXPECT_EQ(message->requestId, 0x12345678);
    ASSERT_EQ(message->bindings.size(), 1u);
    EXPECT_EQ(oidText(message->bindings[0].name), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(message->bindings[0].value.type, Type::Null);
    // Byte equality is stricter than a round trip: the encoder must choose the same short lengths
    // and integers as the request.
    EXPECT_EQ(encodeMessage(*message), kNetSnmpGet);
}

TEST(BerCodec, RoundTripsEveryValueTypeAndPdu)
{
    Message m = sampleMessage();
    // Five PDU types in two versions make ten messages. The codec does not tie value types to the
    // version, so the exceptions must also pass in V1.
    for (PduType type :
         {PduType::Get, PduType::GetNext, PduType::Set, PduType::Response, PduType::GetBulk}) {
        for (Version version : {Version::V1, Version::V2c}) {
            m.type = type;
            m.version = version;
            auto decoded = decodeMessage(encodeMessage(m));
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, m);
        }
    }
}

TEST(BerCodec, EncodesIntegersAndSubIdentifiersMinimally)
{
    struct Case
    {
        Value value;
        std::string content; // tag, length, bytes
    };
    // Integers are two's complement in the fewest bytes that keep the sign. 128 needs a leading
    // 00, since 0x80 alone would read as -128; -129 needs ff before 7f, since 7f alone is 127. The
    // same rule gives the largest counter five bytes. In the OID, 713705 = 43 * 16384 + 71 * 128 +
    // 105 becomes ab c7 69, with the top bit set on all but the last byte.
    const Case cases[] = {
        {Value::integer(0), bytes({0x02, 0x01, 0x00})},
        {Value::integer(127), bytes({0x02, 0x01, 0x7f})},
        {Value::integer(128), bytes({0x02, 0x02, 0x00, 0x80})},
        {Value::integer(-1), bytes({0x02, 0x01, 0xff})},
        {Value::integer(-129), bytes({0x02, 0x02, 0xff, 0x7f})},
        {Value::unsignedOf(Type::Counter32, 4294967295u),
         bytes({0x41, 0x05, 0x00, 0xff, 0xff, 0xff, 0xff})},
        {Value::objectId(oid("1.3.6.1.4.1.713705")),
         bytes({0x06, 0x08, 0x2b, 0x06, 0x01, 0x04, 0x01, 0xab, 0xc7, 0x69})},
    };
    for (const Case& c : cases) {
        Message m;
        m.bindings = {{oid("1.3"), c.value}};
        std::string encoded = encodeMessage(m);
        EXPECT_NE(encoded.find(c.content), std::string::npos) << typeName(c.value.type);
        EXPECT_EQ(decodeMessage(encoded)->bindings[0].value, c.value);
    }
}

TEST(BerCodec, UsesLongLengthsForLargeMessages)
{
    Message m;
    m.bindings = {{oid("1.3.6.1"), Value::text(std::string(70000, 'x'))}};
    std::string encoded = encodeMessage(m);
    // Byte 0 is the tag and byte 1 starts the length. The content exceeds 65535 bytes, so two
    // length bytes are not enough; 0x83 is the long-form bit plus a count of three.
    EXPECT_EQ(static_cast<unsigned char>(encoded[1]), 0x83); // three length bytes
    // The decoder returns an optional; an empty one compares unequal to the message, so a refusal
    // fails here too.
    EXPECT_EQ(decodeMessage(encoded), m);
}

// Replaces `count` bytes at `at` of the valid request by `with`.
std::string patched(std::size_t at, std::size_t count, const std::string& with)
{
    std::string out = kNetSnmpGet;
    return out.replace(at, count, with);
}

TEST(BerCodec, RejectsMalformedMessages)
{
    struct Case
    {
        const char* what;
        std::string datagram;
    };
    // The offsets count into kNetSnmpGet, 43 bytes long: 1 is the outer length (0x29, 41), 2 the
    // version's tag and 4 its value, 5 the community's tag, 13 the PDU's tag, 39 and 40 the last
    // two bytes of the name. Any change to that constant must keep them in step. The five-byte
    // request-id is written out in full because the lengths around it grow by one as well, which
    // leaves the integer's size as the only fault.
    const Case cases[] = {
        {"empty", ""},
        {"trailing byte", kNetSnmpGet + '\0'},
        {"indefinite outer length", patched(1, 1, bytes({0x80}))},
        {"outer length too long", patched(1, 1, bytes({0x2a}))},
        {"outer length too short", patched(1, 1, bytes({0x28}))},
        {"five length bytes", patched(1, 1, bytes({0x85, 0, 0, 0, 0, 0x29}))},
        {"version 3", patched(4, 1, bytes({0x03}))},
        {"version not an integer", patched(2, 1, bytes({0x04}))},
        {"community not a string", patched(5, 1, bytes({0x02}))},
        {"trap PDU", patched(13, 1, bytes({0xa4}))},
        {"report PDU", patched(13, 1, bytes({0xa8}))},
        {"request-id of five bytes",
         bytes({0x30, 0x2a, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',
                'i',  'c',  0xa0, 0x1d, 0x02, 0x05, 0x01, 0x12, 0x34, 0x56, 0x78,
                0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0e, 0x30, 0x0c, 0x06,
                0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00})},
        {"sub-identifier padded with 0x80", patched(39, 1, bytes({0x80}))},
        {"OID ends inside a sub-identifier", patched(40, 1, bytes({0x81}))},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decodeMessage(c.datagram)) << c.what;
}

TEST(BerCodec, RejectsEveryTruncationAndBadValueLengths)
{
    // Runs over each prefix from 0 to 42 bytes; the full 43 are left out because they are valid.
    for (std::size_t n = 0; n < kNetSnmpGet.size(); ++n)
        EXPECT_FALSE(decodeMessage(kNetSnmpGet.substr(0, n))) << n;

    // Wraps one encoded value in a correct Set request, from the inside out, so that each length
    // is known when it is written. Lengths take a single byte, so every part must stay below 128.
    // For the six-byte IpAddress the binding is 10 bytes, the finished list 14, the PDU 23 and the
    // body 30.
    auto withValue = [](const std::string& tlv) {
        std::string binding = bytes({0x06, 0x02, 0x2b, 0x06}) + tlv;
        std::string list = bytes({0x30, static_cast<int>(binding.size())}) + binding;
        list = bytes({0x30, static_cast<int>(list.size())}) + list;
        std::string pdu = bytes({0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) + list;
        std::string body =
            bytes({0x02, 0x01, 0x01, 0x04, 0x00, 0xa3, static_cast<int>(pdu.size())}) + pdu;
        return bytes({0x30, static_cast<int>(body.size())}) + body;
    };
    // The valid case comes first: it shows that the wrapper itself decodes, so the refusals below
    // are due to the value.
    EXPECT_TRUE(decodeMessage(withValue(bytes({0x40, 0x04, 1, 2, 3, 4}))));
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x40, 0x03, 1, 2, 3}))));       // IpAddress
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x41, 0x01, 0x80}))));          // negative counter
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x43, 0x05, 1, 0, 0, 0, 0})))); // over 32 bits
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x02, 0x05, 0, 0, 0, 0, 1})))); // over 32 bits
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x06, 0x00}))));                // empty OID
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x02, 0x00}))));                // empty integer
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x05, 0x01, 0x00}))));          // NULL with content
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x46, 0x01, 0x01}))));          // Counter64
    // The sub-identifier 90 80 80 80 00 is 16 * 128^4 = 4294967296, one more than 32 bits can
    // hold.
    EXPECT_FALSE(decodeMessage(withValue(bytes({0x06, 0x06, 0x2b, 0x90, 0x80, 0x80, 0x80, 0x00}))));
}

TEST(BerCodec, ParsesDottedOids)
{
    // A leading dot is accepted and leaves no trace in the result.
    EXPECT_EQ(parseOid(".1.3.6.1"), (Oid{1, 3, 6, 1}));
    EXPECT_EQ(parseOid("1.3.6.1.4.1.713705.10.1"), (Oid{1, 3, 6, 1, 4, 1, 713705, 10, 1}));
    // Under a first number of 2 the second may go past 39; under 1 it may not, which is why 1.40
    // is among the refused ones below.
    EXPECT_EQ(parseOid("2.999"), (Oid{2, 999}));
    // Also refused: fewer than two numbers, empty parts, stray characters, a first number above 2,
    // a sign, and a number one past the 32-bit limit.
    for (const char* bad :
         {"", "1", "1.", "1..3", "1.3a", "3.1", "1.40", "1.3.-1", "1.3.4294967296"})
        EXPECT_FALSE(parseOid(bad)) << bad;
    EXPECT_EQ(oidText(Oid{1, 3, 6, 1, 4294967295u}), "1.3.6.1.4294967295");
}

// Decoding mutated valid packets never crashes, and whatever decodes encodes to a
// message that decodes to the same thing.
TEST(BerCodec, SurvivesMutatedPackets)
{
    // The fixed seed gives the same mutations on every run, so a failing packet can be met again.
    std::mt19937 random(20261218);
    const std::vector<std::string> seeds = {kNetSnmpGet, encodeMessage(sampleMessage())};
    int accepted = 0;
    for (int iteration = 0; iteration < 50000; ++iteration) {
        std::string packet = seeds[static_cast<std::size_t>(iteration) % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 4);
        // A resize to 0 or an erase can empty the packet; the loop then stops, since the modulo
        // below would divide by zero.
        for (int e = 0; e < edits && !packet.empty(); ++e) {
            std::size_t at = random() % packet.size();
            switch (random() % 4) {
            case 0:
                packet[at] = static_cast<char>(random());
                break;
            case 1:
                packet.insert(at, 1, static_cast<char>(random()));
                break;
            case 2:
                // erase() stops at the end of the string, so the count may run past it.
                packet.erase(at, 1 + random() % 8);
                break;
            default:
                packet.resize(at);
            }
        }
        auto decoded = decodeMessage(packet);
        // Refusing a mutated packet is a correct outcome; only accepted ones are held to the round
        // trip.
        if (!decoded)
            continue;
        ++accepted;
        auto again = decodeMessage(encodeMessage(*decoded));
        ASSERT_TRUE(again);
        // Messages are compared, not bytes, so the packet need not have been in the form the
        // encoder would choose.
        ASSERT_EQ(*again, *decoded);
    }
    // Without this a decoder that refused everything would pass the loop.
    EXPECT_GT(accepted, 0); // some mutations (in values, names) stay valid
}

} // namespace
} // namespace ostrel::sim::ber
