// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// SNMP values and the accessors' conversions. The first byte picks the part:
//   even: the value texts of a response binding built by the SNMP library from the input
//         (second byte: its type, the rest: its value), and object identifier texts;
//   odd:  the real accessors of both variants over a request layer that answers every
//         request with the next record ("e" a failure, "n" no such instance, "p" a value
//         of the wrong type, anything else the value itself); the second byte picks the
//         accessor and its numbers.
// Every object identifier an accessor sends is well formed, a threshold switch changes
// only its own bit of what it read, and only the documented errors come through.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/clients/snmpClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/ostrelSnmpInterface.h"
#include "ostrel/interface/snmpObjectMap.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <array>
#include <charconv>
#include <cstring>

namespace ostrel::fuzz {

namespace {

// ---- response values ----

constexpr std::array<u_char, 16> kValueTypes{
    ASN_INTEGER,       ASN_OCTET_STR, ASN_OBJECT_ID,     ASN_COUNTER,
    ASN_GAUGE,         ASN_TIMETICKS, ASN_IPADDRESS,     ASN_COUNTER64,
    ASN_OPAQUE,        ASN_NULL,      SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE,
    SNMP_ENDOFMIBVIEW, ASN_BIT_STR,   ASN_UINTEGER,      ASN_OCTET_STR};

// The value as the library holds one of its type after decoding a response.
void setValue(netsnmp_variable_list& binding, u_char type, std::string_view bytes)
{
    switch (type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: {
        long number = 0;
        // Copies at most the size of a long; a shorter input leaves the remaining bytes zero, and
        // an empty one gives 0.
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
        (void)snmp_set_var_typed_value(&binding, type, &number, sizeof number);
        return;
    }
    case ASN_COUNTER64: {
        counter64 number{};
        // The library's counter64 is a high and a low half, so the first bytes fill the high one.
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
        (void)snmp_set_var_typed_value(&binding, type, &number, sizeof number);
        return;
    }
    // The length is rounded down to whole sub-identifiers: with an 8-byte oid, 20 input bytes are
    // cut to 16.
    case ASN_OBJECT_ID:
        (void)snmp_set_var_typed_value(&binding, type, bytes.data(),
                                       bytes.size() / sizeof(oid) * sizeof(oid));
        return;
    default:
        (void)snmp_set_var_typed_value(&binding, type, bytes.data(), bytes.size());
        return;
    }
}

// Builds one binding, reads it as text and as a number, and checks that the two agree with each
// other and with the type.
void checkValue(u_char type, std::string_view bytes)
{
    netsnmp_variable_list binding{};
    setValue(binding, type, bytes);
    const auto text = snmp::valueText(binding);
    const auto number = snmp::valueInteger(binding);
    const bool exception =
        type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
    require(!exception || (!text && !number), "an exception value with a value");
    require(snmpClient::instanceExist(binding) == (type == SNMP_NOSUCHINSTANCE),
            "noSuchInstance decided by something other than the type");
    // Octet strings are exempt, since a string such as "007" can stand for 7 without being the
    // text to_string gives.
    if (number && type != ASN_OCTET_STR)
        require(text == std::to_string(*number), "an integer whose text is another number");
    // The binding itself lives on the stack, so just the storage the library attached to it is
    // released, after the last use of the binding.
    snmp_free_var_internals(&binding);
}

// Compares the parsed numbers and not the texts, so an input spelled otherwise than formatOid
// writes it still passes. Text that does not parse is no failure.
void checkOidText(std::string_view text)
{
    const auto subIds = snmp::parseOid(std::string(text));
    if (!subIds)
        return;
    const auto again = snmp::parseOid(snmp::formatOid(*subIds));
    require(again && *again == *subIds, "an object identifier does not read back");
}

// The length of the rest, less 20, also serves as an error status to name: an empty rest gives -20
// and 25 bytes give 5, so codes below zero are tried too.
int fuzzValues(InputReader& input)
{
    const u_char type = kValueTypes[input.byte() % kValueTypes.size()];
    checkValue(type, input.rest());
    checkOidText(input.rest());
    (void)snmp::errorStatusName(static_cast<long>(input.rest().size()) - 20);
    return 0;
}

// ---- the accessors ----

struct Exchange
{
    std::string oid;
    // Set by setCmdInteger alone. Reads and string writes leave it empty, and checkSwitches finds
    // the integer writes by it.
    std::optional<long long> written;
};

// Keeps references to the caller's answers and log, so requesters made by the same factory draw on
// one queue and write one log. Both must outlive the requester.
class ScriptedRequests final : public SnmpRequests
{
public:
    ScriptedRequests(std::vector<std::string_view>& answers, std::vector<Exchange>& log)
        : m_answers(answers), m_log(log)
    {}

    Result<long long> getCmdInteger(const std::string& oid) override
    {
        const std::string_view answer = next(oid, std::nullopt);
        if (const auto status = failure(answer))
            return {*status, 0};
        long long value = 0;
        const auto [end, error] =
            std::from_chars(answer.data(), answer.data() + answer.size(), value);
        // The whole record has to be a number: "12" gives 12, while "12x", an empty record or a
        // number too large for long long throws.
        if (error != std::errc() || end != answer.data() + answer.size())
            throw ProtocolError(oid + " holds \"" + std::string(answer) + "\", not an integer");
        return {0, value};
    }
    Result<std::string> getCmdString(const std::string& oid) override
    {
        const std::string_view answer = next(oid, std::nullopt);
        if (const auto status = failure(answer))
            return {*status, " "};
        return {0, std::string(answer)};
    }
    int setCmdInteger(const std::string& oid, long long value) override
    {
        // A record that is no failure mark counts as success whatever it says, so "7" gives 0; "p"
        // throws here as it does for reads.
        return failure(next(oid, value)).value_or(0);
    }
    int setCmdString(const std::string& oid, const std::string&) override
    {
        return failure(next(oid, std::nullopt)).value_or(0);
    }

private:
    std::string_view next(const std::string& oid, std::optional<long long> written)
    {
        require(snmp::parseOid(oid).has_value(), "an accessor sent a malformed identifier");
        // Logged before the answer is looked up, so requests made after the records run out are in
        // the log too. Until then, entry i of the log belongs to record i.
        m_log.push_back({oid, written});
        if (m_answers.empty())
            return "e";
        // Erasing removes the view from the list but not the bytes it points to, so the copy stays
        // valid.
        const std::string_view answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }
    // Matches whole records: "e" gives -1 and "n" gives -2, but "e1" is an ordinary value and
    // yields nullopt.
    static std::optional<int> failure(std::string_view answer)
    {
        if (answer == "e")
            return -1;
        if (answer == "n")
            return -2;
        if (answer == "p")
            throw ProtocolError("a value of the wrong type");
        return std::nullopt;
    }

    std::vector<std::string_view>& m_answers;
    std::vector<Exchange>& m_log;
};

struct Call
{
    ostrelSnmpInterface& pdu;
    int a; // the PDU, 1 to 4
    int b; // the outlet, sensor, breaker or phase, 0 to 15
    std::string_view key;
    // The bulk variant names a sensor type by number, the other by key. With b = 7 that is 7 for
    // bulk, and 7 % 5 = 2, "Door", otherwise.
    [[nodiscard]] SensorType sensor() const
    {
        if (pdu.variant() == Variant::Bulk)
            return b % 10;
        static constexpr std::array<std::string_view, 5> kKeys{"Temperature", "Humidity", "Door",
                                                               "HID", "Dry"};
        return kKeys[static_cast<std::size_t>(b) % kKeys.size()];
    }
};

// Table entries use this to stay within the calls meant for a variant. Where an entry has no
// counterpart for the other variant, it does nothing and the log stays empty.
bool bulk(const Call& c)
{
    return c.pdu.variant() == Variant::Bulk;
}

using Accessor = void (*)(const Call&);

// Captureless lambdas convert to plain function pointers, which lets the table be constexpr.
// Results are dropped because the checks look at the requests logged and the exceptions thrown.
// Some arguments are shifted to reach below zero: b = 1 passes b - 4 = -3. The input picks an
// entry by position, so inserting or moving one changes what a saved input runs.
constexpr std::array<Accessor, 24> kAccessors{
    [](const Call& c) { (void)c.pdu.getPduCount(); },
    [](const Call& c) { (void)c.pdu.getOutletCount(c.a); },
    [](const Call& c) { (void)c.pdu.getFirmwareVersion(c.a); },
    [](const Call& c) { (void)c.pdu.getInputType(c.a); },
    [](const Call& c) { (void)c.pdu.getHardwareModel(c.a); },
    [](const Call& c) {
        if (bulk(c))
            (void)c.pdu.getSysUptime();
    },
    [](const Call& c) { (void)c.pdu.getPDUName(c.a); },
    [](const Call& c) { (void)c.pdu.setPDUName(c.a, std::string(c.key)); },
    [](const Call& c) {
        if (bulk(c))
            (void)c.pdu.getOutletName(c.a, c.b);
        else
            (void)c.pdu.getOutletStatusName(c.a, c.b);
    },
    [](const Call& c) { (void)c.pdu.getOutletState(c.a, c.b); },
    [](const Call& c) { (void)c.pdu.setOutletState(c.a, c.b, c.b % 3, c.b - 4); },
    [](const Call& c) { (void)c.pdu.rebootOutlet(c.a, c.b, c.b - 4); },
    [](const Call& c) {
        if (bulk(c))
            (void)c.pdu.oldsetOutletState(c.a, c.b, c.b % 4, c.b % 3);
    },
    [](const Call& c) { (void)c.pdu.getSensorName(c.sensor(), c.a % 2, c.b); },
    [](const Call& c) { (void)c.pdu.getSensorValue(c.sensor(), c.a, c.b); },
    [](const Call& c) { (void)c.pdu.getSensorProbeStatus(c.sensor(), c.a, c.b); },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.getSensorTh(c.sensor(), c.a, c.b, c.key);
    },
    [](const Call& c) { (void)c.pdu.getSensorThCtr(c.sensor(), c.a, c.b); },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.enableSensorThUWL(c.sensor(), c.a, c.b);
    },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.disableSensorThLCL(c.sensor(), c.a, c.b);
    },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.getSensorThUCLEnabled(c.sensor(), c.a, c.b);
    },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.enableBreakerThCtr(c.a, c.b, c.key);
    },
    [](const Call& c) {
        if (!bulk(c))
            (void)c.pdu.getMaxSensorCount(c.key);
    },
    [](const Call& c) { (void)c.pdu.getRackAccessUser(c.b); },
};

// A switch writes what it read with one bit changed (and, switching on, the bits above
// the four thresholds cleared).
void checkSwitches(const std::vector<Exchange>& log, const std::vector<std::string_view>& sent)
{
    // Writing the bound as i + 1 < size keeps an empty log from wrapping the unsigned size below
    // zero.
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        // Looks for a read directly followed by an integer write to the same identifier, and
        // passes over other pairs.
        if (log[i].written || !log[i + 1].written || log[i].oid != log[i + 1].oid)
            continue;
        long long read = 0;
        // The i-th request took the i-th record, so the untouched copy still holds what this read
        // returned.
        const std::string_view text = sent.at(i);
        // A read answered with a failure mark has no number to compare with.
        if (std::from_chars(text.data(), text.data() + text.size(), read).ec != std::errc())
            continue;
        // The exclusive or leaves the bits that differ, and x & (x - 1) clears the lowest of them,
        // giving zero when at most one was set. For bits inside the mask, 5 written as 7 differs
        // by 2 and passes; 5 written as 6 differs by 3, and 3 & 2 = 2 fails.
        const long long changed = (read ^ *log[i + 1].written) & snmpmap::kThCtrlAllBits;
        require(changed == 0 || (changed & (changed - 1)) == 0,
                "a threshold switch changed more than its own bit");
        // The bits outside the mask must be either all cleared or exactly as read; clearing or
        // setting just some of them fails.
        require((*log[i + 1].written & ~static_cast<long long>(snmpmap::kThCtrlAllBits)) == 0 ||
                    (*log[i + 1].written & ~static_cast<long long>(snmpmap::kThCtrlAllBits)) ==
                        (read & ~static_cast<long long>(snmpmap::kThCtrlAllBits)),
                "a threshold switch invented bits above the thresholds");
    }
}

// Takes two bytes, the accessor's choice and its numbers, before the records begin, then makes one
// call on a fresh interface and examines the log it left.
int fuzzAccessors(InputReader& input)
{
    const std::uint8_t choice = input.byte();
    const std::uint8_t numbers = input.byte();
    const Variant variant = (numbers & 0x80) != 0 ? Variant::LogicalBuild : Variant::Bulk;
    std::vector<std::string_view> answers = records(input.rest());
    // The first record is the key some accessors take, not an answer, so it is removed before the
    // script starts. There must be at least one record for front() to be valid.
    const std::string_view key = answers.front();
    answers.erase(answers.begin());
    // Copied now because each request erases the record it uses, and checkSwitches needs them
    // afterwards.
    const std::vector<std::string_view> sent = answers;
    std::vector<Exchange> log;
    // The factory captures the answers and the log by reference. They are declared before the
    // interface and so are destroyed after it.
    ostrelSnmpInterface pdu(variant, "127.0.0.1", "public", "private", std::nullopt,
                            [&answers, &log](const SnmpTarget&) {
                                return std::make_unique<ScriptedRequests>(answers, log);
                            });
    // Bits 0 and 1 give a, bits 2 to 5 give b, and bit 7 has already picked the variant. For 0x96,
    // a is 1 + 2 = 3, b is 37 & 15 = 5, and the variant is LogicalBuild.
    const Call call{pdu, 1 + (numbers & 3), (numbers >> 2) & 15, key};
    try {
        kAccessors[choice % kAccessors.size()](call);
    } catch (const ProtocolError&) {
        // A call ended by one of these two errors is an accepted outcome, and its partial log is
        // not checked. Other exceptions leave the function.
        return 0;
    } catch (const snmpmap::ThresholdKeyError&) {
        return 0;
    }
    checkSwitches(log, sent);
    return 0;
}

} // namespace

int fuzzOneSnmpValues(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    InputReader input(asText(data, size));
    // The condition consumes the first byte before either function runs, so both begin reading at
    // the second.
    return input.byte() % 2 == 0 ? fuzzValues(input) : fuzzAccessors(input);
}

} // namespace ostrel::fuzz
