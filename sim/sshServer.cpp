// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's SSH server (libssh server API): password login only, one pty shell per
// connection running the command line of cliShell. The transport applies the faults
// that concern timing and framing; the shell those that concern content.

#include "cliShell.h"
#include "faultTable.h"
#include "services.h"
#include "simKeys.h"
#include "userAccounts.h"

#include "ostrel/common/timing.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <vector>

namespace ostrel::sim {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxLoginAttempts = 6;
constexpr long kSessionTimeoutSeconds = 60; // key exchange and login must finish by then
constexpr std::size_t kSplitPiece = 3;

std::string peerOf(int fd)
{
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    char text[INET_ADDRSTRLEN] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

bool loginRefused(const Json& state)
{
    const Json& refuse = state["faults"].is_object()
                             ? state["faults"].value(faultName::kRefuseLogin, Json())
                             : Json();
    if (!refuse.is_array())
        return false;
    for (const Json& channel : refuse)
        if (channel == "ssh")
            return true;
    return false;
}

bool passwordAccepted(SimDevice& device, const std::string& user, const std::string& password,
                      const std::string& peer)
{
    const Json state = device.snapshot();
    const bool accepted = !loginRefused(state) && loginAccepted(state, user, password);
    device.record("ssh",
                  {{"event", "login"}, {"user", user}, {"peer", peer}, {"accepted", accepted}});
    device.record("access",
                  {{"event", "password"}, {"service", "ssh"}, {"peer", peer}, {"tls", false}});
    return accepted;
}

// Answers login requests until a password is accepted; false when the client gives up,
// the attempts run out or the connection fails.
bool authenticate(SimDevice& device, ssh_session session, const std::string& peer)
{
    int failures = 0;
    while (failures < kMaxLoginAttempts) {
        ssh_message message = ssh_message_get(session);
        if (message == nullptr)
            return false;
        bool accepted = false;
        if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
            ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD) {
            const char* user = ssh_message_auth_user(message);
// The message API is the one that works on a socket accepted elsewhere without an event
// loop; libssh marks its password getter deprecated in favour of callbacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            const char* password = ssh_message_auth_password(message);
#pragma GCC diagnostic pop
            accepted = passwordAccepted(device, user ? user : "", password ? password : "", peer);
            if (!accepted)
                ++failures;
        }
        if (accepted) {
            ssh_message_auth_reply_success(message, 0);
        } else {
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
        if (accepted)
            return true;
    }
    return false;
}

// Waits for a session channel with a shell on it (a pty request is accepted on the way).
ssh_channel openShell(ssh_session session)
{
    ssh_channel channel = nullptr;
    while (ssh_message message = ssh_message_get(session)) {
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        bool shell = false;
        if (channel == nullptr && type == SSH_REQUEST_CHANNEL_OPEN &&
            subtype == SSH_CHANNEL_SESSION) {
            channel = ssh_message_channel_request_open_reply_accept(message);
        } else if (channel != nullptr && type == SSH_REQUEST_CHANNEL &&
                   (subtype == SSH_CHANNEL_REQUEST_PTY || subtype == SSH_CHANNEL_REQUEST_SHELL ||
                    subtype == SSH_CHANNEL_REQUEST_ENV)) {
            ssh_message_channel_request_reply_success(message);
            shell = subtype == SSH_CHANNEL_REQUEST_SHELL;
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
        if (shell)
            return channel;
    }
    return nullptr;
}

// Requests that come once the shell runs (window changes, keep-alives) get the default
// answer instead of piling up unanswered.
int replyLater(ssh_session, ssh_message, void*)
{
    return 1;
}

Json faultsOf(SimDevice& device)
{
    return device.withState([](Json& s) { return s["faults"].is_object() ? s["faults"] : Json(); });
}

bool writeAll(ssh_channel channel, const std::string& text, bool split)
{
    if (!split)
        return text.empty() || ssh_channel_write(channel, text.data(),
                                                 static_cast<uint32_t>(text.size())) != SSH_ERROR;
    for (std::size_t at = 0; at < text.size(); at += kSplitPiece) {
        const std::string piece = text.substr(at, kSplitPiece);
        if (ssh_channel_write(channel, piece.data(), static_cast<uint32_t>(piece.size())) ==
            SSH_ERROR)
            return false;
        ssh_blocking_flush(ssh_channel_get_session(channel), 1000);
        timing::sleepFor(20ms);
    }
    return true;
}

bool writeEndless(ssh_channel channel)
{
    for (unsigned long n = 1; ssh_channel_is_open(channel) && !ssh_channel_is_eof(channel); ++n) {
        const std::string line = "Output line " + std::to_string(n) + "\r\n";
        if (!writeAll(channel, line, false))
            return false;
        timing::sleepFor(5ms);
    }
    return false;
}

// Waits as long as the fault says (scaled), when it is set.
void delayBy(const Json& faults, const char* fault)
{
    if (faults.contains(fault) && faults[fault].is_number())
        timing::sleepFor(std::chrono::duration_cast<timing::Duration>(
            std::chrono::duration<double>(faults[fault].get<double>())));
}

// Sends one chunk; false when the session is to end (dropped, logged out, write failed).
bool sendChunk(SimDevice& device, ssh_channel channel, const CliChunk& chunk)
{
    const Json faults = faultsOf(device);
    const bool split = faults.value(faultName::kSplitPrompt, false);
    switch (chunk.kind) {
    case CliChunk::Kind::Drop:
        return false;
    case CliChunk::Kind::Endless:
        return writeEndless(channel);
    case CliChunk::Kind::Close:
        writeAll(channel, chunk.text, false);
        ssh_channel_request_send_exit_status(channel, 0);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        return false;
    case CliChunk::Kind::Prompt:
        if (faults.value(faultName::kNoPrompt, false))
            return true;
        delayBy(faults, faultName::kSlowPromptSeconds);
        return writeAll(channel, chunk.text, split);
    case CliChunk::Kind::Question:
        delayBy(faults, faultName::kQuestionDelaySeconds);
        return writeAll(channel, chunk.text, split);
    default:
        return writeAll(channel, chunk.text, split && chunk.kind != CliChunk::Kind::Echo);
    }
}

bool sendChunks(SimDevice& device, ssh_channel channel, const std::vector<CliChunk>& chunks)
{
    for (const CliChunk& chunk : chunks)
        if (!sendChunk(device, channel, chunk))
            return false;
    return true;
}

// With the abruptReboot fault a confirmed reboot-type command drops the connection as a
// PDU that restarts at once does: the answer is not echoed, nothing more is sent, and
// the socket is reset instead of closed.
bool abruptReboot(SimDevice& device)
{
    return faultsOf(device).value(faultName::kAbruptReboot, false);
}

void resetOnClose(int fd)
{
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::vector<CliChunk> withoutEcho(std::vector<CliChunk> chunks)
{
    std::erase_if(chunks, [](const CliChunk& c) { return c.kind == CliChunk::Kind::Echo; });
    return chunks;
}

enum class ShellEnd { Closed, RebootGraceful, RebootAbrupt };

// Serves the shell until the client leaves or a confirmed command starts a reboot. The
// reboot spares this connection: it is closed gracefully after the last answer (the
// echoed "y"), which a dropped connection could make the client lose; unless the
// abruptReboot fault drops it with the others.
ShellEnd runShell(SimDevice& device, ssh_session session, ssh_channel channel,
                  const std::string& peer)
{
    ssh_set_message_callback(session, replyLater, nullptr);
    CliSession cli(device, peer);
    bool going = sendChunks(device, channel, cli.greeting());
    char buffer[1024];
    while (going) {
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 500);
        if (n == SSH_ERROR ||
            (n == 0 && (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel))))
            break;
        if (n == 0)
            continue;
        const bool abrupt = abruptReboot(device);
        const bool answering = cli.awaitingAnswer();
        std::vector<CliChunk> chunks = cli.feed(std::string(buffer, static_cast<std::size_t>(n)));
        auto reboot = cli.takeReboot();
        if (reboot && abrupt) {
            device.record("ssh", {{"event", "dropped abruptly"}, {"peer", peer}});
            resetOnClose(ssh_get_fd(session));
            reboot(-1);
            return ShellEnd::RebootAbrupt;
        }
        going = sendChunks(device, channel, abrupt && answering ? withoutEcho(chunks) : chunks);
        if (reboot) {
            ssh_blocking_flush(session, 2000);
            reboot(ssh_get_fd(session));
            return ShellEnd::RebootGraceful;
        }
    }
    return ShellEnd::Closed;
}

// Disconnects and then reads what the client still sends until it closes too: closing a
// socket with unread input resets the connection, and the client could lose the last
// answer to the reset.
void closeGracefully(ssh_session session)
{
    const int fd = fcntl(ssh_get_fd(session), F_DUPFD_CLOEXEC, 0); // ssh_disconnect closes its own
    ssh_disconnect(session);
    if (fd < 0)
        return;
    shutdown(fd, SHUT_WR);
    const auto deadline = timing::deadlineIn(1s);
    char sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) < 0 || ((p.revents & POLLIN) != 0 && read(fd, sink, sizeof sink) <= 0))
            break;
        if ((p.revents & (POLLHUP | POLLERR)) != 0)
            break;
    }
    close(fd);
}

void serveSsh(SimDevice& device, int fd)
{
    const std::string peer = peerOf(fd);
    ssh_bind bind = ssh_bind_new();
    ssh_session session = ssh_new();
    bool accepted = false;
    bool abrupt = false;
    try {
        const std::string key = sshHostKeyPath(device).string();
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
        long timeout = kSessionTimeoutSeconds;
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
        accepted = ssh_bind_accept_fd(bind, session, fd) == SSH_OK;
    } catch (const std::exception& e) {
        std::cerr << "pdusim: " << device.address() << ": SSH host key: " << e.what() << "\n";
    }
    if (!accepted) {
        close(fd); // the session did not take the socket over
    } else {
        const bool exchanged = ssh_handle_key_exchange(session) == SSH_OK;
        recordHandshake(device, "ssh", peer, exchanged);
        if (exchanged && authenticate(device, session, peer))
            if (ssh_channel channel = openShell(session)) {
                abrupt = runShell(device, session, channel, peer) == ShellEnd::RebootAbrupt;
                ssh_channel_free(channel);
            }
    }
    if (accepted && !abrupt && ssh_is_connected(session))
        closeGracefully(session);
    if (accepted)
        device.record("access", {{"event", "closed"}, {"service", "ssh"}, {"peer", peer}});
    ssh_free(session);
    ssh_bind_free(bind);
}

} // namespace

void registerSshService()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
    registerTcpService(22, serveSsh);
}

} // namespace ostrel::sim
