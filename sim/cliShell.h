// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's command line, apart from any transport: a line reader that echoes what is
// typed as a terminal would, and the command table with the answers (echo, CR LF, the
// status word, data lines, the prompt) and the confirmed commands that end in a reboot.
// The SSH server feeds it the bytes of one shell; one CliSession per shell, used from
// one thread. The device it works on may be shared.
#pragma once

#include "simDevice.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sim {

// Collects typed bytes into lines. Accepts CR, LF or CR LF as the line end, erases with
// backspace or DEL, drops other control bytes, and keeps at most kMaxLine bytes.
class CliLineReader
{
public:
    static constexpr std::size_t kMaxLine = 512;

    struct Event
    {
        std::string echo;                // to send back at once
        std::optional<std::string> line; // a completed line, without its end
        bool overlong = false;           // the line was cut at kMaxLine
        bool interrupt = false;          // Ctrl-C: the line was dropped
    };

    // Feeds one byte; the result says what to echo and whether a line is complete.
    Event feed(char byte);

private:
    std::string m_line;
    bool m_overlong = false;
    bool m_lastWasCr = false;
};

// One piece of what the shell sends, so that the transport can apply timing faults to
// the prompt alone.
struct CliChunk
{
    enum class Kind {
        Echo,     // echo of typed bytes
        Answer,   // status word and data lines
        Prompt,   // the command prompt
        Question, // a "(Y/N):" confirmation question
        Drop,     // drop the connection now, without an answer
        Endless,  // print output lines until the client goes away
        Close,    // the user logged out: end the session normally
    };
    Kind kind;
    std::string text;
};

class CliSession
{
public:
    // `peer` is the client's address, for the journal.
    CliSession(SimDevice& device, std::string peer);

    // The login banner and the first prompt.
    std::vector<CliChunk> greeting();

    // Feeds received bytes; returns what the device sends back, in order.
    std::vector<CliChunk> feed(const std::string& bytes);

    // A reboot the last answer promised: the transport sends every chunk first, then
    // runs it with its own socket, which the reboot spares for the transport to close
    // gracefully; every other connection drops. Empty when none is due.
    std::function<void(int ownSocket)> takeReboot();

    // Whether a "(Y/N):" question waits for its answer.
    bool awaitingAnswer() const;

private:
    struct Pending
    {
        std::string command;
        std::function<void(std::vector<CliChunk>&)> onYes;
    };

    void handleLine(const std::string& line, std::vector<CliChunk>& out);
    void runCommand(const std::string& line, std::vector<CliChunk>& out);
    void confirm(const std::string& answer, std::vector<CliChunk>& out);
    void renewKeysAtOnce();
    void addHugeAnswer(const Json& state, const std::string& line,
                       std::vector<CliChunk>& out) const;

    SimDevice& m_device;
    std::string m_peer;
    CliLineReader m_reader;
    std::optional<Pending> m_pending;
    std::function<void(int)> m_reboot;
    bool m_closed = false;

    friend struct CliCommands;
};

} // namespace ostrel::sim
