// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The built-in SSH backend on libssh. The TCP connection is made here rather than by
// libssh, so that connecting, the banner and the login each get their own time limit.

#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/sshBackendDebugLog.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

using std::chrono::milliseconds;

// A stderr-only reply is noticed within this long; stdout data ends a wait at once.
constexpr milliseconds kReadSlice{50};

// Sessions may start on several threads at once; call_once runs the initialisation a single time
// and makes the others wait for it.
void initLibssh()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// libssh takes the limit as two options that add up, so both are set each time and no part of an
// earlier limit remains. 1500 ms becomes 1 second and 500000 microseconds; zero or less is raised
// to 1 ms.
void setSessionTimeout(ssh_session session, milliseconds limit)
{
    const long ms = std::max<long>(1, static_cast<long>(limit.count()));
    long seconds = ms / 1000;
    long micros = (ms % 1000) * 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

// TCP keep-alive probes after the idle time: libssh has no client keep-alive timer.
void enableKeepAlive(int fd, std::chrono::seconds idle)
{
    // Zero or a negative idle time leaves keep-alive as the system has it. Only the idle time is
    // set; the probe interval and count stay at the system's defaults.
    if (idle.count() <= 0)
        return;
    int on = 1;
    int idleSeconds = static_cast<int>(idle.count());
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
}

// Waits for a non-blocking connect to finish. Writability alone does not mean success, since a
// refused connection also wakes poll, so the outcome is read from SO_ERROR.
bool waitConnected(int fd, milliseconds limit, std::string& error)
{
    pollfd p{fd, POLLOUT, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::max<long>(1, limit.count())));
    if (rc == 0) {
        error = "connection timed out";
        return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        error = std::strerror(rc < 0 ? errno : soError);
        return false;
    }
    return true;
}

// Connects in non-blocking mode so that poll can enforce the limit, then restores the original
// flags before the socket is handed on. Returns the socket, which the caller must close, or -1
// with nothing left open.
int connectOne(const addrinfo& ai, milliseconds limit, std::string& error)
{
    const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const bool now = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0;
    // EINPROGRESS is the normal answer of a non-blocking connect and the only one worth waiting
    // for; any other errno is final.
    if (!now && (errno != EINPROGRESS || !waitConnected(fd, limit, error))) {
        if (error.empty())
            error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    // Keystrokes and window adjustments are tiny writes; Nagle would hold each one back
    // until the PDU's delayed acknowledgement of the one before.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A connected socket, or -1 with the reason in `error`.
int tcpConnect(const std::string& host, int port, milliseconds limit, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Addresses are tried in resolver order until one connects. Each gets the full limit, so two
    // silent addresses with a limit of 5000 ms can take 10 seconds, and the name lookup is not
    // counted.
    for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = connectOne(*ai, limit, error);
    freeaddrinfo(found);
    return fd;
}

// libssh 0.10 exports a public key only as base64 of its wire-format blob.
std::optional<std::string> decodeBase64(const char* text)
{
    const std::size_t length = std::strlen(text);
    // Base64 comes in groups of four characters, each giving three bytes; any other length is
    // rejected before decoding.
    if (length % 4 != 0)
        return std::nullopt;
    std::string out(length / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, which would change the key blob. For "QUI=" it
    // returns 3; one '=' is subtracted, leaving the two bytes "AB".
    const std::size_t padding = std::count(text, text + length, '=');
    out.resize(static_cast<std::size_t>(n) - std::min<std::size_t>(padding, n));
    return out;
}

// Owns the socket, the session and the channel, which connect and openShell acquire in that order.
// A step that fails leaves them in place; close, the next connect or the destructor releases them.
class LibsshBackend final : public SshBackend
{
public:
    LibsshBackend() { initLibssh(); }
    ~LibsshBackend() override { close(); }

    SshStatus connect(const SshConnectParams& params) override;
    std::string serverBanner() override;
    SshStatus openShell(const std::string& term, int columns, int rows) override;
    bool isActive() override;
    long pending() override;
    ReadResult read(char* buffer, std::size_t size, milliseconds timeout) override;
    bool write(const char* data, std::size_t size) override;
    bool close() override;
    std::string lastError() override;
    int socketFd() const override { return m_fd; }

private:
    // Records the text and returns Error, so a failing step can do both in one statement.
    SshStatus fail(std::string text)
    {
        m_error = std::move(text);
        return SshStatus::Error;
    }
    // The text belongs to the session, so it has to be copied into m_error before the session is
    // freed.
    std::string libraryError() const { return m_session ? ssh_get_error(m_session) : ""; }
    void configure(const SshConnectParams& params, int fd);
    SshStatus checkHostKey(const HostKeyCheck& check);
    SshStatus login(const SshConnectParams& params);

    ssh_session m_session = nullptr;
    ssh_channel m_channel = nullptr;
    // Kept apart from the session because close releases it separately; -1 means no socket.
    int m_fd = -1;
    std::string m_error;
};

void LibsshBackend::configure(const SshConnectParams& params, int fd)
{
    // Host keys are checked through the program's own trust store; libssh must neither
    // read nor write a known-hosts file nor a client configuration.
    const char* none = "/dev/null";
    int no = 0;
    int verbosity = ssh_get_log_level(); // as set for this thread's debug log
    ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, params.host.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_USER, params.user.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, none);
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, none);
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Handing over the connected socket makes ssh_connect skip its own TCP connection and start
    // with the SSH handshake.
    ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    setSessionTimeout(m_session, params.bannerTimeout);
}

// The order matters: the log is attached before configure reads this thread's log level, and the
// host key is checked before login sends the password. A TCP or banner timeout is returned as
// Error, with the reason in lastError; Timeout comes only from read.
SshStatus LibsshBackend::connect(const SshConnectParams& params)
{
    // Drops any earlier connection, so the same backend can connect again. It also clears the
    // logged secret, and must therefore run before the attach below.
    close();
    m_error.clear();
    sshDebugLogAttach(params.debugLogPath, params.password);
    const int fd = tcpConnect(params.host, params.port, params.connectTimeout, m_error);
    if (fd < 0)
        return SshStatus::Error;
    enableKeepAlive(fd, params.keepAlive);
    // Stored before the next step that can fail, so that close finds the socket.
    m_fd = fd;
    m_session = ssh_new();
    if (m_session == nullptr)
        return fail("out of memory");
    configure(params, fd);
    if (ssh_connect(m_session) != SSH_OK)
        return fail(libraryError());
    if (const SshStatus s = checkHostKey(params.checkHostKey); s != SshStatus::Ok)
        return s;
    return login(params);
}

SshStatus LibsshBackend::checkHostKey(const HostKeyCheck& check)
{
    if (!check)
        return SshStatus::Ok;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
        return fail(libraryError());
    char* base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(key, &base64);
    // Freed before the result is looked at, so both outcomes release the key.
    ssh_key_free(key);
    if (rc != SSH_OK)
        return fail("cannot read the server's host key");
    const std::optional<std::string> blob = decodeBase64(base64);
    ssh_string_free_char(base64);
    if (!blob)
        return fail("cannot read the server's host key");
    // The check's own words become lastError, and PeerRefused tells the caller that the key was
    // refused rather than the connection broken.
    if (std::string refusal = check(*blob); !refusal.empty()) {
        m_error = std::move(refusal);
        return SshStatus::PeerRefused;
    }
    return SshStatus::Ok;
}

SshStatus LibsshBackend::login(const SshConnectParams& params)
{
    // Replaces the banner limit and stays in force afterwards, so opening the shell runs under it
    // too.
    setSessionTimeout(m_session, params.authTimeout);
    // The user is null because configure already set it on the session.
    const int rc = ssh_userauth_password(m_session, nullptr, params.password.c_str());
    if (rc == SSH_AUTH_SUCCESS)
        return SshStatus::Ok;
    m_error = libraryError();
    // Partial means the server took the password but wants a further method. Only passwords are
    // offered here, so that counts as denied.
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        return SshStatus::AuthDenied;
    return SshStatus::Error;
}

std::string LibsshBackend::serverBanner()
{
    const char* banner = m_session ? ssh_get_serverbanner(m_session) : nullptr;
    return banner ? banner : "";
}

SshStatus LibsshBackend::openShell(const std::string& term, int columns, int rows)
{
    if (m_session == nullptr)
        return fail("not connected");
    // Stored at once, so a channel that fails in a later step is still freed by close. The
    // terminal is requested before the shell because the server applies it when the shell starts.
    m_channel = ssh_channel_new(m_session);
    if (m_channel == nullptr || ssh_channel_open_session(m_channel) != SSH_OK ||
        ssh_channel_request_pty_size(m_channel, term.c_str(), columns, rows) != SSH_OK ||
        ssh_channel_request_shell(m_channel) != SSH_OK)
        return fail(libraryError());
    return SshStatus::Ok;
}

bool LibsshBackend::isActive()
{
    return m_session != nullptr && ssh_is_connected(m_session) == 1;
}

long LibsshBackend::pending()
{
    if (m_channel == nullptr)
        return -1;
    const int out = ssh_channel_poll(m_channel, 0);
    const int err = ssh_channel_poll(m_channel, 1);
    if (out == SSH_ERROR || err == SSH_ERROR)
        return -1;
    // A stream at its end reports a negative value other than SSH_ERROR; it counts as 0 here, so
    // the end of the channel does not look like a failure.
    return std::max(out, 0) + std::max(err, 0);
}

// Waits on stdout in short slices and looks at stderr between them, since one call watches a
// single stream. With a 120 ms timeout the slices are about 50, 50 and 20 ms, followed by one last
// pass without waiting. A timeout of 0 makes just that one pass.
SshBackend::ReadResult LibsshBackend::read(char* buffer, std::size_t size, milliseconds timeout)
{
    if (m_channel == nullptr)
        return {fail("no shell channel"), 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto count = static_cast<uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const int slice = static_cast<int>(std::clamp(left, milliseconds{0}, kReadSlice).count());
        int rc = ssh_channel_read_timeout(m_channel, buffer, count, 0, slice);
        // stderr is read only when stdout had nothing, so the two streams are merged as data is
        // found, not in the order it was sent.
        if (rc == 0 || rc == SSH_AGAIN)
            rc = ssh_channel_read_nonblocking(m_channel, buffer, count, 1);
        if (rc > 0)
            return {SshStatus::Ok, static_cast<std::size_t>(rc)};
        if (rc == SSH_ERROR)
            return {fail(libraryError()), 0};
        // Tested after both reads, so data that arrived before the end is delivered first.
        // Negative results other than SSH_ERROR, such as SSH_EOF, also end up here.
        if (ssh_channel_is_eof(m_channel) || ssh_channel_is_closed(m_channel))
            return {SshStatus::Ok, 0};
        // Uses the time left when this pass began, so the streams are looked at once more after
        // the deadline before giving up.
        if (left <= milliseconds{0}) {
            m_error = "receive timed out";
            return {SshStatus::Timeout, 0};
        }
    }
}

bool LibsshBackend::write(const char* data, std::size_t size)
{
    if (m_channel == nullptr)
        return fail("no shell channel"), false;
    const auto n = static_cast<uint32_t>(size);
    if (ssh_channel_write(m_channel, data, n) != static_cast<int>(n))
        return fail(libraryError()), false;
    return true;
}

// Releases in reverse order of creation: ssh_free also frees the session's channels, so freeing
// the channel after it would touch freed memory. Each member is reset, which makes a second call
// harmless. A failed channel close is reported, but the rest is still released.
bool LibsshBackend::close()
{
    bool ok = true;
    if (m_channel != nullptr) {
        // A channel the PDU already dropped has nothing left to close.
        if (isActive() && ssh_channel_is_open(m_channel) && ssh_channel_close(m_channel) != SSH_OK)
            ok = (fail(libraryError()), false);
        ssh_channel_free(m_channel);
        m_channel = nullptr;
    }
    if (m_session != nullptr) {
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd); // libssh leaves a socket it was handed open
    m_fd = -1;
    // Comes last, so that anything libssh logs while disconnecting still has the password masked.
    sshDebugLogDetach();
    return ok;
}

// Returns the saved copy, which stays readable after close has freed the session.
std::string LibsshBackend::lastError()
{
    return m_error;
}

} // namespace

std::unique_ptr<SshBackend> makeLibsshBackend()
{
    return std::make_unique<LibsshBackend>();
}

} // namespace ostrel
