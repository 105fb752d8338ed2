// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Small text helpers that several layers need. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::text {

// The text with ASCII letters in lower case; other bytes stay as they are.
[[nodiscard]] std::string lowerCase(std::string_view text);

// The text without blanks, tabs, CR and LF at either end.
[[nodiscard]] std::string trimmed(std::string_view text);

// The words as a list the way the console shows command words: ['a', 'b'].
[[nodiscard]] std::string quotedWordList(const std::vector<std::string>& words);

// The offset of the first byte that does not belong to well-formed UTF-8 (an overlong
// form, a surrogate, a code point beyond U+10FFFF or a cut-off sequence); unset when the
// whole text is UTF-8.
[[nodiscard]] std::optional<std::size_t> firstNonUtf8Byte(std::string_view text);

// The characters of UTF-8 text: the bytes that do not continue a sequence. Text in a
// one-byte encoding counts one character per byte.
[[nodiscard]] std::size_t characterCount(std::string_view text);

// The text with every control character (C0, DEL, and C1 written as UTF-8) shown as \xNN,
// for a console line that quotes what a PDU or a file holds: such a text must not steer the
// operator's terminal.
[[nodiscard]] std::string withControlsEscaped(std::string_view text);

// The whole text as a decimal number from `least` to `most`: digits only, with a leading
// '-' where `least` is negative; unset for anything else (an empty text, a sign, a blank,
// a number out of the range).
[[nodiscard]] std::optional<long long> wholeNumber(std::string_view text, long long least,
                                                   long long most);

} // namespace ostrel::text
