// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/jsonWire.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ostrel::jsonwire {

namespace {

using Json = nlohmann::ordered_json;

constexpr char32_t kReplacement = 0xFFFD;

// A line ends at LF or CR, as "." of the login pattern stops at either.
constexpr std::string_view kLineEnds = "\n\r";
constexpr std::string_view kFromHost = " from host ";
constexpr std::string_view kLoggedIn = " logged in";

// The host of one line read as "User <user> of .* from host (.*) logged in" with greedy
// wildcards, `prefix` being "User <user> of ": its first occurrence, then the last " from host "
// that a later " logged in" follows, and the host up to the last " logged in". Plain searches, so
// the work grows with the line and no deeper.
std::optional<std::string> loginLineHost(std::string_view line, std::string_view prefix)
{
    const std::size_t at = line.find(prefix);
    const std::size_t loggedIn = line.rfind(kLoggedIn);
    if (at == std::string_view::npos || loggedIn == std::string_view::npos ||
        loggedIn < kFromHost.size())
        return std::nullopt;
    const std::size_t from = line.rfind(kFromHost, loggedIn - kFromHost.size());
    if (from == std::string_view::npos || from < at + prefix.size())
        return std::nullopt;
    const std::size_t host = from + kFromHost.size();
    return std::string(line.substr(host, loggedIn - host));
}

// The next code point of UTF-8 text; a byte that does not start a well-formed sequence
// (overlong, surrogate, beyond U+10FFFF, cut short) counts as one U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    std::size_t at = pos;
    for (int i = 0; i < extra; ++i, ++at) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    pos = at;
    return cp;
}

void appendEscape(std::string& out, char32_t unit)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

void appendCodePoint(std::string& out, char32_t cp)
{
    switch (cp) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
        out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
        const char32_t v = cp - 0x10000;
        appendEscape(out, 0xD800 + (v >> 10));
        appendEscape(out, 0xDC00 + (v & 0x3FF));
    } else {
        appendEscape(out, cp);
    }
}

void write(std::string& out, const Json& value);

void writeMembers(std::string& out, const Json& object)
{
    const char* separator = "";
    for (const auto& [name, member] : object.items()) {
        out += separator;
        out += '"' + stringBody(name) + "\": ";
        write(out, member);
        separator = ", ";
    }
}

void write(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        out += '{';
        writeMembers(out, value);
        out += '}';
        return;
    case Json::value_t::array: {
        out += '[';
        const char* separator = "";
        for (const Json& element : value) {
            out += separator;
            write(out, element);
            separator = ", ";
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        out += '"' + stringBody(value.get_ref<const std::string&>()) + '"';
        return;
    default:
        // Numbers, flags and null: the library's text is already the standard one.
        out += value.dump();
        return;
    }
}

} // namespace

std::string stringBody(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        appendCodePoint(out, nextCodePoint(text, pos));
    return out;
}

std::string wireText(const Json& value)
{
    std::string out;
    write(out, value);
    return out;
}

std::string membersText(const Json& object)
{
    if (!object.is_object())
        throw std::invalid_argument("JSON members asked of a value that is not an object");
    std::string out;
    writeMembers(out, object);
    return out;
}

std::string loginBody(std::string_view user, std::string_view password)
{
    return "{\"cookie\":0, \"username\": \"" + stringBody(user) + "\", \"password\": \"" +
           stringBody(password) + "\"}";
}

std::string cookieBody(long long cookie, std::string_view members)
{
    std::string body = "{\"cookie\":" + std::to_string(cookie);
    if (!members.empty()) {
        body += ", ";
        body += members;
    }
    return body + "}";
}

std::optional<std::string> loggedInHost(std::string_view eventLog, std::string_view user)
{
    const std::string prefix = "User " + std::string(user) + " of ";
    for (std::size_t start = 0; start <= eventLog.size();) {
        const std::size_t end = std::min(eventLog.find_first_of(kLineEnds, start), eventLog.size());
        const std::string_view line = eventLog.substr(start, end - start);
        if (line.size() <= MAX_EVENT_LOG_LINE)
            if (auto host = loginLineHost(line, prefix))
                return host;
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace ostrel::jsonwire
