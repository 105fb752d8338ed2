// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The record of the results pane: every text the pane was given, exactly as given, and
// for each of its lines the PDU it belongs to and whether it is an error line, so that the
// pane can show one PDU's lines or only the errors and Save Results can write the whole
// record. The text is kept once, in one buffer; a line costs a small index entry beside
// it. Plain data, no Qt; one thread (the window's).
#pragma once

#include "ostrel/common/consoleOutput.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::window {

// Whether a line given to the pane is an error line: what the console output wrote as an
// error (logError, an update that says ERROR, the window's recap line of a PDU that did not
// pass, all of kind Error), a failed verdict of the bulk runner ("Upgrade of PDU <address> :
// Failed" and the other operations' forms), or one of the window's own "Error: " lines.
[[nodiscard]] bool isErrorLine(LineKind kind, std::string_view line);

// The one PDU of `known` that a line names, for a line that no job printed (the runner's
// verdicts, its dispatch and summary lines). Empty when the line names none or several.
// Only known PDUs count: a four-part release (3.9.1.2) reads like an IPv4 address.
[[nodiscard]] std::string addressNamedIn(std::string_view line,
                                         const std::set<std::string, std::less<>>& known);

// A line of the record, valid until the record's next append.
struct PaneLine
{
    std::string_view text; // without its line end
    std::string_view pdu;  // empty: no PDU's
    bool error = false;
};

// What the pane shows.
struct ResultsFilter
{
    enum class Show { All, SelectedPdus, Errors };
    Show show = Show::All;
    std::set<std::string, std::less<>> pdus; // for SelectedPdus
};

class ResultsRecord
{
public:
    // Appends a text given to the pane in one piece. Its lines belong to `pdu` (the address
    // of the job whose thread printed it), or, when `pdu` is empty, each to the one address
    // it names (addressNamedIn: the PDUs made known, and those of the jobs so far). A last line
    // without its line end stays open, and the next append continues it. Returns how many lines
    // this append completed: the last ones of lineCount().
    std::size_t append(std::string_view text, std::string_view pdu, LineKind kind);
    // The PDUs a run is about to work on, before any of its lines names one.
    void knowPdus(const std::vector<std::string>& pdus);

    // The completed lines.
    [[nodiscard]] std::size_t lineCount() const { return m_lines.size(); }
    [[nodiscard]] PaneLine line(std::size_t index) const;
    [[nodiscard]] bool shows(const ResultsFilter& filter, std::size_t index) const;
    // Everything the pane was given, the open line included.
    [[nodiscard]] const std::string& text() const { return m_text; }
    // What the filter shows: its lines, each with its line end.
    [[nodiscard]] std::string shownText(const ResultsFilter& filter) const;

private:
    struct Entry
    {
        std::uint64_t start;
        std::uint32_t length;
        std::uint32_t pdu : 31; // index into m_pdus; 0 is none
        std::uint32_t error : 1;
    };
    struct Open
    {
        std::uint32_t pdu = 0;
        bool givenPdu = false;
        LineKind kind = LineKind::Detail;
    };
    std::uint32_t pduIndex(std::string_view pdu);
    void closeLine(std::size_t end, const Open& open);

    std::string m_text;
    std::vector<Entry> m_lines;
    std::size_t m_openStart = 0; // where the line not yet ended begins
    Open m_open;
    std::deque<std::string> m_pdus{std::string()};
    std::unordered_map<std::string, std::uint32_t> m_pduIndex;
    std::set<std::string, std::less<>> m_known;
};

} // namespace ostrel::window
