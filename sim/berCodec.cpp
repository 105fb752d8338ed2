// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "berCodec.h"

#include <array>
#include <charconv>

namespace ostrel::sim::ber {

namespace {

// Translates SNMP messages between datagram bytes and the Message struct. Decoding works from the
// outside in: a Reader splits a container into tag, length and value, and each value is handed to
// a new Reader or to a leaf decoder until the variable bindings are reached. The nested views all
// point into the caller's datagram, and text is copied only when it is stored in the result.
// Encoding runs the other way, from the innermost element outwards, because a length stands in
// front of the content it measures. Nothing is shared between calls, and a failure at any depth
// rejects the whole datagram.
constexpr std::uint8_t kSequence = 0x30;
// Longest OID accepted, counted in sub-identifiers. The text parser and the wire decoder both
// apply it, so an OID is not accepted by one and refused by the other for its length.
constexpr std::size_t kMaxSubIds = 128;

// A cursor over one TLV container. Every read checks the bytes left, so no input can
// make it read past the end.
class Reader
{
public:
    // Keeps a view and not a copy, so the bytes must outlive the reader and every content view
    // taken from it.
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    // Decoders call this last to reject trailing bytes inside a container that otherwise read
    // well.
    bool atEnd() const { return m_pos == m_bytes.size(); }

    // Reads one tag and its definite length; `content` is the value's bytes.
    bool next(std::uint8_t& tag, std::string_view& content)
    {
        // The smallest element is a tag and a one-byte length. The subtraction cannot wrap,
        // because m_pos never passes the size.
        if (m_bytes.size() - m_pos < 2)
            return false;
        tag = byteAt(m_pos++);
        std::size_t length = 0;
        // The length is compared with the bytes left, not added to m_pos, so a huge length cannot
        // overflow the check. After a failure the cursor may already stand past the tag, so the
        // caller has to give up on this reader.
        if (!readLength(length) || length > m_bytes.size() - m_pos)
            return false;
        content = m_bytes.substr(m_pos, length);
        m_pos += length;
        return true;
    }

    bool expect(std::uint8_t wanted, std::string_view& content)
    {
        std::uint8_t tag = 0;
        // The element is consumed even when its tag is not the wanted one, so this cannot be used
        // to probe for an optional element.
        return next(tag, content) && tag == wanted;
    }

private:
    std::uint8_t byteAt(std::size_t i) const { return static_cast<std::uint8_t>(m_bytes[i]); }

    bool readLength(std::size_t& length)
    {
        if (m_pos >= m_bytes.size())
            return false;
        std::uint8_t first = byteAt(m_pos++);
        // Short form: a first byte below 0x80 is the length itself. Otherwise its low seven bits
        // say how many length bytes follow, the most significant first: 82 01 00 is a length of
        // 256.
        if (first < 0x80) {
            length = first;
            return true;
        }
        std::size_t count = first & 0x7F;
        // 0x80 is the indefinite form, which SNMP forbids; more than 4 bytes is absurd
        // for a datagram.
        if (count == 0 || count > 4 || count > m_bytes.size() - m_pos)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | byteAt(m_pos++);
        return true;
    }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

bool decodeSigned(std::string_view content, std::int64_t& out)
{
    // Four bytes at most keep the result within a signed 32-bit range, which readInt32 relies on.
    // For example FF 7F starts as -1 and becomes -1 * 256 + 127 = -129.
    if (content.empty() || content.size() > 4)
        return false;
    // The first byte carries the sign: it is meant to widen as a signed value.
    // NOLINTBEGIN(bugprone-signed-char-misuse)
    std::int64_t value = static_cast<std::int8_t>(content[0]);
    // NOLINTEND(bugprone-signed-char-misuse)
    for (std::size_t i = 1; i < content.size(); ++i)
        value = value * 256 + static_cast<std::uint8_t>(content[i]);
    out = value;
    return true;
}

bool decodeUnsigned(std::string_view content, std::int64_t& out)
{
    // Up to four value bytes, plus a leading zero when the top bit is set.
    if (content.empty() || content.size() > 5)
        return false;
    // These types have no sign, so a set top bit in the first byte would mean a negative number.
    // The largest value is therefore written 00 FF FF FF FF, and the next check allows a fifth
    // byte only for that leading zero.
    if (static_cast<std::uint8_t>(content[0]) & 0x80)
        return false;
    if (content.size() == 5 && content[0] != 0)
        return false;
    std::int64_t value = 0;
    for (char c : content)
        value = value * 256 + static_cast<std::uint8_t>(c);
    out = value;
    return true;
}

bool decodeOid(std::string_view content, Oid& out)
{
    if (content.empty())
        return false;
    out.clear();
    // Sub-identifiers come in groups of seven bits, the highest group first, with the top bit set
    // on all but the last byte. The 64-bit accumulator leaves room for one more shift before the
    // 32-bit limit is checked.
    std::uint64_t current = 0;
    bool inSubId = false;
    for (char c : content) {
        auto byte = static_cast<std::uint8_t>(c);
        if (!inSubId && byte == 0x80)
            return false; // a padded sub-identifier is not minimal
        current = (current << 7) | (byte & 0x7F);
        if (current > 0xFFFFFFFFu)
            return false;
        inSubId = byte & 0x80;
        if (inSubId)
            continue;
        if (out.empty()) {
            // The first encoded number packs two sub-identifiers as 40 * first + second. 2B is 43,
            // giving 1.3; 88 37 is 8 * 128 + 55 = 1079, giving 2.999. From 80 upwards the first is
            // always 2, since only under 2 may the second exceed 39.
            auto first = static_cast<std::uint32_t>(current < 80 ? current / 40 : 2);
            out.push_back(first);
            out.push_back(static_cast<std::uint32_t>(current - 40u * first));
        } else {
            out.push_back(static_cast<std::uint32_t>(current));
        }
        if (out.size() > kMaxSubIds)
            return false;
        current = 0;
    }
    // Content that stops while a continuation bit is still set is a truncated sub-identifier.
    return !inSubId;
}

bool decodeValue(std::uint8_t tag, std::string_view content, Value& out)
{
    // Starts from a fresh value so that fields the type does not use keep their defaults, which
    // the comparison of two values also looks at.
    out = Value{};
    // The enum has a fixed underlying type, so casting any tag byte is well defined. A tag that is
    // not listed matches no case and reaches the final return false.
    out.type = static_cast<Type>(tag);
    switch (out.type) {
    case Type::Integer:
        return decodeSigned(content, out.number);
    case Type::OctetString:
        out.bytes = std::string(content);
        return true;
    case Type::Null:
    case Type::NoSuchObject:
    case Type::NoSuchInstance:
    case Type::EndOfMibView:
        return content.empty();
    case Type::ObjectId:
        return decodeOid(content, out.oid);
    case Type::IpAddress:
        out.bytes = std::string(content);
        return content.size() == 4;
    case Type::Counter32:
    case Type::Gauge32:
    case Type::TimeTicks:
        return decodeUnsigned(content, out.number);
    }
    return false;
}

bool decodeBinding(std::string_view content, VarBind& out)
{
    Reader reader(content);
    std::string_view name;
    std::uint8_t tag = 0;
    std::string_view value;
    // The chain must stay in this order, because each step moves the same cursor: name, then
    // value, then the check that nothing follows.
    return reader.expect(static_cast<std::uint8_t>(Type::ObjectId), name) &&
           decodeOid(name, out.name) && reader.next(tag, value) &&
           decodeValue(tag, value, out.value) && reader.atEnd();
}

bool decodeBindings(std::string_view content, std::vector<VarBind>& out)
{
    Reader reader(content);
    while (!reader.atEnd()) {
        std::string_view item;
        VarBind binding;
        // A failure may leave earlier bindings in the output. That does no harm, as decodeMessage
        // then returns no message at all. An empty list is valid.
        if (!reader.expect(kSequence, item) || !decodeBinding(item, binding))
            return false;
        out.push_back(std::move(binding));
    }
    return true;
}

bool isPduTag(std::uint8_t tag)
{
    // Lists the PDUs that Message can represent. Others, such as the v1 trap with tag 0xA4, are
    // refused before their content is looked at.
    switch (static_cast<PduType>(tag)) {
    case PduType::Get:
    case PduType::GetNext:
    case PduType::Response:
    case PduType::Set:
    case PduType::GetBulk:
        return true;
    }
    return false;
}

bool readInt32(Reader& reader, std::int32_t& out)
{
    std::string_view content;
    std::int64_t value = 0;
    if (!reader.expect(static_cast<std::uint8_t>(Type::Integer), content) ||
        !decodeSigned(content, value))
        return false;
    // Loses nothing, since decodeSigned accepts no more than four bytes.
    out = static_cast<std::int32_t>(value);
    return true;
}

bool decodePdu(std::string_view content, Message& out)
{
    Reader reader(content);
    std::string_view bindings;
    return readInt32(reader, out.requestId) && readInt32(reader, out.errorStatus) &&
           readInt32(reader, out.errorIndex) && reader.expect(kSequence, bindings) &&
           decodeBindings(bindings, out.bindings) && reader.atEnd();
}

// ---- encoding ----

void appendLength(std::string& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
        return;
    }
    // Long form: the loop collects the length bytes lowest first, and they are written out in
    // reverse. 300 is 0x012C, so it is stored as 2C 01 and sent as 82 01 2C.
    std::array<char, 4> bytes{};
    int count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        bytes[static_cast<std::size_t>(count++)] = static_cast<char>(rest & 0xFF);
    out.push_back(static_cast<char>(0x80 | count));
    while (count > 0)
        out.push_back(bytes[static_cast<std::size_t>(--count)]);
}

void appendTlv(std::string& out, std::uint8_t tag, std::string_view content)
{
    out.push_back(static_cast<char>(tag));
    // The size is written before the content, so a container must be complete before it is
    // wrapped.
    appendLength(out, content.size());
    out.append(content);
}

std::string signedBytes(std::int64_t value)
{
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
        // Stops once the rest is pure sign and the top bit already written shows that sign, which
        // gives the shortest form. 127 is 7F, 128 needs 00 80 to stay positive, and -129 is FF 7F.
        value >>= 8; // arithmetic shift keeps the sign
    } while (!((value == 0 && !(bytes[0] & 0x80)) || (value == -1 && (bytes[0] & 0x80))));
    return bytes;
}

std::string oidBytes(const Oid& oid)
{
    std::string bytes;
    auto appendSubId = [&bytes](std::uint64_t v) {
        // The last byte has no continuation bit; the higher groups are put in front of it with the
        // bit set. 1079 gives 37 first, then 88 before it.
        std::string chunk(1, static_cast<char>(v & 0x7F));
        for (v >>= 7; v != 0; v >>= 7)
            chunk.insert(chunk.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        bytes += chunk;
    };
    // Folds the first two sub-identifiers into one number, the reverse of decodeOid; missing ones
    // count as zero. The loop below therefore starts at index 2.
    std::uint64_t first = oid.empty() ? 0 : oid[0] * 40ull + (oid.size() > 1 ? oid[1] : 0);
    appendSubId(first);
    for (std::size_t i = 2; i < oid.size(); ++i)
        appendSubId(oid[i]);
    return bytes;
}

std::string valueBytes(const Value& value)
{
    switch (value.type) {
    case Type::Integer:
    case Type::Counter32:
    case Type::Gauge32:
    case Type::TimeTicks:
        // The unsigned types can share the signed form because number is 64 bits wide: 4294967295
        // is positive there and comes out as 00 FF FF FF FF, which decodeUnsigned accepts.
        return signedBytes(value.number);
    case Type::OctetString:
    case Type::IpAddress:
        return value.bytes;
    case Type::ObjectId:
        return oidBytes(value.oid);
    case Type::Null:
    case Type::NoSuchObject:
    case Type::NoSuchInstance:
    case Type::EndOfMibView:
        break;
    }
    return {};
}

void appendInteger(std::string& out, std::int64_t value)
{
    appendTlv(out, static_cast<std::uint8_t>(Type::Integer), signedBytes(value));
}

} // namespace

std::optional<Oid> parseOid(std::string_view text)
{
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    Oid oid;
    while (!text.empty()) {
        std::uint32_t part = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
        // from_chars reports an error for a number above 32 bits and for text that does not start
        // with a digit, such as the second dot in "1..3".
        if (error != std::errc() || end == text.data())
            return std::nullopt;
        oid.push_back(part);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (!text.empty()) {
            // A number must be followed by the end or by a dot with something after it, so "1.3."
            // is refused.
            if (text.front() != '.' || text.size() == 1)
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    // Keeps to what the packed first number can express: a first arc of 0, 1 or 2, and a second
    // below 40 unless the first is 2. Empty text also ends here, with no parts.
    if (oid.size() < 2 || oid.size() > kMaxSubIds || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40))
        return std::nullopt;
    return oid;
}

std::string oidText(const Oid& oid)
{
    std::string text;
    for (std::size_t i = 0; i < oid.size(); ++i) {
        if (i != 0)
            text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

bool startsWith(const Oid& oid, const Oid& prefix)
{
    // The size is tested first because std::equal would otherwise read past the end of a shorter
    // oid. An empty prefix matches every OID.
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

const char* typeName(Type type)
{
    switch (type) {
    case Type::Integer:
        return "INTEGER";
    case Type::OctetString:
        return "OCTET STRING";
    case Type::Null:
        return "NULL";
    case Type::ObjectId:
        return "OBJECT IDENTIFIER";
    case Type::IpAddress:
        return "IpAddress";
    case Type::Counter32:
        return "Counter32";
    case Type::Gauge32:
        return "Gauge32";
    case Type::TimeTicks:
        return "TimeTicks";
    case Type::NoSuchObject:
        return "noSuchObject";
    case Type::NoSuchInstance:
        return "noSuchInstance";
    case Type::EndOfMibView:
        return "endOfMibView";
    }
    return "unknown";
}

const char* errorStatusName(int status)
{
    // The position in the table is the status code, so the order must follow ErrorStatus in the
    // header.
    static constexpr std::array<const char*, 19> kNames = {"noError",
                                                           "tooBig",
                                                           "noSuchName",
                                                           "badValue",
                                                           "readOnly",
                                                           "genErr",
                                                           "noAccess",
                                                           "wrongType",
                                                           "wrongLength",
                                                           "wrongEncoding",
                                                           "wrongValue",
                                                           "noCreation",
                                                           "inconsistentValue",
                                                           "resourceUnavailable",
                                                           "commitFailed",
                                                           "undoFailed",
                                                           "authorizationError",
                                                           "notWritable",
                                                           "inconsistentName"};
    if (status < 0 || status >= static_cast<int>(kNames.size()))
        return "unknown";
    return kNames[static_cast<std::size_t>(status)];
}

std::optional<Message> decodeMessage(std::string_view datagram)
{
    Reader outer(datagram);
    std::string_view body;
    // The outer sequence has to fill the datagram exactly.
    if (!outer.expect(kSequence, body) || !outer.atEnd())
        return std::nullopt;

    Reader reader(body);
    Message message;
    std::string_view content;
    std::int64_t version = 0;
    // The version is checked before it is cast, so only v1 (0) and v2c (1) go on; a v3 message is
    // refused here.
    if (!reader.expect(static_cast<std::uint8_t>(Type::Integer), content) ||
        !decodeSigned(content, version) || (version != 0 && version != 1))
        return std::nullopt;
    message.version = static_cast<Version>(version);
    if (!reader.expect(static_cast<std::uint8_t>(Type::OctetString), content))
        return std::nullopt;
    // A copy, so the message stays valid after the datagram buffer is reused.
    message.community = std::string(content);

    std::uint8_t tag = 0;
    if (!reader.next(tag, content) || !isPduTag(tag) || !reader.atEnd())
        return std::nullopt;
    message.type = static_cast<PduType>(tag);
    if (!decodePdu(content, message))
        return std::nullopt;
    return message;
}

std::string encodeMessage(const Message& message)
{
    std::string bindings;
    for (const VarBind& binding : message.bindings) {
        std::string item;
        appendTlv(item, static_cast<std::uint8_t>(Type::ObjectId), oidBytes(binding.name));
        appendTlv(item, static_cast<std::uint8_t>(binding.value.type), valueBytes(binding.value));
        // Each binding is a sequence of name and value, gathered here so that the list's own
        // length is known when it is added to the PDU.
        appendTlv(bindings, kSequence, item);
    }
    std::string pdu;
    appendInteger(pdu, message.requestId);
    appendInteger(pdu, message.errorStatus);
    appendInteger(pdu, message.errorIndex);
    appendTlv(pdu, kSequence, bindings);

    std::string body;
    appendInteger(body, static_cast<std::int64_t>(message.version));
    appendTlv(body, static_cast<std::uint8_t>(Type::OctetString), message.community);
    appendTlv(body, static_cast<std::uint8_t>(message.type), pdu);
    std::string out;
    appendTlv(out, kSequence, body);
    return out;
}

} // namespace ostrel::sim::ber
