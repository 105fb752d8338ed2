// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Reading the operator's answers at the command line's prompts. Reads standard input
// unbuffered, byte by byte, so that nothing typed ahead is held back from a later
// reader. While it waits, an interrupt (Ctrl-C) ends the wait instead of the process;
// outside the wait the interrupt keeps its usual effect. Main thread only.
#pragma once

#include <istream>
#include <string>

namespace ostrel::cmdline {

enum class Answer { Line, EndOfInput, Interrupted };

struct PromptResult
{
    Answer answer = Answer::EndOfInput;
    std::string line; // without its line end (LF or CR LF)
};

// Prints the prompt (no line end) and reads one line. With `secret` the terminal does
// not echo what is typed.
[[nodiscard]] PromptResult ask(const std::string& prompt, bool secret = false);

// Prints the prompt and reads one command line. When standard input and output are a
// terminal, the line is read with line editing (libedit: the arrow keys, Ctrl-A, Ctrl-E,
// ...) and the up and down keys go through the lines given to rememberCommand in this
// session; the history is kept in memory only. Otherwise exactly as ask().
[[nodiscard]] PromptResult askCommand(const std::string& prompt);

// Adds a command line to the history of askCommand. The caller leaves out every line that
// holds a password.
void rememberCommand(const std::string& line);

// Standard input as a stream that reads the descriptor one byte at a time, for readers
// outside the prompts (the start-up question): what they leave unread stays for ask().
[[nodiscard]] std::istream& unbufferedStandardInput();

// The line saying why a command got no answer at its prompt, for example "Interrupted at
// the prompt; add abandoned" or "Input ended at the prompt; add abandoned".
[[nodiscard]] std::string abandonedAt(Answer answer, const std::string& command);

} // namespace ostrel::cmdline
