// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "simMib.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <ranges>
#include <string_view>

namespace ostrel::sim::mib {

namespace {

using ber::Oid;
using ber::Type;
using ber::Value;
using Index = std::vector<std::uint32_t>;

// Longest text a SET may store; an outlet name keeps fewer (kMaxOutletNameCharacters).
constexpr std::size_t kMaxTextBytes = 255;
constexpr std::size_t kMaxOutletNameCharacters = 31;
constexpr std::uint32_t kDefaultRackUsers = 20;
// Upper limit of the delay columns and the timed commands of the outlet control table; checkValue
// refuses a longer delay before any command is queued.
constexpr std::int64_t kMaxDelaySeconds = 3600;

// How the instances of a column are numbered, and which object holds a row's members.
enum class Rows {
    Scalar,   // one instance, index 0; members of the state itself
    Pdu,      // PDU number; chain[pdu-1]
    Phase,    // PDU, phase; chain[pdu-1].phases[n-1]
    Breaker,  // PDU, group; chain[pdu-1].breakers[n-1]
    Outlet,   // PDU, outlet; chain[pdu-1].outlets[n-1]
    Sensor,   // PDU, sensor (or the sensor alone, for PDU 1); chain[pdu-1].sensors.<kind>
    RackUser, // access user number; no row object, values under snmpMib
};

// How a member's value and the number on the wire are turned into each other: toValue on a read,
// toJson on a write. With OnOff, checkValue accepts 1 and 2 and ignores the column's range.
enum class Codec {
    Plain,
    OnOff, // "off" is 1 and "on" is 2
};

// What a WriteFn gets from setOne. The references belong to that one call; state is the working
// copy that set() may still throw away, and commands is returned only if every binding of the
// request succeeds.
struct WriteContext
{
    Json& state;
    Json& row;
    const Index& index;
    const Value& value;
    std::vector<OutletCommand>& commands;
};

using ReadFn = Value (*)(const Json& state, const Json& row, const Index& index,
                         const ReadContext& context);
using WriteFn = int (*)(WriteContext& write);

// One column of the MIB, or one scalar. A read tries, in this order, the read function, the member
// key of the row object, the value stored under snmpMib.values and the fallback. A write goes to
// the write function if there is one, else to the member if the row has it, else to
// snmpMib.values.
struct Column
{
    Oid oid;
    Rows rows = Rows::Pdu;
    std::string sensorKind; // for Rows::Sensor: the member of "sensors"
    Type type = Type::Integer;
    bool writable = false;
    std::string key; // member of the row object that holds the value
    Json fallback = 0;
    double scale = 1; // the MIB shows the member's value times this
    Codec codec = Codec::Plain;
    ReadFn read = nullptr;
    WriteFn write = nullptr;
    std::int64_t min = std::numeric_limits<std::int32_t>::min();
    std::int64_t max = std::numeric_limits<std::int32_t>::max();
    bool outletControl = false; // writes refused while outlet control is off
};

// ---- state access ----

const Json* member(const Json& object, const char* name)
{
    // A value that is not an object has no members, so lookups can be chained through a patched or
    // partial state. The pointer leads into the document and is good only until that document
    // changes.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool flag(const Json& object, const char* name, bool otherwise)
{
    const Json* value = member(object, name);
    return value && value->is_boolean() ? value->get<bool>() : otherwise;
}

std::uint32_t arraySize(const Json* array)
{
    return array && array->is_array() ? static_cast<std::uint32_t>(array->size()) : 0;
}

// Entry n, counted from 1 as in the MIB, of the array `name`. A null parent, a missing array, 0 or
// a number past the end gives null, so calls can be nested without checks between them. J is Json
// or const Json, which lets reads and writes share the lookup.
template <class J> J* element(J* parent, const char* name, std::uint32_t n)
{
    if (!parent || !parent->is_object())
        return nullptr;
    auto it = parent->find(name);
    if (it == parent->end() || !it->is_array() || n < 1 || n > it->size())
        return nullptr;
    return &(*it)[n - 1];
}

// PDUs 2 and up hide while the chain settles after a reboot.
std::uint32_t visiblePduCount(const Json& state)
{
    std::uint32_t count = arraySize(member(state, "chain"));
    return flag(state, "settling", false) ? std::min<std::uint32_t>(count, 1) : count;
}

// The lookup that respects settling: a hidden PDU is treated as one that does not exist, for
// reads, writes and walks alike.
template <class J> J* pduRow(J& state, std::uint32_t pdu)
{
    if (pdu < 1 || pdu > visiblePduCount(state))
        return nullptr;
    return element(&state, "chain", pdu);
}

const char* rowMember(Rows rows)
{
    switch (rows) {
    case Rows::Phase:
        return "phases";
    case Rows::Breaker:
        return "breakers";
    case Rows::Outlet:
        return "outlets";
    default:
        return nullptr;
    }
}

std::uint32_t rackUserCount(const Json& state)
{
    const Json* mib = member(state, "snmpMib");
    const Json* count = mib ? member(*mib, "rackAccessUserCount") : nullptr;
    // The JSON parser holds a non-negative integer as unsigned; a negative, fractional or missing
    // count falls back to the default. The cap at 1000 bounds a walk over the table and is applied
    // before the value is narrowed; 0 gives an empty table.
    if (count && count->is_number_unsigned())
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count->get<std::uint64_t>(), 1000));
    return kDefaultRackUsers;
}

template <class J> J* sensorRow(J& state, const Column& column, std::uint32_t pdu, std::uint32_t n)
{
    J* sensors = pduRow(state, pdu);
    // `sensors` is the PDU's object until this step and its "sensors" member after it. contains
    // comes first because operator[] on a mutable object would insert a missing member.
    if (sensors)
        sensors =
            sensors->is_object() && sensors->contains("sensors") ? &(*sensors)["sensors"] : nullptr;
    return element(sensors, column.sensorKind.c_str(), n);
}

// The object holding the row's members, or null when the instance does not exist.
template <class J> J* findRow(J& state, const Column& column, const Index& index)
{
    // The count of index numbers must fit the row kind: {2, 5} is outlet 5 of PDU 2, while {2} or
    // {2, 5, 1} names no outlet. A rack user has no object of its own, so the state stands in as a
    // non-null sign that the row exists.
    switch (column.rows) {
    case Rows::Scalar:
        return index == Index{0} ? &state : nullptr;
    case Rows::Pdu:
        return index.size() == 1 ? pduRow(state, index[0]) : nullptr;
    case Rows::Phase:
    case Rows::Breaker:
    case Rows::Outlet:
        return index.size() == 2
                   ? element(pduRow(state, index[0]), rowMember(column.rows), index[1])
                   : nullptr;
    case Rows::Sensor:
        if (index.size() == 1) // the short form names a sensor of the first PDU
            return sensorRow(state, column, 1, index[0]);
        return index.size() == 2 ? sensorRow(state, column, index[0], index[1]) : nullptr;
    case Rows::RackUser:
        return index.size() == 1 && index[0] >= 1 && index[0] <= rackUserCount(state) ? &state
                                                                                      : nullptr;
    }
    return nullptr;
}

// Rows under one PDU; 0 for a hidden or missing PDU, which makes nextInstance pass over it. Called
// only for kinds with two index numbers, so rowMember does not return null here.
std::uint32_t rowCount(const Json& state, const Column& column, std::uint32_t pdu)
{
    const Json* row = pduRow(state, pdu);
    if (column.rows == Rows::Sensor) {
        const Json* sensors = row ? member(*row, "sensors") : nullptr;
        return sensors ? arraySize(member(*sensors, column.sensorKind.c_str())) : 0;
    }
    return row ? arraySize(member(*row, rowMember(column.rows))) : 0;
}

// The first index after `after` (an instance suffix, possibly partial or empty) in OID
// order, or empty when the column has none. The short sensor form is not walked.
std::optional<Index> nextInstance(const Json& state, const Column& column, const Index& after)
{
    // The smallest first number, and the smallest second number under it, not before `after`.
    std::uint64_t first = after.empty() ? 0 : after[0];
    if (column.rows == Rows::Scalar)
        return after.empty() ? std::optional<Index>(Index{0}) : std::nullopt;
    if (column.rows == Rows::Pdu || column.rows == Rows::RackUser) {
        // 64-bit arithmetic keeps an index of 4294967295 from wrapping to 0 when 1 is added, which
        // would send a walk back to the start.
        std::uint64_t next = after.empty() ? 1 : first + 1;
        std::uint32_t count =
            column.rows == Rows::Pdu ? visiblePduCount(state) : rackUserCount(state);
        return next <= count ? std::optional<Index>(Index{static_cast<std::uint32_t>(next)})
                             : std::nullopt;
    }
    std::uint32_t pdus = visiblePduCount(state);
    // A partial index starts at the first row: after {1} comes {1, 1}. After {1, 24}, the last of
    // 24 outlets, PDU 1 has nothing left and the loop gives {2, 1} if a second PDU has outlets.
    // Only the PDU named in `after` can start past 1; the later ones start at their first row.
    for (std::uint64_t p = std::max<std::uint64_t>(first, 1); p <= pdus; ++p) {
        std::uint64_t n = 1;
        if (p == first && after.size() >= 2)
            n = static_cast<std::uint64_t>(after[1]) + 1;
        if (n <= rowCount(state, column, static_cast<std::uint32_t>(p)))
            return Index{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(n)};
    }
    return std::nullopt;
}

// ---- the table ----

const Oid& rootOid()
{
    static const Oid root = *ber::parseOid(kRootOid);
    return root;
}

Oid childOid(const Oid& base, std::string_view suffix)
{
    // The two zeros in front are only for parsing and are cut off again: "5.2.1" is parsed as
    // 0.0.5.2.1 and adds 5, 2 and 1 to the base. The suffix has to be valid, as the result is used
    // unchecked.
    Oid oid = base;
    auto tail = ber::parseOid(std::string("0.0.") + std::string(suffix));
    oid.insert(oid.end(), tail->begin() + 2, tail->end());
    return oid;
}

// Builds the table: `in` chooses the table the following columns belong to, the
// column calls add one, and the modifiers change the column added last.
class Builder
{
public:
    // Applies to the columns added after it until the next call; columns already added keep their
    // table and row kind. That is how one table, such as 2.2.1, can hold columns indexed by phase
    // and others by PDU.
    Builder& in(const Oid& base, std::string_view table, Rows rows, std::string kind = {})
    {
        m_table = childOid(base, table);
        m_rows = rows;
        m_kind = std::move(kind);
        return *this;
    }
    Builder& integer(std::uint32_t number, Json fallback = 0)
    {
        return add(number, Type::Integer, std::move(fallback));
    }
    Builder& text(std::uint32_t number, Json fallback = "")
    {
        return add(number, Type::OctetString, std::move(fallback));
    }
    Builder& typed(std::uint32_t number, Type type) { return add(number, type, 0); }
    Builder& rw()
    {
        last().writable = true;
        return *this;
    }
    // scale turns the stored unit into the MIB's: with 10, a current of 3.2 is shown as 32.
    Builder& key(std::string name, double scale = 1)
    {
        last().key = std::move(name);
        last().scale = scale;
        return *this;
    }
    Builder& onOff()
    {
        last().codec = Codec::OnOff;
        return *this;
    }
    Builder& read(ReadFn fn)
    {
        last().read = fn;
        return *this;
    }
    Builder& write(WriteFn fn)
    {
        last().write = fn;
        return *this;
    }
    Builder& range(std::int64_t min, std::int64_t max)
    {
        last().min = min;
        last().max = max;
        return *this;
    }
    Builder& outletControl()
    {
        last().outletControl = true;
        return *this;
    }

    std::vector<Column> done()
    {
        std::vector<Column> columns(m_columns.begin(), m_columns.end());
        // findColumn and getNext use binary search and need this order. It compares number by
        // number, so 2 comes before 10, as an SNMP walk requires, and it merges tables added in
        // any order.
        std::sort(columns.begin(), columns.end(),
                  [](const Column& a, const Column& b) { return a.oid < b.oid; });
        return columns;
    }

private:
    Builder& add(std::uint32_t number, Type type, Json fallback)
    {
        Column column;
        column.oid = m_table;
        column.oid.push_back(number);
        column.rows = m_rows;
        column.sensorKind = m_kind;
        column.type = type;
        column.fallback = std::move(fallback);
        m_columns.push_back(std::move(column));
        return *this;
    }
    Column& last() { return m_columns.back(); }

    Oid m_table;
    Rows m_rows = Rows::Pdu;
    std::string m_kind;
    std::deque<Column> m_columns;
};

// ---- computed values ----

Value readPduNumber(const Json&, const Json&, const Index& index, const ReadContext&)
{
    return Value::integer(index.front());
}

Value readRowNumber(const Json&, const Json&, const Index& index, const ReadContext&)
{
    return Value::integer(index.back());
}

Value readPduCount(const Json& state, const Json&, const Index&, const ReadContext&)
{
    return Value::integer(visiblePduCount(state));
}

template <const char* Member>
Value readMemberCount(const Json&, const Json& row, const Index&, const ReadContext&)
{
    return Value::integer(arraySize(member(row, Member)));
}
// Template arguments must be objects with a fixed address, which a string literal cannot be, so
// the member names are arrays.
constexpr char kPhases[] = "phases";
constexpr char kBreakers[] = "breakers";
constexpr char kOutlets[] = "outlets";

template <const char* Kind>
Value readSensorCount(const Json&, const Json& row, const Index&, const ReadContext&)
{
    const Json* sensors = member(row, "sensors");
    return Value::integer(sensors ? arraySize(member(*sensors, Kind)) : 0);
}
constexpr char kTemperature[] = "temperature";
constexpr char kHumidity[] = "humidity";
constexpr char kDoor[] = "door";
constexpr char kDry[] = "dry";
constexpr char kSpot[] = "spot";
constexpr char kRope[] = "rope";
constexpr char kHid[] = "hid";

std::string textMember(const Json& object, const char* name, const std::string& otherwise = "")
{
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : otherwise;
}

Value readSysDescr(const Json& state, const Json&, const Index&, const ReadContext&)
{
    const Json* mib = member(state, "snmpMib");
    // A text under snmpMib replaces the whole description. Otherwise it is put together from the
    // first PDU, with empty text for members the PDU lacks.
    if (mib && member(*mib, "sysDescr") && (*mib)["sysDescr"].is_string())
        return Value::text((*mib)["sysDescr"].get<std::string>());
    const Json* first = element(&state, "chain", 1);
    const Json empty = Json::object();
    const Json& pdu = first ? *first : empty;
    return Value::text("Ostrel rack PDU " + textMember(pdu, "partNumber") + ", firmware " +
                       textMember(pdu, "firmware") + ", Model:" + textMember(pdu, "model"));
}

Value readSysObjectId(const Json&, const Json&, const Index&, const ReadContext&)
{
    return Value::objectId(rootOid());
}

Value readUptime(const Json&, const Json&, const Index&, const ReadContext& context)
{
    return Value::unsignedOf(Type::TimeTicks, context.uptimeTicks);
}

Value readAddress(const Json& state, const Json&, const Index&, const ReadContext&)
{
    return Value::text(textMember(state, "address"));
}

// A stable, locally administered MAC per address and PDU.
Value readMac(const Json& state, const Json&, const Index& index, const ReadContext&)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(textMember(state, "address").c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char text[32];
    // Octets two to four of the address and the PDU number, each cut to one byte: for an address
    // ending in 0.0.10, PDU 2 gets 02:4F:00:00:0A:02. An address that does not parse at all leaves
    // zeros.
    std::snprintf(text, sizeof text, "02:4F:%02X:%02X:%02X:%02X", b & 0xFF, c & 0xFF, d & 0xFF,
                  index.front() & 0xFF);
    return Value::text(text);
}

template <const char* Name, bool Inverted>
Value readStateFlag(const Json& state, const Json&, const Index&, const ReadContext&)
{
    return Value::integer(flag(state, Name, false) != Inverted ? 1 : 0);
}
constexpr char kHttps[] = "https";
constexpr char kRestApi[] = "restApi";

Value readDaisyChain(const Json& state, const Json&, const Index&, const ReadContext&)
{
    return Value::integer(visiblePduCount(state) > 1 ? 1 : 0);
}

double number(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    return value && value->is_number() ? value->get<double>() : 0;
}

template <bool Power>
Value readInputTotal(const Json&, const Json& row, const Index&, const ReadContext&)
{
    double total = 0;
    // Summed over the phases and rounded once at the end. Two phases at 230 V with 2 A and 1.5 A
    // give 805 for the power form (460 + 345) and 35 for the current form, which counts tenths.
    if (const Json* phases = member(row, "phases"); phases && phases->is_array())
        for (const Json& phase : *phases)
            total += Power ? number(phase, "voltage") * number(phase, "current")
                           : number(phase, "current") * 10;
    return Value::integer(std::llround(total));
}

Value readGroupOutletCount(const Json& state, const Json&, const Index& index, const ReadContext&)
{
    const Json* pdu = pduRow(state, index.front());
    std::uint32_t groups = pdu ? arraySize(member(*pdu, "breakers")) : 0;
    std::uint32_t outlets = pdu ? arraySize(member(*pdu, "outlets")) : 0;
    // Rounds up, the same for each group of the PDU: 24 outlets in 5 groups give (24 + 4) / 5 = 5.
    // No groups gives 0 instead of a division by zero.
    return Value::integer(groups == 0 ? 0 : (outlets + groups - 1) / groups);
}

// What an outlet draws: its load's current while it is on, nothing while it is off.
Value readOutletCurrent(const Json&, const Json& row, const Index&, const ReadContext&)
{
    const Json* state = member(row, "state");
    const Json* current = member(row, "current");
    // Only "state" decides; the "current" member keeps the load's value while the outlet is off,
    // so switching on brings it back without a write.
    if (!state || *state != "on" || !current || !current->is_number())
        return Value::integer(0);
    // In tenths: 0.26 A becomes 2.6 and is reported as 3. The clamp runs before the cast, so a
    // negative load reads 0 and a huge one stays within 32 bits.
    const double tenths = std::clamp<double>(std::round(current->get<double>() * 10), 0,
                                             std::numeric_limits<std::int32_t>::max());
    return Value::integer(static_cast<std::int64_t>(tenths));
}

// ---- outlet commands ----

std::int64_t siblingInteger(const Json& state, const Index& index, std::uint32_t column)
{
    // Reads another column of the same outlet through get, so members, stored values and fallbacks
    // count just as for a client. In set() the state is the working copy: a request that sets
    // column 9 to 30 and then writes 3 to column 10 queues an off step after 30 seconds.
    Oid oid = childOid(rootOid(), "5.2.1");
    oid.push_back(column);
    oid.insert(oid.end(), index.begin(), index.end());
    Value value = get(state, oid, {});
    return value.type == Type::Integer ? value.number : 0;
}

// Column numbers in table 5.2.1; they must match the columns that addOutletTables keeps in
// "onDelay", "rebootDelay" and "offDelay".
constexpr std::uint32_t kSequenceDelay = 6;
constexpr std::uint32_t kRebootOffTime = 7;
constexpr std::uint32_t kShutoffDelay = 9;

int addCommand(WriteContext& w, std::vector<OutletStep> steps)
{
    // Only queues the steps; the outlet's "state" is untouched here. Both index numbers exist
    // because findRow accepts an outlet only with exactly two.
    w.commands.push_back(
        {static_cast<int>(w.index[0]), static_cast<int>(w.index[1]), std::move(steps)});
    return ber::kNoError;
}

std::vector<OutletStep> rebootSteps(WriteContext& w, double delay)
{
    double offTime = static_cast<double>(siblingInteger(w.state, w.index, kRebootOffTime));
    // Both delays count from the same start, so the off time is added to the second: delay 10 and
    // off time 5 give off after 10 seconds and on after 15.
    return {{"off", delay}, {"on", delay + offTime}};
}

// The first `count` characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    return text;
}

// As its web page, the PDU keeps the first 31 characters of an outlet name and drops the
// rest without a word.
int writeOutletName(WriteContext& w)
{
    if (!w.row.is_object())
        w.row = Json::object();
    w.row["name"] = firstCharacters(w.value.bytes, kMaxOutletNameCharacters);
    return ber::kNoError;
}

int writeOffCommand(WriteContext& w)
{
    return addCommand(w, {{"off", static_cast<double>(w.value.number)}});
}

int writeOnCommand(WriteContext& w)
{
    return addCommand(w, {{"on", static_cast<double>(w.value.number)}});
}

int writeRebootCommand(WriteContext& w)
{
    return addCommand(w, rebootSteps(w, static_cast<double>(w.value.number)));
}

// The command column's codes: 1 immediateOff, 2 immediateOn, 3 delayedOff, 4 delayedOn,
// 5 immediateReboot, 6 delayedReboot. The delayed forms use the outlet's own delays.
int writeCommandCode(WriteContext& w)
{
    auto delay = [&w](std::uint32_t column) {
        return static_cast<double>(siblingInteger(w.state, w.index, column));
    };
    switch (w.value.number) {
    case 1:
        return addCommand(w, {{"off", 0}});
    case 2:
        return addCommand(w, {{"on", 0}});
    case 3:
        return addCommand(w, {{"off", delay(kShutoffDelay)}});
    case 4:
        return addCommand(w, {{"on", delay(kSequenceDelay)}});
    case 5:
        return addCommand(w, rebootSteps(w, 0));
    default:
        return addCommand(w, rebootSteps(w, delay(kShutoffDelay)));
    }
}

// ---- the table itself ----

struct SensorKind
{
    const char* table;
    const char* member;
    std::array<int, 4> thresholds; // lower warning, lower critical, upper warning, upper critical
};

void addSensorTables(Builder& b)
{
    static const SensorKind kKinds[] = {
        {"4.2.1", kTemperature, {10, 5, 35, 40}}, {"4.3.1", kHumidity, {20, 10, 70, 80}},
        {"4.4.1", kDoor, {0, 0, 0, 0}},           {"4.5.1", kDry, {0, 0, 0, 0}},
        {"4.6.1", kSpot, {0, 0, 0, 0}},           {"4.7.1", kRope, {0, 0, 0, 0}},
    };
    // The six kinds share one column layout and differ in the table, the member of "sensors" and
    // the threshold fallbacks. Column 5 has no key and answers its fallback unless snmpMib.values
    // holds a value for it.
    for (const SensorKind& kind : kKinds) {
        b.in(rootOid(), kind.table, Rows::Sensor, kind.member)
            .integer(1)
            .read(readRowNumber)
            .text(2)
            .key("name")
            .rw()
            .integer(3, 1)
            .key("probeStatus")
            .integer(4)
            .key("value")
            .integer(5, 1)
            .integer(6, kind.thresholds[0])
            .key("lowWarning")
            .rw()
            .integer(7, kind.thresholds[1])
            .key("lowCritical")
            .rw()
            .integer(8, kind.thresholds[2])
            .key("upWarning")
            .rw()
            .integer(9, kind.thresholds[3])
            .key("upCritical")
            .rw()
            .integer(10)
            .key("thresholdControl")
            .rw()
            .range(0, 15);
    }
    // The handle (HID) status table: reached by the sensor accessors too, with the
    // handle's own meanings for columns 2 (aisle), 3 (handle operation), 5 (mechanical
    // lock) and 8 (auto-lock time).
    b.in(rootOid(), "4.10.1.1", Rows::Sensor, kHid)
        .integer(1)
        .read(readRowNumber)
        .integer(2, 1)
        .key("aisle")
        .integer(3)
        .rw()
        .integer(5)
        .integer(6)
        .rw()
        .integer(7)
        .rw()
        .integer(8)
        .rw()
        .integer(9)
        .rw()
        .integer(10)
        .rw()
        .range(0, 15);
    // These columns have no key, so what is written to them is kept under snmpMib.values per user
    // number; findRow only decides which numbers exist.
    b.in(rootOid(), "4.10.2.1", Rows::RackUser)
        .text(2)
        .rw()
        .integer(3)
        .rw()
        .text(4)
        .integer(5)
        .rw();
}

void addSystemAndIdentity(Builder& b)
{
    // The standard system group lies outside the enterprise root, hence the separate base. Its
    // instances end in 0, as for any scalar.
    b.in(*ber::parseOid("1.3.6.1.2.1"), "1", Rows::Scalar)
        .text(1)
        .read(readSysDescr)
        .typed(2, Type::ObjectId)
        .read(readSysObjectId)
        .typed(3, Type::TimeTicks)
        .read(readUptime);
    b.in(rootOid(), "1", Rows::Scalar).integer(1).read(readPduCount);
    b.in(rootOid(), "1.2.1", Rows::Pdu)
        .integer(1)
        .read(readPduNumber)
        .text(2)
        .key("name")
        .rw()
        .text(3)
        .key("model")
        .text(4, "Ostrel")
        .text(5)
        .key("firmware")
        .text(6, "2026-01-01 00:00:00")
        .text(7)
        .key("partNumber")
        .text(8)
        .key("serial")
        .integer(9, 1)
        .integer(10, 1)
        .integer(11)
        .read(readMemberCount<kPhases>)
        .integer(12)
        .read(readMemberCount<kBreakers>)
        .integer(13)
        .read(readMemberCount<kOutlets>)
        .text(14)
        .read(readMac)
        .text(15)
        .read(readAddress)
        .text(16, "::");
    b.in(rootOid(), "1.3.1", Rows::Pdu)
        .integer(2, 1)
        .integer(3, 1)
        .integer(4)
        .read(readStateFlag<kHttps, true>)
        .integer(5)
        .read(readStateFlag<kHttps, false>)
        .integer(6, 1)
        .integer(7)
        .read(readStateFlag<kRestApi, false>)
        .integer(8)
        .integer(9)
        .integer(10)
        .integer(11)
        .read(readDaisyChain);
    b.in(rootOid(), "1.4.1", Rows::Pdu).integer(3);
}

void addInputTables(Builder& b)
{
    // Columns 4, 5 and 11 are computed from the phases on each read, so a changed voltage or
    // current shows here at once.
    b.in(rootOid(), "2.1.1", Rows::Pdu)
        .integer(1, 1)
        .integer(2, 50)
        .integer(3, 1)
        .integer(4)
        .read(readInputTotal<true>)
        .integer(5)
        .read(readInputTotal<true>)
        .integer(6)
        .text(7, "2026-01-01 00:00:00")
        .integer(8)
        .integer(9, 100)
        .integer(10)
        .integer(11)
        .read(readInputTotal<false>);
    b.in(rootOid(), "2.2.1", Rows::Phase)
        .integer(2, 1)
        .integer(3)
        .key("voltage")
        .integer(4, 1)
        .integer(5, 200)
        .rw()
        .integer(6, 190)
        .rw()
        .integer(7, 250)
        .rw()
        .integer(8, 260)
        .rw()
        .integer(9, 1)
        .integer(10, 160)
        .integer(11)
        .key("current", 10)
        .integer(12, 1)
        .integer(13, 0)
        .rw()
        .integer(14, 0)
        .rw()
        .integer(15, 130)
        .rw()
        .integer(16, 160)
        .rw();
    for (std::uint32_t column = 17; column <= 26; ++column)
        b.integer(column);
    b.integer(27).rw().range(0, 15).integer(28).integer(29).integer(30).rw().range(0, 15);
    // Columns 31 to 42 describe the whole input and take the PDU number alone.
    b.in(rootOid(), "2.2.1", Rows::Pdu)
        .integer(31, 0)
        .rw()
        .integer(32, 0)
        .rw()
        .integer(33, 3000)
        .rw()
        .integer(34, 3600)
        .rw()
        .integer(35)
        .integer(36)
        .integer(37)
        .rw()
        .range(0, 15)
        .integer(38, 0)
        .rw()
        .integer(39, 0)
        .rw()
        .integer(40)
        .integer(41)
        .integer(42)
        .rw()
        .range(0, 15);
}

void addGroupTable(Builder& b)
{
    b.in(rootOid(), "3.1.1", Rows::Breaker)
        .text(2)
        .key("name")
        .integer(3, 1)
        .integer(4, 1)
        .integer(5)
        .key("voltage")
        .integer(6, 1);
    for (std::uint32_t column = 7; column <= 11; ++column)
        b.integer(column, column == 11 ? 160 : 0);
    b.integer(12)
        .key("current", 10)
        .integer(13, 1)
        .integer(14, 0)
        .rw()
        .integer(15, 0)
        .rw()
        .integer(16, 130)
        .rw()
        .integer(17, 160)
        .rw();
    for (std::uint32_t column = 18; column <= 24; ++column)
        b.integer(column);
    b.integer(25)
        .read(readGroupOutletCount)
        .integer(26, 1)
        .integer(27)
        .integer(28)
        .rw()
        .range(0, 15);
}

void addSensorSummary(Builder& b)
{
    b.in(rootOid(), "4.1.1", Rows::Pdu)
        .integer(1)
        .integer(2)
        .read(readSensorCount<kTemperature>)
        .integer(3)
        .read(readSensorCount<kHumidity>)
        .integer(4)
        .read(readSensorCount<kDoor>)
        .integer(5)
        .read(readSensorCount<kDry>)
        .integer(6)
        .read(readSensorCount<kSpot>)
        .integer(7)
        .read(readSensorCount<kRope>)
        .integer(8)
        .integer(9)
        .integer(10)
        .read(readSensorCount<kHid>);
}

void addOutletTables(Builder& b)
{
    b.in(rootOid(), "5.1.1", Rows::Outlet)
        .text(2)
        .key("name")
        .rw()
        .write(writeOutletName)
        .integer(3, 1)
        .integer(4, 100)
        .integer(5)
        .read(readOutletCurrent)
        .integer(6, 1);
    for (std::uint32_t column = 7; column <= 17; ++column)
        b.integer(column, column == 16 ? 100 : 0);
    b.integer(18, 1).integer(19).integer(20).integer(21);
    b.in(rootOid(), "5.2.1", Rows::Outlet)
        .integer(1)
        .key("state")
        .onOff()
        .integer(2)
        .rw()
        .range(0, kMaxDelaySeconds)
        .write(writeOffCommand)
        .outletControl()
        .integer(3)
        .rw()
        .range(0, kMaxDelaySeconds)
        .write(writeOnCommand)
        .outletControl()
        .integer(4)
        .rw()
        .range(0, kMaxDelaySeconds)
        .write(writeRebootCommand)
        .outletControl()
        .integer(5)
        .key("startupState")
        .onOff()
        .rw()
        .outletControl()
        .integer(6)
        .key("onDelay")
        .rw()
        .range(0, kMaxDelaySeconds)
        .outletControl()
        .integer(7)
        .key("rebootDelay")
        .rw()
        .range(0, kMaxDelaySeconds)
        .outletControl()
        .integer(8, 1)
        .integer(9)
        .key("offDelay")
        .rw()
        .range(0, kMaxDelaySeconds)
        .outletControl()
        .integer(10)
        .rw()
        .range(1, 6)
        .write(writeCommandCode)
        .outletControl();
}

const std::vector<Column>& table()
{
    // Built on the first call; the language makes other threads wait for it, and the table is
    // constant afterwards, so lookups need no lock.
    static const std::vector<Column> columns = [] {
        Builder b;
        addSystemAndIdentity(b);
        addInputTables(b);
        addGroupTable(b);
        addSensorSummary(b);
        addSensorTables(b);
        addOutletTables(b);
        return b.done();
    }();
    return columns;
}

// No column's OID is a prefix of another's, so the only column that can hold `oid` is
// the last one not after it.
const Column* findColumn(const Oid& oid)
{
    const std::vector<Column>& columns = table();
    auto after = std::upper_bound(columns.begin(), columns.end(), oid,
                                  [](const Oid& o, const Column& c) { return o < c.oid; });
    if (after == columns.begin() || !ber::startsWith(oid, std::prev(after)->oid))
        return nullptr;
    return &*std::prev(after);
}

Index indexOf(const Oid& oid, const Column& column)
{
    return Index(oid.begin() + static_cast<std::ptrdiff_t>(column.oid.size()), oid.end());
}

// ---- values ----

// The key under snmpMib.values: the instance OID after the enterprise root.
std::string storageKey(const Column& column, const Index& index)
{
    // Column 5 of the phase table 2.2.1 for PDU 1, phase 2 has the key "2.2.1.5.1.2"; an OID
    // outside the root keeps its full text. Sensors must come with both numbers, or the two forms
    // of one sensor would have two keys.
    Oid oid = column.oid;
    oid.insert(oid.end(), index.begin(), index.end());
    if (ber::startsWith(oid, rootOid()))
        oid.erase(oid.begin(), oid.begin() + static_cast<std::ptrdiff_t>(rootOid().size()));
    return ber::oidText(oid);
}

std::optional<Value> toValue(const Json& json, const Column& column)
{
    if (column.type == Type::OctetString) {
        if (json.is_string())
            return Value::text(json.get<std::string>());
        if (json.is_number())
            return Value::text(json.dump());
        return std::nullopt;
    }
    if (column.codec == Codec::OnOff) {
        if (json == "on" || json == "off")
            return Value::integer(json == "on" ? 2 : 1);
        return std::nullopt;
    }
    if (json.is_boolean())
        return Value::integer(json.get<bool>() ? 1 : 0);
    if (!json.is_number())
        return std::nullopt;
    // A value of 12.34 with scale 10 becomes 123.4 and is sent as 123. Clamping while it is still
    // a double keeps the cast in range.
    double scaled = std::round(json.get<double>() * column.scale);
    scaled = std::clamp<double>(scaled, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max());
    return Value::integer(static_cast<std::int64_t>(scaled));
}

const Json* storedValue(const Json& state, const std::string& key)
{
    const Json* mib = member(state, "snmpMib");
    const Json* values = mib ? member(*mib, "values") : nullptr;
    return values ? member(*values, key.c_str()) : nullptr;
}

Value readColumn(const Json& state, const Json& row, const Column& column, const Index& index,
                 const ReadContext& context)
{
    if (column.read)
        return column.read(state, row, index, context);
    // The order matters to setOne: it writes to the member when the row has one and otherwise to
    // the stored values, so the value just written is the first found on the next read.
    if (!column.key.empty())
        if (const Json* value = member(row, column.key.c_str()))
            if (auto converted = toValue(*value, column))
                return *converted;
    if (const Json* stored = storedValue(state, storageKey(column, index)))
        if (auto converted = toValue(*stored, column))
            return *converted;
    if (auto converted = toValue(column.fallback, column))
        return *converted;
    return Value::integer(0);
}

Json toJson(const Value& value, const Column& column)
{
    if (column.type == Type::OctetString)
        return value.bytes;
    if (column.codec == Codec::OnOff)
        return value.number == 2 ? "on" : "off";
    if (column.scale != 1)
        return static_cast<double>(value.number) / column.scale;
    return value.number;
}

int checkValue(const Value& value, const Column& column)
{
    if (value.type != column.type)
        return ber::kWrongType;
    if (column.type == Type::OctetString) {
        if (value.bytes.size() > kMaxTextBytes)
            return ber::kWrongLength;
        // The state is JSON text, which cannot hold arbitrary bytes.
        return isValidUtf8(value.bytes) ? ber::kNoError : ber::kWrongValue;
    }
    if (column.codec == Codec::OnOff)
        return value.number == 1 || value.number == 2 ? ber::kNoError : ber::kWrongValue;
    return value.number < column.min || value.number > column.max ? ber::kWrongValue
                                                                  : ber::kNoError;
}

// A setting written by the outlet control page applies at the next reboot.
bool outletControlInEffect(const Json& state)
{
    // "outletControlInEffect" holds the value that still applies while "outletControl" already has
    // a new one. runReboot erases it, after which the setting itself counts. With neither member
    // present, control is on.
    return state.contains("outletControlInEffect") ? flag(state, "outletControlInEffect", true)
                                                   : flag(state, "outletControl", true);
}

int setOne(Json& state, const ber::VarBind& binding, std::vector<OutletCommand>& commands)
{
    // The tests run in a fixed order, and the first to fail names the error: a column that is
    // unknown or read-only, then type, length and range, then a missing row, then outlet control
    // switched off. Nothing is changed until all have passed.
    const Column* column = findColumn(binding.name);
    if (!column || !column->writable)
        return ber::kNotWritable;
    if (int status = checkValue(binding.value, *column))
        return status;
    Index index = indexOf(binding.name, *column);
    Json* row = findRow(state, *column, index);
    if (!row)
        return ber::kNoCreation;
    if (column->outletControl && !outletControlInEffect(state))
        return ber::kNoAccess;
    if (column->rows == Rows::Sensor && index.size() == 1)
        index.insert(index.begin(), 1); // store the short form as the PDU 1 instance
    if (column->write) {
        WriteContext context{state, *row, index, binding.value, commands};
        return column->write(context);
    }
    Json value = toJson(binding.value, *column);
    // Only a member that the row already has is changed. Otherwise the value goes to
    // snmpMib.values, where operator[] creates the objects that are missing.
    if (!column->key.empty() && row->is_object() && row->contains(column->key))
        (*row)[column->key] = std::move(value);
    else
        state["snmpMib"]["values"][storageKey(*column, index)] = std::move(value);
    return ber::kNoError;
}

} // namespace

ber::Value get(const Json& state, const ber::Oid& oid, const ReadContext& context)
{
    const Column* column = findColumn(oid);
    // An unknown column and a known column without this row give different answers, as SNMPv2
    // tells the two apart.
    if (!column)
        return Value::exception(Type::NoSuchObject);
    Index index = indexOf(oid, *column);
    const Json* row = findRow(state, *column, index);
    if (!row)
        return Value::exception(Type::NoSuchInstance);
    // Same widening as in setOne, so both forms of a sensor index read the value stored by either.
    if (column->rows == Rows::Sensor && index.size() == 1)
        index.insert(index.begin(), 1);
    return readColumn(state, *row, *column, index, context);
}

std::optional<ber::VarBind> getNext(const Json& state, const ber::Oid& oid,
                                    const ReadContext& context)
{
    const std::vector<Column>& columns = table();
    auto from = std::upper_bound(columns.begin(), columns.end(), oid,
                                 [](const Oid& o, const Column& c) { return o < c.oid; });
    if (from != columns.begin())
        --from; // the column that may hold `oid` itself
    for (; from != columns.end(); ++from) {
        const Column& column = *from;
        Index after;
        // Three cases: inside this column the search goes on after the given index; a column after
        // `oid` starts with its first row; a column before `oid` is skipped. A column without
        // further rows passes the search on to the next one, and the end of the table gives an
        // empty result.
        if (ber::startsWith(oid, column.oid))
            after = indexOf(oid, column);
        else if (!(oid < column.oid))
            continue;
        if (auto index = nextInstance(state, column, after)) {
            Oid name = column.oid;
            name.insert(name.end(), index->begin(), index->end());
            // findRow cannot give null here, as nextInstance only names rows that exist in the
            // same state.
            return ber::VarBind{
                name, readColumn(state, *findRow(state, column, *index), column, *index, context)};
        }
    }
    return std::nullopt;
}

SetResult set(Json& state, const std::vector<ber::VarBind>& bindings)
{
    // Work on a copy so that a failing binding leaves no earlier one applied.
    Json work = state;
    SetResult result;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        if (int status = setOne(work, bindings[i], result.commands)) {
            // The position counts from 1, as the SNMP error index does, and the commands collected
            // so far are dropped along with the copy.
            return {status, static_cast<int>(i + 1), {}};
        }
    }
    state = std::move(work);
    return result;
}

bool setOutletState(Json& state, int pdu, int outlet, const std::string& value)
{
    // Looks the PDU up in the chain directly, not through pduRow, so an outlet of a PDU hidden by
    // settling can still be switched. A negative number turns into a huge one in the cast and
    // finds no row.
    Json* row = element(element(&state, "chain", static_cast<std::uint32_t>(pdu)), "outlets",
                        static_cast<std::uint32_t>(outlet));
    if (!row || !row->is_object())
        return false;
    (*row)["state"] = value;
    return true;
}

bool isValidUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<std::uint8_t>(bytes[i]);
        // The lead byte sets the length. Continuation bytes, 0xC0 and 0xC1 (always overlong) and
        // 0xF5 and up (past U+10FFFF) give 0 and are refused.
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
        if (length == 0 || bytes.size() - i < length)
            return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4
        // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong two-byte forms were already refused by their lead byte. The last range holds
        // the surrogates, which UTF-8 does not allow.
        bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace ostrel::sim::mib
