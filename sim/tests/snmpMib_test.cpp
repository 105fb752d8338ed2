// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "simMib.h"

#include <gtest/gtest.h>

namespace ostrel::sim::mib {
namespace {

using ber::Type;
using ber::Value;

// Exercises the simulated PDU's MIB in-process, without a socket or an agent. A JSON state from
// chainState() goes into get, getNext and set, and the tests compare the returned values, error
// statuses and planned outlet commands, and then the state itself, which set edits in place. Tests
// that write build their own state, so a change made by one cannot show in another. Names are
// written as suffixes below kRoot and turned into OIDs by priv() and bind().
const std::string kRoot = kRootOid;

// The result of parseOid is dereferenced unchecked, so the text has to be a valid numeric OID, as
// the literals here are.
ber::Oid oid(const std::string& text)
{
    return *ber::parseOid(text);
}
// The joining dot is added here, so a suffix has none in front: priv("1.1.0") is kRoot followed by
// ".1.1.0".
ber::Oid priv(const std::string& suffix)
{
    return oid(kRoot + "." + suffix);
}

// Needs at least two outlets, because the lines after the loop write into outlets 0 and 1. With
// one outlet they would add a second entry holding nothing but a current.
Json pdu(int n, int outlets)
{
    // The JSON library turns a brace list of string-led pairs into an object and other lists into
    // an array. The extra braces around the single phase and the single sensor make arrays of one
    // object.
    Json p = {
        {"name", "PDU-" + std::to_string(n)},
        {"firmware", "2.3.27"},
        {"serial", "SIM000000" + std::to_string(n)},
        {"partNumber", "OS-8000"},
        {"model", "OS-8000-24"},
        {"phases", {{{"voltage", 230}, {"current", 1.5}}}},
        {"breakers",
         {{{"name", "A"}, {"voltage", 231}, {"current", 0.8}},
          {{"name", "B"}, {"voltage", 229}, {"current", 0.7}}}},
        {"outlets", Json::array()},
        {"sensors",
         {{"temperature", {{{"name", "Inlet"}, {"value", 23}}}}, {"humidity", Json::array()}}}};
    // Names count from 1 while the array counts from 0, so "Outlet 2", the one that starts off, is
    // outlets[1].
    for (int o = 1; o <= outlets; ++o)
        p["outlets"].push_back({{"name", "Outlet " + std::to_string(o)},
                                {"state", o == 2 ? "off" : "on"},
                                {"startupState", "on"},
                                {"onDelay", 1},
                                {"offDelay", 3},
                                {"rebootDelay", 5}});
    // Only the first two outlets get a current. From the third on the member is absent, which lets
    // a test check that a missing current reads as 0.
    p["outlets"][0]["current"] = 1.5;
    p["outlets"][1]["current"] = 3.0; // while the outlet is off, nothing flows
    return p;
}

Json chainState()
{
    // Leaves out outletControlInEffect and snmpMib, so tests see what happens without them:
    // outletControl alone decides, and unset values read as defaults.
    return {{"address", "127.0.0.10"},
            {"outletControl", true},
            {"settling", false},
            {"chain", {pdu(1, 4), pdu(2, 4)}}};
}

TEST(SimMib, AnswersFromTheSharedState)
{
    Json state = chainState();
    struct Case
    {
        std::string oid;
        Value expected;
    };
    // In the tables the PDU number comes first in the index, then the number within the PDU:
    // 5.1.1.2.2.3 is outlet 3 of PDU 2. Outlet states and startup states read 2 for on and 1 for
    // off. The current of 1.5 in the state becomes 15.
    const Case cases[] = {
        {"1.3.6.1.2.1.1.2.0", Value::objectId(oid(kRoot))},
        {"1.3.6.1.2.1.1.3.0", Value::unsignedOf(Type::TimeTicks, 4242)},
        {kRoot + ".1.1.0", Value::integer(2)},
        {kRoot + ".1.2.1.2.2", Value::text("PDU-2")},
        {kRoot + ".1.2.1.5.1", Value::text("2.3.27")},
        {kRoot + ".1.2.1.7.1", Value::text("OS-8000")},
        {kRoot + ".1.2.1.8.2", Value::text("SIM0000002")},
        {kRoot + ".1.2.1.11.1", Value::integer(1)},
        {kRoot + ".1.2.1.12.1", Value::integer(2)},
        {kRoot + ".1.2.1.13.2", Value::integer(4)},
        {kRoot + ".1.2.1.15.1", Value::text("127.0.0.10")},
        {kRoot + ".2.2.1.3.1.1", Value::integer(230)},
        {kRoot + ".3.1.1.2.1.2", Value::text("B")},
        {kRoot + ".3.1.1.5.1.1", Value::integer(231)},
        {kRoot + ".4.1.1.2.1", Value::integer(1)},
        {kRoot + ".4.1.1.3.1", Value::integer(0)},
        {kRoot + ".4.2.1.2.1.1", Value::text("Inlet")},
        {kRoot + ".4.2.1.2.1", Value::text("Inlet")}, // the form without a PDU number
        {kRoot + ".4.2.1.4.1.1", Value::integer(23)},
        {kRoot + ".5.1.1.2.2.3", Value::text("Outlet 3")},
        {kRoot + ".5.1.1.5.1.1", Value::integer(15)}, // tenths of an ampere
        {kRoot + ".5.1.1.5.1.2", Value::integer(0)},
        {kRoot + ".5.1.1.5.1.3", Value::integer(0)}, // on, without a load
        {kRoot + ".5.2.1.1.1.1", Value::integer(2)},
        {kRoot + ".5.2.1.1.1.2", Value::integer(1)},
        {kRoot + ".5.2.1.5.1.1", Value::integer(2)},
        {kRoot + ".5.2.1.7.1.1", Value::integer(5)},
        {kRoot + ".4.10.2.1.2.4", Value::text("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get(state, oid(c.oid), {4242}), c.expected) << c.oid;

    Value descr = get(state, oid("1.3.6.1.2.1.1.1.0"), {});
    ASSERT_EQ(descr.type, Type::OctetString);
    // Taking everything after "Model:" also proves that the model ends the description. Without
    // that label, npos + 6 wraps to 5 and the remaining text would not match. The 24 comes from
    // the model member, as this PDU has only four outlets.
    EXPECT_EQ(descr.bytes.substr(descr.bytes.find("Model:") + 6), "OS-8000-24");
}

TEST(SimMib, TellsMissingObjectsFromMissingInstances)
{
    Json state = chainState();
    // A column the MIB knows gives NoSuchInstance for an index that does not fit, even when the
    // table is empty, as with humidity. Only a name under no known column or scalar gives
    // NoSuchObject.
    const std::pair<std::string, Type> cases[] = {
        {kRoot + ".1.2.1.2.3", Type::NoSuchInstance},   // PDU 3 of 2
        {kRoot + ".1.2.1.2.0", Type::NoSuchInstance},   // numbers count from 1
        {kRoot + ".1.2.1.2", Type::NoSuchInstance},     // the column without an instance
        {kRoot + ".1.2.1.2.1.1", Type::NoSuchInstance}, // one number too many
        {kRoot + ".5.1.1.2.1.5", Type::NoSuchInstance}, // outlet 5 of 4
        {kRoot + ".4.3.1.2.1.1", Type::NoSuchInstance}, // no humidity sensor
        {kRoot + ".1.1.1", Type::NoSuchInstance},       // a scalar takes index 0
        {kRoot + ".1.2.1.99.1", Type::NoSuchObject},    {kRoot + ".9", Type::NoSuchObject},
        {"1.3.6.1.2.1.2.1.0", Type::NoSuchObject},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(get(state, oid(text), {}).type, type) << text;

    state["settling"] = true; // after a reboot only PDU 1 answers for a while
    // The chain array still holds two PDUs. Settling hides the second from both the count and the
    // table without removing its data.
    EXPECT_EQ(get(state, priv("1.1.0"), {}), Value::integer(1));
    EXPECT_EQ(get(state, priv("1.2.1.2.2"), {}).type, Type::NoSuchInstance);
    EXPECT_EQ(get(state, priv("1.2.1.2.1"), {}), Value::text("PDU-1"));
}

TEST(SimMib, WalksEveryInstanceInOrder)
{
    Json state = chainState();
    // An ancestor of the whole tree that is not an instance itself, so the walk begins at the
    // first instance.
    ber::Oid at = oid("1.3");
    std::vector<ber::Oid> names;
    while (auto next = getNext(state, at, {})) {
        // Names must grow strictly. A repeated or smaller name would send the walk round in
        // circles.
        ASSERT_LT(at, next->name);
        // Ties the two ways of reading together: what getNext hands out must be readable by get
        // under the same name with the same value.
        EXPECT_EQ(get(state, next->name, {}), next->value) << ber::oidText(next->name);
        at = next->name;
        names.push_back(at);
        // Ends the test if names keep growing without an end, which the order check alone would
        // not notice.
        ASSERT_LT(names.size(), 10000u);
    }
    EXPECT_EQ(names.front(), oid("1.3.6.1.2.1.1.1.0"));
    auto count = [&names](const std::string& column) {
        return std::count_if(names.begin(), names.end(), [&](const ber::Oid& name) {
            return ber::startsWith(name, priv(column));
        });
    };
    EXPECT_EQ(count("5.1.1.2"), 8);  // two PDUs of four outlets
    EXPECT_EQ(count("2.2.1.33"), 2); // input power thresholds: one per PDU
    // get also accepts the sensor index without a PDU number, but the walk must not list that
    // second form, or the count would exceed 2.
    EXPECT_EQ(count("4.2.1.2"), 2);  // one temperature sensor per PDU
    // These rows exist although the state has no entry for them. An unset one reads as empty text.
    EXPECT_EQ(count("4.10.2.1.2"), 20);
    // Starting inside a column goes on from the next instance.
    EXPECT_EQ(getNext(state, priv("5.1.1.2.1.4"), {})->name, priv("5.1.1.2.2.1"));
    EXPECT_FALSE(getNext(state, priv("6"), {}));
}

ber::VarBind bind(const std::string& suffix, Value value)
{
    return {priv(suffix), std::move(value)};
}

TEST(SimMib, RefusesBadWritesAndAppliesNoneOfThem)
{
    struct Case
    {
        const char* what;
        ber::VarBind binding;
        int status;
    };
    // The status depends on what is wrong. An unknown or read-only column is kNotWritable, while a
    // missing row in a writable column is kNoCreation. Type, length and content then have their
    // own statuses: a text of 256 bytes is already too long, and 16 is the first number needing a
    // fifth control bit.
    const Case cases[] = {
        {"integer into a text", bind("1.2.1.2.1", Value::integer(5)), ber::kWrongType},
        {"text into an integer", bind("5.2.1.3.1.1", Value::text("2")), ber::kWrongType},
        {"read-only column", bind("1.2.1.5.1", Value::text("9.9.9")), ber::kNotWritable},
        {"unknown column", bind("1.2.1.99.1", Value::text("x")), ber::kNotWritable},
        {"outside the MIB", {oid("1.3.6.1.2.1.1.5.0"), Value::text("x")}, ber::kNotWritable},
        {"PDU 3 of 2", bind("1.2.1.2.3", Value::text("x")), ber::kNoCreation},
        {"outlet 9 of 4", bind("5.1.1.2.1.9", Value::text("x")), ber::kNoCreation},
        {"text too long", bind("1.2.1.2.1", Value::text(std::string(256, 'x'))), ber::kWrongLength},
        {"not UTF-8", bind("5.1.1.2.1.1", Value::text("\xff\xfe")), ber::kWrongValue},
        {"startup state 3", bind("5.2.1.5.1.1", Value::integer(3)), ber::kWrongValue},
        {"command code 7", bind("5.2.1.10.1.1", Value::integer(7)), ber::kWrongValue},
        {"negative delay", bind("5.2.1.2.1.1", Value::integer(-1)), ber::kWrongValue},
        {"control bits above 15", bind("4.2.1.10.1.1", Value::integer(16)), ber::kWrongValue},
    };
    for (const Case& c : cases) {
        Json state = chainState();
        const Json before = state;
        // The valid write comes first on purpose. Error indexes count from 1, so the bad binding
        // is number 2, and an unchanged state proves that the first one was not applied either.
        SetResult result = set(state, {bind("1.2.1.2.1", Value::text("first")), c.binding});
        EXPECT_EQ(result.errorStatus, c.status) << c.what;
        EXPECT_EQ(result.errorIndex, 2) << c.what;
        EXPECT_TRUE(result.commands.empty()) << c.what;
        EXPECT_EQ(state, before) << c.what;
    }
}

// An outlet name keeps its first 31 characters, as the web page takes them; the set is
// answered without an error all the same.
TEST(SimMib, AnOutletNameIsCutAfter31Characters)
{
    const std::string accented = "\xC3\xA9"; // one character, two bytes
    std::string thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne += accented;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(31, 'x'), std::string(31, 'x')},
        {std::string(32, 'x'), std::string(31, 'x')},
        {thirtyOne, thirtyOne},
        {thirtyOne + "z", thirtyOne},
        {"", ""},
    };
    for (const auto& [written, kept] : cases) {
        Json state = chainState();
        EXPECT_EQ(set(state, {bind("5.1.1.2.1.2", Value::text(written))}).errorStatus,
                  ber::kNoError);
        EXPECT_EQ(state["chain"][0]["outlets"][1]["name"], kept) << written;
        EXPECT_EQ(get(state, priv("5.1.1.2.1.2"), {}), Value::text(kept));
    }
}

// The refusal covers commands (column 3) as well as settings (column 5) of table 5.2, while the
// outlet name in table 5.1 stays writable.
TEST(SimMib, OutletControlOffRefusesTheControlTableOnly)
{
    Json state = chainState();
    state["outletControl"] = false;
    EXPECT_EQ(set(state, {bind("5.2.1.3.1.1", Value::integer(0))}).errorStatus, ber::kNoAccess);
    EXPECT_EQ(set(state, {bind("5.2.1.5.1.1", Value::integer(1))}).errorStatus, ber::kNoAccess);
    EXPECT_EQ(set(state, {bind("5.1.1.2.1.1", Value::text("Name"))}).errorStatus, ber::kNoError);
    EXPECT_EQ(state["chain"][0]["outlets"][0]["name"], "Name");
}

// The outlet control page's setting waits for the reboot: until then the value in effect
// decides, whichever way the setting went.
TEST(SimMib, OutletControlWrittenByThePageWaitsForTheReboot)
{
    Json state = chainState();
    // When outletControlInEffect is present it wins over outletControl, so each half of the test
    // gives the two opposite values.
    state["outletControl"] = true;
    state["outletControlInEffect"] = false;
    EXPECT_EQ(set(state, {bind("5.2.1.3.1.1", Value::integer(0))}).errorStatus, ber::kNoAccess);
    state["outletControl"] = false;
    state["outletControlInEffect"] = true;
    EXPECT_EQ(set(state, {bind("5.2.1.3.1.1", Value::integer(0))}).errorStatus, ber::kNoError);
}

// A value that has its own member in the device state is written there. One without, such as the
// threshold 2.2.1.33.1, goes to snmpMib.values under its OID suffix below kRoot.
TEST(SimMib, WritesSharedMembersAndKeepsTheRestUnderSnmpMib)
{
    Json state = chainState();
    // Holds two-byte and three-byte UTF-8 sequences, so the round trip shows that the bytes pass
    // unchanged.
    const std::string name = "Salle serveurs \xc3\xa9t\xc3\xa9 \xe2\x82\xac";
    SetResult result =
        set(state,
            {bind("1.2.1.2.2", Value::text(name)), bind("5.1.1.2.1.3", Value::text("Web server")),
             bind("5.2.1.5.1.1", Value::integer(1)), bind("5.2.1.6.1.1", Value::integer(7)),
             bind("2.2.1.33.1", Value::integer(2500)), bind("4.2.1.2.1", Value::text("Exhaust")),
             bind("4.10.2.1.2.4", Value::text("guard"))});
    ASSERT_EQ(result.errorStatus, ber::kNoError);
    const Json& chain = state["chain"];
    EXPECT_EQ(chain[1]["name"], name);
    EXPECT_EQ(chain[0]["outlets"][2]["name"], "Web server");
    EXPECT_EQ(chain[0]["outlets"][0]["startupState"], "off");
    EXPECT_EQ(chain[0]["outlets"][0]["onDelay"], 7);
    // Written through the short index 4.2.1.2.1, which stands for the first sensor of PDU 1.
    EXPECT_EQ(chain[0]["sensors"]["temperature"][0]["name"], "Exhaust");
    EXPECT_EQ(state["snmpMib"]["values"]["2.2.1.33.1"], 2500);
    EXPECT_EQ(get(state, priv("1.2.1.2.2"), {}), Value::text(name));
    EXPECT_EQ(get(state, priv("2.2.1.33.1"), {}), Value::integer(2500));
    EXPECT_EQ(get(state, priv("2.2.1.33.2"), {}), Value::integer(3000)); // PDU 2 untouched
    EXPECT_EQ(get(state, priv("4.10.2.1.2.4"), {}), Value::text("guard"));
}

TEST(SimMib, OutletCommandsBecomeTimedSteps)
{
    struct Case
    {
        const char* what;
        ber::VarBind binding;
        std::vector<OutletStep> steps;
    };
    // The outlets of chainState() have onDelay 1, offDelay 3 and rebootDelay 5.
    const Case cases[] = {
        {"off command", bind("5.2.1.2.1.2", Value::integer(2)), {{"off", 2}}},
        {"on command", bind("5.2.1.3.1.2", Value::integer(0)), {{"on", 0}}},
        {"reboot command", bind("5.2.1.4.1.2", Value::integer(2)), {{"off", 2}, {"on", 7}}},
        {"immediateOff", bind("5.2.1.10.1.2", Value::integer(1)), {{"off", 0}}},
        {"immediateOn", bind("5.2.1.10.1.2", Value::integer(2)), {{"on", 0}}},
        {"delayedOff", bind("5.2.1.10.1.2", Value::integer(3)), {{"off", 3}}},
        {"delayedOn", bind("5.2.1.10.1.2", Value::integer(4)), {{"on", 1}}},
        {"immediateReboot", bind("5.2.1.10.1.2", Value::integer(5)), {{"off", 0}, {"on", 5}}},
        {"delayedReboot", bind("5.2.1.10.1.2", Value::integer(6)), {{"off", 3}, {"on", 8}}},
    };
    for (const Case& c : cases) {
        Json state = chainState();
        SetResult result = set(state, {c.binding});
        ASSERT_EQ(result.errorStatus, ber::kNoError) << c.what;
        // Must stop the test on a mismatch, because the next lines index the first command.
        ASSERT_EQ(result.commands.size(), 1u) << c.what;
        EXPECT_EQ(result.commands[0].pdu, 1);
        EXPECT_EQ(result.commands[0].outlet, 2);
        ASSERT_EQ(result.commands[0].steps.size(), c.steps.size()) << c.what;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(result.commands[0].steps[i].state, c.steps[i].state) << c.what;
            EXPECT_EQ(result.commands[0].steps[i].afterSeconds, c.steps[i].afterSeconds) << c.what;
        }
        EXPECT_EQ(state["chain"][0]["outlets"][1]["state"], "off") << "a SET only plans";
    }
}

TEST(SimMib, ChecksUtf8)
{
    for (const char* good : {"", "ascii", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x8c"})
        EXPECT_TRUE(isValidUtf8(good)) << good;
    // In order: a lone continuation byte, a cut sequence, two overlong forms of the slash, a
    // surrogate, a code point above U+10FFFF, and a three-byte sequence without its last byte.
    for (const char* bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(isValidUtf8(bad));
}

} // namespace
} // namespace ostrel::sim::mib
