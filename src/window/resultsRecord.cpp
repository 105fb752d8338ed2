// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/resultsRecord.h"

#include "ostrel/bulk/bulkRunner.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ostrel::window {

namespace {

// A runner's verdict format, "Upgrade of PDU {1:<15} : Failed", around its address field.
struct VerdictForm
{
    std::string_view before;
    std::string_view after;
};

VerdictForm failedVerdictForm(bulk::Operation operation)
{
    const std::string_view format = bulk::driver(operation).failed;
    return {format.substr(0, format.find('{')), format.substr(format.find('}') + 1)};
}

bool isFailedVerdict(std::string_view line)
{
    static const std::array kForms{
        failedVerdictForm(bulk::Operation::Upgrade), failedVerdictForm(bulk::Operation::PutConf),
        failedVerdictForm(bulk::Operation::NameCfg), failedVerdictForm(bulk::Operation::LbtConf)};
    return std::any_of(kForms.begin(), kForms.end(), [line](const VerdictForm& form) {
        return line.size() > form.before.size() + form.after.size() &&
               line.starts_with(form.before) && line.ends_with(form.after);
    });
}

bool isAddressCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' ||
           c == '_';
}

} // namespace

bool isErrorLine(LineKind kind, std::string_view line)
{
    return kind == LineKind::Error || isFailedVerdict(line) || line.starts_with("Error: ");
}

std::string addressNamedIn(std::string_view line, const std::set<std::string, std::less<>>& known)
{
    std::string named;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto begin = std::find_if(line.begin() + static_cast<std::ptrdiff_t>(at), line.end(),
                                        isAddressCharacter);
        const auto end = std::find_if_not(begin, line.end(), isAddressCharacter);
        at = static_cast<std::size_t>(end - line.begin());
        std::string_view word(begin, end);
        // "127.0.0.10:" and "127.0.0.10." end a field or a sentence.
        while (!word.empty() && (word.back() == ':' || word.back() == '.'))
            word.remove_suffix(1);
        if (!known.contains(word))
            continue;
        if (!named.empty() && named != word)
            return {};
        named = word;
    }
    return named;
}

std::uint32_t ResultsRecord::pduIndex(std::string_view pdu)
{
    if (pdu.empty())
        return 0;
    const auto [found, added] =
        m_pduIndex.try_emplace(std::string(pdu), static_cast<std::uint32_t>(m_pdus.size()));
    if (added) {
        m_pdus.emplace_back(pdu);
        m_known.emplace(pdu);
    }
    return found->second;
}

void ResultsRecord::closeLine(std::size_t end, const Open& open)
{
    const std::string_view text(m_text.data() + m_openStart, end - m_openStart);
    std::uint32_t pdu = open.pdu;
    if (!open.givenPdu)
        pdu = pduIndex(addressNamedIn(text, m_known));
    m_lines.push_back(
        {m_openStart, static_cast<std::uint32_t>(text.size()), pdu, isErrorLine(open.kind, text)});
    m_openStart = end + 1;
}

void ResultsRecord::knowPdus(const std::vector<std::string>& pdus)
{
    m_known.insert(pdus.begin(), pdus.end());
}

std::size_t ResultsRecord::append(std::string_view text, std::string_view pdu, LineKind kind)
{
    const std::size_t before = m_lines.size();
    const Open fresh{pduIndex(pdu), !pdu.empty(), kind};
    if (m_openStart == m_text.size())
        m_open = fresh;
    // A line continued: the first piece that names its job, and any piece that is an error.
    if (!m_open.givenPdu && fresh.givenPdu)
        m_open = {fresh.pdu, true, m_open.kind};
    if (kind == LineKind::Error)
        m_open.kind = kind;
    std::size_t from = m_text.size();
    m_text.append(text);
    for (std::size_t end = m_text.find('\n', from); end != std::string::npos;
         end = m_text.find('\n', from)) {
        closeLine(end, m_open);
        m_open = fresh;
        from = end + 1;
    }
    return m_lines.size() - before;
}

PaneLine ResultsRecord::line(std::size_t index) const
{
    const Entry& entry = m_lines[index];
    return {std::string_view(m_text).substr(entry.start, entry.length), m_pdus[entry.pdu],
            entry.error != 0};
}

bool ResultsRecord::shows(const ResultsFilter& filter, std::size_t index) const
{
    switch (filter.show) {
    case ResultsFilter::Show::All:
        return true;
    case ResultsFilter::Show::Errors:
        return m_lines[index].error != 0;
    case ResultsFilter::Show::SelectedPdus:
        break;
    }
    return filter.pdus.contains(m_pdus[m_lines[index].pdu]);
}

std::string ResultsRecord::shownText(const ResultsFilter& filter) const
{
    if (filter.show == ResultsFilter::Show::All)
        return m_text;
    std::string shown;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (shows(filter, i)) {
            shown.append(line(i).text);
            shown += '\n';
        }
    return shown;
}

} // namespace ostrel::window
