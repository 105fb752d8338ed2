// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/targetSet.h"

#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/text.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::uint32_t kLastAddress = 0xffffffffu;

// A decimal number from 0 to `most` without leading zeros ("0" itself is one).
std::optional<unsigned> smallNumber(std::string_view text, unsigned most)
{
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= most ? std::optional(value) : std::nullopt;
}

// Why the start or base of a block or range is no IPv4 address.
std::string startProblem(std::string_view start)
{
    if (const auto problem = addressProblem(start))
        return *problem;
    return "host names are not expanded, only IPv4 addresses";
}

std::optional<TargetForm> refused(std::string& problem, std::string line)
{
    problem = std::move(line);
    return std::nullopt;
}

std::optional<TargetForm> parseBlock(std::string_view word, std::size_t slash, std::string& problem)
{
    const std::string notABlock = shownWord(word) + " is not a block: ";
    const std::string_view baseText = word.substr(0, slash);
    const auto base = parseDottedIpv4(baseText);
    if (!base)
        return refused(problem, notABlock + startProblem(baseText));
    const auto length = smallNumber(word.substr(slash + 1), 32);
    if (!length)
        return refused(problem, notABlock + "its prefix length must be a whole number from 0 "
                                            "to 32, without leading zeros");
    const std::uint32_t hostBits = *length == 0 ? kLastAddress : (1u << (32 - *length)) - 1;
    const std::string prefix = "/" + std::to_string(*length);
    if ((*base & hostBits) != 0)
        return refused(problem, notABlock + std::string(baseText) +
                                    " is not the first address of a " + prefix +
                                    " (the block that holds it is " +
                                    formatIpv4(*base & ~hostBits) + prefix + ")");
    return TargetForm{.span = AddressSpan{*base, *base | hostBits}, .expanded = true};
}

std::optional<TargetForm> parseRange(std::string_view word, std::size_t dash, std::string& problem)
{
    const std::string notARange = shownWord(word) + " is not a range: ";
    const std::string_view startText = word.substr(0, dash);
    const std::string_view endText = word.substr(dash + 1);
    const auto start = parseDottedIpv4(startText);
    if (!start)
        return refused(problem, notARange + startProblem(startText));
    std::optional<std::uint32_t> end;
    if (endText.find('.') == std::string_view::npos) {
        if (const auto last = smallNumber(endText, 255))
            end = (*start & 0xffffff00u) | *last;
    } else {
        end = parseDottedIpv4(endText);
    }
    if (!end)
        return refused(problem, notARange + "its end must be a last part from 0 to 255 or a whole "
                                            "IPv4 address in dotted-decimal form");
    if (*end < *start)
        return refused(problem, notARange + "its end " + formatIpv4(*end) +
                                    " lies below its start " + std::string(startText));
    return TargetForm{.span = AddressSpan{*start, *end}, .expanded = true};
}

// A word whose text before its first dash is numbers and dots is meant as a range; any
// other word with a dash is a host name (pdu-7.rack).
bool looksLikeARange(std::string_view word, std::size_t dash)
{
    const std::string_view start = word.substr(0, dash);
    return dash != std::string_view::npos && start.find('.') != std::string_view::npos &&
           looksNumeric(start);
}

bool overlaps(const AddressSpan& a, const AddressSpan& b)
{
    return a.first <= b.last && b.first <= a.last;
}

// The spans sorted and merged where they overlap or touch.
std::vector<AddressSpan> merged(std::vector<AddressSpan> spans)
{
    std::sort(spans.begin(), spans.end(),
              [](const AddressSpan& a, const AddressSpan& b) { return a.first < b.first; });
    std::vector<AddressSpan> out;
    for (const AddressSpan& span : spans) {
        if (!out.empty() && (out.back().last == kLastAddress || span.first <= out.back().last + 1))
            out.back().last = std::max(out.back().last, span.last);
        else
            out.push_back(span);
    }
    return out;
}

// `from` less `cut`; both sorted and merged.
std::vector<AddressSpan> subtracted(const std::vector<AddressSpan>& from,
                                    const std::vector<AddressSpan>& cut)
{
    std::vector<AddressSpan> out;
    for (AddressSpan rest : from) {
        bool left = true;
        for (const AddressSpan& hole : cut) {
            if (!overlaps(rest, hole))
                continue;
            if (hole.first > rest.first)
                out.push_back({rest.first, hole.first - 1});
            if (hole.last >= rest.last) {
                left = false;
                break;
            }
            rest.first = hole.last + 1;
        }
        if (left)
            out.push_back(rest);
    }
    return out;
}

std::vector<AddressSpan> spansOf(const std::vector<TargetForm>& forms)
{
    std::vector<AddressSpan> spans;
    for (const TargetForm& form : forms)
        if (form.span)
            spans.push_back(*form.span);
    return merged(std::move(spans));
}

bool sameName(std::string_view a, std::string_view b)
{
    return text::lowerCase(a) == text::lowerCase(b);
}

bool holdsName(const std::vector<std::string>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& known) { return sameName(known, name); });
}

} // namespace

std::optional<TargetForm> parseTargetWord(std::string_view word, std::string& problem)
{
    if (const std::size_t slash = word.find('/'); slash != std::string_view::npos)
        return parseBlock(word, slash, problem);
    if (const std::size_t dash = word.find('-'); looksLikeARange(word, dash))
        return parseRange(word, dash, problem);
    if (const auto why = addressProblem(word))
        return refused(problem, *why);
    if (const auto address = parseDottedIpv4(word))
        return TargetForm{.span = AddressSpan{*address, *address}};
    return TargetForm{.hostName = std::string(word)};
}

std::uint64_t TargetSet::size() const
{
    std::uint64_t count = hostNames.size();
    for (const AddressSpan& span : spans)
        count += std::uint64_t{span.last} - span.first + 1;
    return count;
}

bool TargetSet::touches(const TargetForm& form) const
{
    if (!form.span)
        return holdsName(hostNames, form.hostName);
    return std::any_of(spans.begin(), spans.end(),
                       [&](const AddressSpan& span) { return overlaps(span, *form.span); });
}

std::vector<std::string> TargetSet::addresses() const
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(size()));
    for (const AddressSpan& span : spans)
        for (std::uint64_t address = span.first; address <= span.last; ++address)
            out.push_back(formatIpv4(static_cast<std::uint32_t>(address)));
    out.insert(out.end(), hostNames.begin(), hostNames.end());
    return out;
}

TargetSet targetSet(const std::vector<TargetForm>& included,
                    const std::vector<TargetForm>& excluded)
{
    TargetSet set;
    set.spans = subtracted(spansOf(included), spansOf(excluded));
    std::vector<std::string> excludedNames;
    for (const TargetForm& form : excluded)
        if (!form.span)
            excludedNames.push_back(form.hostName);
    for (const TargetForm& form : included)
        if (!form.span && !holdsName(set.hostNames, form.hostName) &&
            !holdsName(excludedNames, form.hostName))
            set.hostNames.push_back(form.hostName);
    return set;
}

} // namespace ostrel
