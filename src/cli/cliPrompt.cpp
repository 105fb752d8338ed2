// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliPrompt.h"

#include <histedit.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <poll.h>
#include <pthread.h>
#include <streambuf>
#include <termios.h>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

// Installs the interrupt handler and blocks the interrupt outside the wait for input, so
// that one arriving between the check of the flag and the wait still ends the wait (the
// wait unblocks it atomically). Puts the old handler and mask back when done.
class InterruptWatch
{
public:
    InterruptWatch()
    {
        g_interrupted = 0;
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldAction);
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, &m_oldMask);
        m_waitMask = m_oldMask;
        sigdelset(&m_waitMask, SIGINT);
    }
    ~InterruptWatch()
    {
        sigaction(SIGINT, &m_oldAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Waits until input can be read or an interrupt came; false on the interrupt. Looks at
    // the flag now and then too, for an interrupt that another thread took.
    bool waitForInput() const
    {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const timespec glance{0, 200'000'000};
        while (!g_interrupted) {
            int ready = ppoll(&input, 1, &glance, &m_waitMask);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return !g_interrupted;
        }
        return false;
    }

private:
    struct sigaction m_oldAction = {};
    sigset_t m_oldMask = {};
    sigset_t m_waitMask = {};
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

PromptResult readLine(const InterruptWatch& watch)
{
    PromptResult result;
    bool any = false;
    for (;;) {
        if (!watch.waitForInput())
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

// The watch of the edited line now being read, for the editor's character reader.
const InterruptWatch* g_editWatch = nullptr;
std::string g_editPrompt;

extern "C" char* editPrompt(EditLine*)
{
    return g_editPrompt.data();
}

// The editor's character reader: waits as readLine does, so that an interrupt ends the
// wait the same way, and decodes the terminal's multibyte characters. -1 ends the line
// read with an error (the interrupt), 0 with the end of input.
extern "C" int editCharacter(EditLine*, wchar_t* out)
{
    std::mbstate_t state{};
    for (;;) {
        if (g_editWatch == nullptr || !g_editWatch->waitForInput())
            return -1;
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 0)
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        const std::size_t used = std::mbrtowc(out, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2))
            continue; // more bytes of the character follow
        if (used == static_cast<std::size_t>(-1))
            *out = static_cast<unsigned char>(byte);
        return 1;
    }
}

// The line editor of the command prompt and its history, made on first use.
class CommandEditor
{
public:
    static CommandEditor& instance()
    {
        static CommandEditor editor;
        return editor;
    }
    CommandEditor(const CommandEditor&) = delete;
    CommandEditor& operator=(const CommandEditor&) = delete;

    PromptResult read(const std::string& prompt)
    {
        InterruptWatch watch;
        g_editWatch = &watch;
        g_editPrompt = prompt;
        int count = 0;
        const char* line = el_gets(m_editor, &count);
        g_editWatch = nullptr;
        if (line == nullptr || count <= 0)
            return {g_interrupted ? Answer::Interrupted : Answer::EndOfInput, {}};
        std::string text(line, static_cast<std::size_t>(count));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return {Answer::Line, text};
    }

    void remember(const std::string& line)
    {
        HistEvent event;
        history(m_history, &event, H_ENTER, line.c_str());
    }

private:
    static constexpr int kHistoryLines = 500;

    CommandEditor()
    {
        // The terminal's characters are decoded in the locale the operator chose.
        std::setlocale(LC_CTYPE, "");
        m_history = history_init();
        HistEvent event;
        history(m_history, &event, H_SETSIZE, kHistoryLines);
        history(m_history, &event, H_SETUNIQUE, 1);
        m_editor = el_init("ostrel-upgrade-tool", stdin, stdout, stderr);
        el_set(m_editor, EL_EDITOR, "emacs");
        el_set(m_editor, EL_PROMPT, editPrompt);
        el_set(m_editor, EL_HIST, history, m_history);
        el_set(m_editor, EL_GETCFN, editCharacter);
        el_set(m_editor, EL_SIGNAL, 0);
        el_source(m_editor, nullptr); // the operator's ~/.editrc, as other libedit programs
    }
    ~CommandEditor()
    {
        el_end(m_editor);
        history_end(m_history);
    }

    EditLine* m_editor = nullptr;
    History* m_history = nullptr;
};

bool atTerminal()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

// Hands out one byte per read of the descriptor, so nothing is taken ahead of its reader.
class ByteAtATimeInput : public std::streambuf
{
protected:
    int_type underflow() override
    {
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &m_byte, 1);
            if (n == 1) {
                setg(&m_byte, &m_byte, &m_byte + 1);
                return traits_type::to_int_type(m_byte);
            }
            if (n < 0 && errno == EINTR)
                continue;
            return traits_type::eof();
        }
    }

private:
    char m_byte = 0;
};

} // namespace

std::istream& unbufferedStandardInput()
{
    static ByteAtATimeInput buffer;
    static std::istream stream(&buffer);
    return stream;
}

PromptResult ask(const std::string& prompt, bool secret)
{
    // Watching first: an interrupt right after the prompt appears must end this wait.
    InterruptWatch watch;
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    EchoOff echo(secret);
    return readLine(watch);
}

PromptResult askCommand(const std::string& prompt)
{
    if (!atTerminal())
        return ask(prompt);
    std::fflush(stdout);
    return CommandEditor::instance().read(prompt);
}

void rememberCommand(const std::string& line)
{
    if (atTerminal())
        CommandEditor::instance().remember(line);
}

std::string abandonedAt(Answer answer, const std::string& command)
{
    return std::string(answer == Answer::Interrupted ? "Interrupted" : "Input ended") +
           " at the prompt; " + command + " abandoned";
}

} // namespace ostrel::cmdline
