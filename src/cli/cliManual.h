// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The manual page and the bash completion of the program, written from the same option
// and command tables the parsers use, so that a new option or command reaches both
// without a second list. The build runs ostrel-docgen, which prints them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::cmdline {

// ostrel-upgrade-tool(1) in roff (man macros); `version` goes into its header line.
[[nodiscard]] std::string manualPage(std::string_view version);

// A bash completion script for ostrel-upgrade-tool: option names (so that an
// abbreviation completes to the whole name), command words, files where a value is one.
[[nodiscard]] std::string bashCompletion();

// A manual page made from a program's own --help text: "usage:" lines become the
// synopsis, lines that begin with two blanks and a dash become option entries, the
// rest is kept as paragraphs and indented blocks.
[[nodiscard]] std::string manualPageFromUsage(std::string_view program, std::string_view summary,
                                              std::string_view version, std::string_view usage);

// Text made safe for roff: backslashes, leading dots and quotes, and dashes escaped.
[[nodiscard]] std::string roffEscaped(std::string_view text);

} // namespace ostrel::cmdline
