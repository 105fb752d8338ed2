// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cliPrompt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

// Installs the interrupt handler without SA_RESTART, so that a blocked read returns
// EINTR, and puts the old one back when done.
class InterruptWatch
{
public:
    InterruptWatch()
    {
        g_interrupted = 0;
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_old);
    }
    ~InterruptWatch() { sigaction(SIGINT, &m_old, nullptr); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct sigaction m_old = {};
};

// Turns terminal echo off for a password; does nothing when input is not a terminal.
class EchoOff
{
public:
    explicit EchoOff(bool active)
    {
        if (!active || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved = {};
    bool m_active = false;
};

PromptResult readLine()
{
    PromptResult result;
    bool any = false;
    for (;;) {
        if (g_interrupted)
            return {Answer::Interrupted, {}};
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            any = true;
            if (c == '\n')
                break;
            result.line += c;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A last line without a line end still counts as a line.
            if (!any)
                return {Answer::EndOfInput, {}};
            break;
        }
    }
    if (!result.line.empty() && result.line.back() == '\r')
        result.line.pop_back();
    result.answer = Answer::Line;
    return result;
}

} // namespace

PromptResult ask(const std::string& prompt, bool secret)
{
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    InterruptWatch watch;
    EchoOff echo(secret);
    return readLine();
}

} // namespace ostrel::cmdline
