// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The exact text of every body the web API session sends, and the event-log parse that
// finds the tool's own address.

#include "ostrel/interface/jsonWire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::jsonwire {
namespace {

using Json = nlohmann::ordered_json;

// Pins the exact text of the JSON bodies sent to the PDU and the search for the tool's own address
// in the event log. Bodies are built either from text pieces by loginBody() and cookieBody(), or
// from an edited JSON document by wireText() and membersText(). They are compared as strings, so
// blanks, escapes and member order all count. The log tests pass a text and a user name to
// loggedInHost() and expect a host or nothing.
struct BodyCase
{
    const char* what;
    std::string body;
    std::string expected;
};

std::string v1UserPostBody()
{
    // Entry 4 changed in place, entry 0 as read: members keep the order the PDU gave.
    Json users = Json::parse(R"({"v1_users": [
        {"name": "public", "v4IP": "0.0.0.0", "read": "public", "write": "private", "enable": true},
        {"name": "temp", "v4IP": "10.0.0.5", "read": "r\"1", "write": "w\\2", "enable": false}]})");
    // Assigning to an existing key keeps its position, so v4IP stays second and turns into null.
    users["v1_users"][1]["v4IP"] = nullptr;
    // membersText() leaves out the outer braces, so the members can follow the cookie inside the
    // braces cookieBody() writes: {"cookie":77, "v1_users": [...]}.
    return cookieBody(77, membersText(users));
}

std::string snmpMainPostBody()
{
    Json settings = Json::parse(
        R"({"main": {"snmp_enable": false, "snmp_version": "V3", "v12_enable": true, "v3_enable": true}})");
    settings["main"]["v12_enable"] = true;
    // A new key goes to the end of an ordered document, so here the cookie comes last, unlike in
    // the bodies made by cookieBody(). It also gets the blank after the colon that wireText()
    // writes.
    settings["cookie"] = 12345;
    return wireText(settings);
}

TEST(JsonWireBodies, EveryBodyTheSessionBuildsHasItsExactText)
{
    // The bodies made from pieces have no blank after the colon of "cookie", while parts written
    // from a JSON document do; both forms are expected exactly.
    const std::vector<BodyCase> cases = {
        {"login", loginBody("admin", "admin"),
         R"({"cookie":0, "username": "admin", "password": "admin"})"},
        {"login, quote and backslash", loginBody(R"(ad"min)", R"(p\a"ss)"),
         R"({"cookie":0, "username": "ad\"min", "password": "p\\a\"ss"})"},
        {"login, non-ASCII and control", loginBody("J\xc3\xbcrgen", "pw\n\x01"),
         R"({"cookie":0, "username": "J\u00fcrgen", "password": "pw\n\u0001"})"},
        {"cookie only", cookieBody(1783277837), R"({"cookie":1783277837})"},
        {"logout", cookieBody(5, "\"timeout\":0"), R"({"cookie":5, "timeout":0})"},
        {"load segment detail", cookieBody(5, "\"pdu_id\":0"), R"({"cookie":5, "pdu_id":0})"},
        {"SNMP main read", cookieBody(5, "\"req_type\":\"main\""),
         R"({"cookie":5, "req_type":"main"})"},
        {"v1 user read", cookieBody(5, "\"req_type\":\"v1_user\""),
         R"({"cookie":5, "req_type":"v1_user"})"},
        {"outlet control write", cookieBody(5, "\"enable\":1"), R"({"cookie":5, "enable":1})"},
        {"SNMP settings write", snmpMainPostBody(),
         R"({"main": {"snmp_enable": false, "snmp_version": "V3", "v12_enable": true, )"
         R"("v3_enable": true}, "cookie": 12345})"},
        {"v1 user write", v1UserPostBody(),
         R"({"cookie":77, "v1_users": [{"name": "public", "v4IP": "0.0.0.0", "read": "public", )"
         R"("write": "private", "enable": true}, {"name": "temp", "v4IP": null, "read": "r\"1", )"
         R"("write": "w\\2", "enable": false}]})"},
    };
    for (const BodyCase& c : cases)
        EXPECT_EQ(c.body, c.expected) << c.what;
}

TEST(JsonWireText, ValuesAndEscapesAsTheStandardWriterWithAsciiOutput)
{
    // Everything outside printable ASCII is escaped, 0x7f included, but the slash is not.
    // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // ten bits give d83d and lower ten de00. Strings with a NUL need their length given.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::parse(R"({"b": 1, "a": [true, false, null]})"),
         R"({"b": 1, "a": [true, false, null]})"},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json::parse(R"([1, [2, {"x": {}}], -3, 230.5])"), R"([1, [2, {"x": {}}], -3, 230.5])"},
        {Json("tab\there\r\b\f/"), R"("tab\there\r\b\f/")"},
        {Json(std::string("\x1f\x7f", 2)), R"("\u001f\u007f")"},
        {Json(std::string("\0", 1)), R"("\u0000")"},
        {Json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), R"("caf\u00e9 \u20ac \ud83d\ude00")"},
        {Json("\xe6\x9d\xb1\xe4\xba\xac"), R"("\u6771\u4eac")"},
        {Json::parse("{\"n\xc3\xa4me\": 1}"), R"({"n\u00e4me": 1})"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(wireText(value), expected) << value.dump();
}

TEST(JsonWireText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The literal is split because "b" would otherwise be read as a further digit of the \xff
    // escape. stringBody() returns the text without the enclosing quotes.
    EXPECT_EQ(stringBody("a\xff"
                         "b"),
              "a\\ufffdb");
    // Each rejected byte gets its own replacement character: three for the surrogate, two for the
    // overlong form, two for the sequence cut short.
    EXPECT_EQ(stringBody("\xed\xa0\x80"), "\\ufffd\\ufffd\\ufffd") << "an encoded surrogate";
    EXPECT_EQ(stringBody("\xc0\xaf"), "\\ufffd\\ufffd") << "an overlong form";
    EXPECT_EQ(stringBody("end\xe2\x82"), "end\\ufffd\\ufffd") << "cut short";
}

TEST(JsonWireText, MembersTextNeedsAnObject)
{
    EXPECT_EQ(membersText(Json::parse(R"({"a": "x", "b": [1]})")), R"("a": "x", "b": [1])");
    // An array has no members to write, so it is refused with an exception instead of giving text
    // that would break the body around it.
    EXPECT_THROW((void)membersText(Json::array()), std::invalid_argument);
}

struct LogCase
{
    const char* what;
    std::string log;
    std::string user;
    // Empty when no line shows a login of the user, which is a normal outcome and not an error.
    std::optional<std::string> host;
};

TEST(EventLogOwnAddress, FirstLoginLineOfTheUserGivesTheHost)
{
    const std::string line = "User admin of group admin from host 10.1.2.3 logged in";
    // The user name is matched as plain text even where it holds pattern characters, and a match
    // has to lie within one line, ended by LF or CR. In the length-limit row the fixed text takes
    // 42 characters, 14 before the filler and 28 after it, so the line is exactly
    // MAX_EVENT_LOG_LINE long and still counts. The row with 70000 filler characters is over the
    // limit; the search skips that line and goes on to the next.
    const std::vector<LogCase> cases = {
        {"one line", line + "\n", "admin", "10.1.2.3"},
        {"first match wins",
         "User guest of group user from host 10.9.9.9 logged in\n" + line +
             "\nUser admin of group admin from host 10.4.4.4 logged in\n",
         "admin", "10.1.2.3"},
        {"CR LF lines", "Power on\r\n" + line + "\r\n", "admin", "10.1.2.3"},
        {"no event log yet", "No event log found\n", "admin", std::nullopt},
        {"another user only", "User guest of group user from host 10.9.9.9 logged in\n", "admin",
         std::nullopt},
        {"longer name with the user's as prefix",
         "User administrator of group admin from host 10.7.7.7 logged in", "admin", std::nullopt},
        {"never across lines", "User admin of group admin\nfrom host 10.1.2.3 logged in\n", "admin",
         std::nullopt},
        {"dot matched literally", "User aXb of group admin from host 10.5.5.5 logged in", "a.b",
         std::nullopt},
        {"dot present", "User a.b of group admin from host 10.5.5.5 logged in", "a.b", "10.5.5.5"},
        {"bracket and plus", "User op[1]+ of group admin from host 10.6.6.6 logged in", "op[1]+",
         "10.6.6.6"},
        {"every pattern character", R"(User ^a$|(b)*{2}?\ of g from host 10.8.8.8 logged in)",
         R"(^a$|(b)*{2}?\)", "10.8.8.8"},
        {"star does not widen", "User aaa of g from host 10.2.2.2 logged in", "a*", std::nullopt},
        // The wildcards are greedy: the last " from host " before the last " logged in".
        {"greedy wildcards", "User admin of g from host x from host 10.3.3.3 logged in logged in",
         "admin", "10.3.3.3 logged in"},
        {"from host before the user", "from host 9.9.9.9 User admin of g logged in", "admin",
         std::nullopt},
        {"CR alone ends a line", "User admin of g\rfrom host 10.1.2.3 logged in", "admin",
         std::nullopt},
        {"a line too long to be a login is passed over",
         "User admin of " + std::string(70000, 'x') + " from host 6.6.6.6 logged in\n" + line,
         "admin", "10.1.2.3"},
        {"a login line at the length limit still counts",
         "User admin of " + std::string(MAX_EVENT_LOG_LINE - 42, 'x') +
             " from host 7.7.7.7 logged in",
         "admin", "7.7.7.7"},
    };
    for (const LogCase& c : cases)
        EXPECT_EQ(loggedInHost(c.log, c.user), c.host) << c.what;
}

} // namespace
} // namespace ostrel::jsonwire
