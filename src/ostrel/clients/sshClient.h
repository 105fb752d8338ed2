// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One SSH connection to one PDU with one interactive shell on it: wait for a prompt,
// type a command line, collect what the PDU prints up to the next prompt. It knows
// nothing of the commands. The bulk variant reports every failure as a status with a
// stored message; the logical-build variant lets failures other than a receive
// time-out, a read past its time limit and an over-long answer reach the caller as
// TransportError, and returns its reads in an escaped form (escapedBytes).
//
// A session belongs to the one thread that created it; it takes no locks. Host keys
// are checked against the trust store (ostrel/clients/trustStore.h) before the
// password is sent.
#pragma once

#include "ostrel/clients/channelSettings.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/variant.h"
#include "ostrel/common/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace record {
enum class FailureClass;
} // namespace record

struct SshPolicy;

// What ends a read: a plain text, or any one of several, found anywhere in the text
// received so far. Plain texts only: what a PDU sends is never run through a regular
// expression engine, whose matching may recurse per character of a long line.
class SshPrompt
{
public:
    SshPrompt(std::string plainText); // NOLINT: a plain text is the common case
    SshPrompt(const char* plainText); // NOLINT
    // Any of `alternatives`, shown as `shownAs` in the progress lines.
    static SshPrompt anyOf(std::vector<std::string> alternatives, std::string shownAs);
    // The PDU's command prompt, "QUORVEX>" or "NORDA-IX>", shown as "QUORVEX>".
    static SshPrompt command();
    // This prompt or the command prompt, shown as this one.
    [[nodiscard]] SshPrompt orCommand() const;

    // Whether a prompt text occurs in `received`, looking only at text that ends at or
    // after `from` (earlier text was searched before).
    [[nodiscard]] bool foundIn(const std::string& received, std::size_t from = 0) const;
    [[nodiscard]] const std::string& shown() const { return m_shown; }

private:
    SshPrompt() = default;
    std::vector<std::string> m_texts;
    std::string m_shown;
};

// Most bytes one read collects before the prompt; a PDU that sends more without its
// prompt fails the read rather than filling the memory.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// Most bytes of received text that the progress lines of one read echo on the console.
inline constexpr std::size_t kMaxEchoBytesPerRead = 64 * 1024;
// Most bytes of received text quoted in one error message.
inline constexpr std::size_t kMaxQuotedBytes = 4 * 1024;

// A read's text: present after a read that found its prompt, absent on failure and
// after a send that did not read.
using SshReply = Result<std::optional<std::string>>;

class mySshClient
{
public:
    // verbose absent: off in the bulk variant, the logical-build debug switch in the
    // other. Nothing is connected until initConnection. `backend` makes the session's
    // backend (empty: makeSshBackend).
    mySshClient(Variant variant, std::string host, std::string userName, std::string password,
                std::optional<bool> verbose = std::nullopt, const SshBackendFactory& backend = {});
    // A bulk-variant session for a look that changes nothing (a preflight): it only types
    // commands that read and waits for each answer's prompt, so it makes none of the bulk
    // variant's fixed pauses after a send and before each receive. Sending without
    // reading, the one exchange those pauses serve, is refused.
    [[nodiscard]] static mySshClient readOnlyProbe(std::string host, std::string userName,
                                                   std::string password);
    ~mySshClient();
    mySshClient(const mySshClient&) = delete;
    mySshClient& operator=(const mySshClient&) = delete;

    // Bounds the TCP connect of initConnection (see ChannelSettings).
    void setChannels(const ChannelSettings& channels) { m_channels = channels; }

    // 0: connected, shell open; -2: the PDU rejected the login; -1: any other failure,
    // a refused host key among them.
    [[nodiscard]] int initConnection();
    // Reads up to the prompt with the variant's clear-buffer time-out and drops the text.
    [[nodiscard]] int clear_buffer(const SshPrompt& prompt);
    // (0, text) once the prompt is seen; (-1, absent) on failure. Timeout in seconds.
    [[nodiscard]] SshReply readResp(const SshPrompt& prompt,
                                    std::optional<int> timeoutSeconds = std::nullopt);
    // Types the command and a carriage return, then reads as readResp. readResponse off
    // (bulk variant only) returns (0, absent) without reading.
    [[nodiscard]] SshReply sendCmd(const std::string& command, const SshPrompt& prompt,
                                   std::optional<int> timeoutSeconds = std::nullopt,
                                   bool readResponse = true);
    // 0: closed; -1: not open, or closing failed. A closed session stays closed.
    int closeChan();

    // Prints "<address>: <message>" and stores the message (its first line only when
    // verbose is off).
    void setLastError(const std::string& message);
    // The stored message, which is then emptied.
    [[nodiscard]] std::string getLastError();

    [[nodiscard]] bool isOpen() const { return ChanInit; }
    // Whether the last sendCmd typed the whole command and its carriage return (whatever
    // its read gave afterwards).
    [[nodiscard]] bool sent() const { return m_sent; }
    [[nodiscard]] Variant variant() const { return m_variant; }
    [[nodiscard]] const std::string& address() const { return ipAddr; }

private:
    friend class SshSessionScope;
    mySshClient(const SshPolicy& policy, Variant variant, std::string host, std::string userName,
                std::string password, std::optional<bool> verbose,
                const SshBackendFactory& backend);
    SshStatus connectOnce();
    [[nodiscard]] int connectFailed(SshStatus status);
    SshReply readBulk(const SshPrompt& prompt, int timeoutSeconds);
    SshReply readLogicalBuild(const SshPrompt& prompt, int timeoutSeconds);
    SshReply readFailed(const std::string& message);
    SshReply readFailed(const std::string& message, record::FailureClass kind);
    void echoProgress(const SshPrompt& prompt, std::string_view text, std::size_t& echoed);
    [[nodiscard]] bool typeCommand(const std::string& command);
    void print(const std::string& text) const;
    [[nodiscard]] std::string checkHostKey(const std::string& keyBlob) const;

    const SshPolicy* m_policy;
    Variant m_variant;
    std::string ipAddr;
    std::string user;
    std::string passw;
    bool verbose;
    std::unique_ptr<SshBackend> client;
    bool ChanInit = false;
    std::string crumb;
    int m_receiveTimeoutSeconds = 0;
    bool m_sent = false;
    ChannelSettings m_channels;
};

// Scope-bound closing: leaving the scope, normally or through an exception, calls
// closeChan (after printing "sshClient cleanup" in the logical-build variant).
class SshSessionScope
{
public:
    explicit SshSessionScope(mySshClient& session) : m_session(session) {}
    ~SshSessionScope();
    SshSessionScope(const SshSessionScope&) = delete;
    SshSessionScope& operator=(const SshSessionScope&) = delete;
    mySshClient& operator*() const { return m_session; }
    mySshClient* operator->() const { return &m_session; }

private:
    mySshClient& m_session;
};

// b'...' form of a byte string: printable ASCII as itself, backslash doubled, the quote
// escaped, \t \n \r, every other byte \xNN. The quote is the apostrophe unless the bytes
// hold an apostrophe and no double quote.
[[nodiscard]] std::string escapedBytes(std::string_view bytes);

// Length of the longest prefix made of complete UTF-8 sequences, leaving out at most an
// unfinished sequence at the end (its rest may still arrive); absent when the bytes
// hold a sequence that can never be valid.
[[nodiscard]] std::optional<std::size_t> completeUtf8Length(std::string_view bytes);

} // namespace ostrel
