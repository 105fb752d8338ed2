// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/csvReader.h"

namespace ostrel {

namespace {

// Reads the rows of a text in one pass; the text must outlive the reader.
class CsvScanner
{
public:
    explicit CsvScanner(std::string_view text) : m_text(text) {}

    CsvText readAll()
    {
        CsvText result;
        while (m_at < m_text.size())
            result.rows.push_back(readRow(result.rows.size()));
        result.unclosedQuote = m_unclosedQuote;
        return result;
    }

private:
    bool atEnd() const { return m_at == m_text.size(); }
    char peek() const { return m_text[m_at]; }

    // Reads up to and past the row's line end.
    CsvRow readRow(std::size_t rowIndex)
    {
        CsvRow row;
        if (endOfLine())
            return row;
        for (;;) {
            row.push_back(readField({rowIndex, row.size()}));
            if (atEnd() || endOfLine())
                return row;
            ++m_at; // the comma
        }
    }

    // Consumes a line end (LF, CR LF or CR) when one comes next.
    bool endOfLine()
    {
        if (atEnd() || (peek() != '\n' && peek() != '\r'))
            return false;
        if (peek() == '\r' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n')
            ++m_at;
        ++m_at;
        return true;
    }

    // Reads up to the comma or line end that ends the field, leaving it unread.
    std::string readField(CsvPosition position)
    {
        std::string field;
        if (!atEnd() && peek() == '"') {
            ++m_at;
            readQuoted(field, position);
        }
        // Text after a closing quote, and any quote not at a field's start, is literal.
        const std::size_t start = m_at;
        while (!atEnd() && peek() != ',' && peek() != '\n' && peek() != '\r')
            ++m_at;
        field.append(m_text.substr(start, m_at - start));
        return field;
    }

    // Reads past the closing quote; a doubled quote stands for one.
    void readQuoted(std::string& field, CsvPosition position)
    {
        for (;;) {
            const std::size_t quote = m_text.find('"', m_at);
            if (quote == std::string_view::npos) {
                field.append(m_text.substr(m_at));
                m_at = m_text.size();
                m_unclosedQuote = position;
                return;
            }
            field.append(m_text.substr(m_at, quote - m_at));
            m_at = quote + 1;
            if (atEnd() || peek() != '"')
                return;
            field += '"';
            ++m_at;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::optional<CsvPosition> m_unclosedQuote;
};

} // namespace

CsvText readCsvText(std::string_view text)
{
    return CsvScanner(text).readAll();
}

std::string readAllText(std::istream& in)
{
    std::string text;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<CsvRow> readCsv(std::istream& in)
{
    return readCsvText(readAllText(in)).rows;
}

} // namespace ostrel
