// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/ftpsGreeting.h"

#include "ostrel/clients/trustStore.h"
#include "ostrel/common/timing.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace ostrel {

namespace {

// Probes one FTP control connection step by step, stopping at the first step that fails and
// leaving the reason in `error`. readFtpsGreeting gets a blocking IPv4 socket from connectTo,
// takes the banner through readReply, sends AUTH TLS with sendLine and, after a 234 reply, hands
// the descriptor to checkCertificate, which runs OpenSSL on it. The Socket object owns the
// descriptor throughout, so each early return closes it. One time limit serves both the connection
// attempt and, as socket options, the plain reads and writes and the handshake.
constexpr int kFtpPort = 21;
// Counted without CR and LF. A longer line makes readReply give up instead of letting the peer
// grow the string.
constexpr std::size_t kMaxReplyLine = 512;

// A connected socket, closed with the object.
class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// A time-out (poll gives 0) and an error (-1) both give false. A connection attempt that failed
// also counts as ready, so the caller still has to read SO_ERROR.
bool waitFor(int fd, short events, std::chrono::milliseconds limit)
{
    pollfd wait{fd, events, 0};
    return poll(&wait, 1, static_cast<int>(limit.count())) == 1;
}

// A connected socket with the time limit on every read and write; -1 on failure.
int connectTo(const std::string& address, std::chrono::milliseconds limit)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kFtpPort);
    // Takes dotted IPv4 text; a host name fails here, before there is a descriptor to close.
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int error = 0;
    socklen_t length = sizeof error;
    const bool connected =
        (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ||
         (errno == EINPROGRESS && waitFor(fd, POLLOUT, limit) &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0));
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval each{static_cast<time_t>(limit.count() / 1000),
                 static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    // The socket was non-blocking just to put a limit on connect. It goes back to blocking because
    // readReply and SSL_connect are called once and expect to wait; the two options then end such
    // a wait.
    if (!connected || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &each, sizeof each) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &each, sizeof each) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The last line of a reply ("220 ...", after any "220-..." lines); unset when none came.
std::optional<std::string> readReply(int fd)
{
    std::string line;
    // Reads single bytes so that nothing behind the reply's line end is taken off the socket, from
    // which the TLS handshake reads next. A closed connection and a time-out both end the loop.
    for (char c = 0; recv(fd, &c, 1, 0) == 1;) {
        if (c == '\r')
            continue;
        if (c != '\n') {
            if (line.size() >= kMaxReplyLine)
                return std::nullopt;
            line += c;
            continue;
        }
        // "220-Welcome" has '-' at index 3 and is dropped; "220 ready" has a space there and is
        // returned.
        if (line.size() >= 4 && line[3] == ' ')
            return line;
        line.clear();
    }
    return std::nullopt;
}

// A partial send counts as failure; the rest is not sent.
bool sendLine(int fd, const std::string& text)
{
    const std::string line = text + "\r\n";
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// The public key of the peer's certificate, DER-encoded; empty without one.
std::string peerPublicKey(SSL* ssl)
{
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr)
        return "";
    // With a null pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    std::string key;
    if (length > 0)
        key.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    X509_free(certificate);
    return key;
}

// The handshake over the connection and the trust store's verdict on the key.
void checkCertificate(FtpsGreeting& result, const std::string& address, int fd)
{
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    using Session = std::unique_ptr<SSL, decltype(&SSL_free)>;
    // The PDUs' certificates are self-signed: the key is judged by the trust store below.
    Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    Session ssl(context ? SSL_new(context.get()) : nullptr, SSL_free);
    // SSL_set_fd does not take over the descriptor: freeing the session leaves it open for the
    // caller's Socket to close.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1) {
        result.error = "the TLS handshake failed";
        return;
    }
    const std::string key = peerPublicKey(ssl.get());
    const trust::Verdict verdict =
        key.empty()
            ? trust::Verdict{false, "no certificate"}
            : trust::checkPeer(trust::Kind::TlsCertificate, address, trust::sha256Fingerprint(key));
    // Stays false after a completed handshake when the trust store rejects the key; `error` then
    // holds its reason.
    result.tlsCompleted = verdict.trusted;
    result.error = verdict.error;
    if (verdict.trusted) {
        const std::string quit = "QUIT\r\n";
        (void)SSL_write(ssl.get(), quit.data(), static_cast<int>(quit.size()));
    }
    (void)SSL_shutdown(ssl.get());
}

} // namespace

FtpsGreeting readFtpsGreeting(const std::string& address, std::chrono::seconds limit)
{
    FtpsGreeting result;
    // A zero time limit on a socket would mean none.
    const auto each =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(timing::scaled(limit)));
    const Socket socket(connectTo(address, each));
    if (socket.fd() < 0) {
        result.error = "no connection";
        return result;
    }
    result.banner = readReply(socket.fd());
    // The banner stays in the result even when its code is not 220, so the caller can have both a
    // banner and "no greeting".
    if (!result.banner || result.banner->rfind("220 ", 0) != 0) {
        result.error = "no greeting";
        return result;
    }
    const auto answer = sendLine(socket.fd(), "AUTH TLS") ? readReply(socket.fd()) : std::nullopt;
    if (!answer || answer->rfind("234 ", 0) != 0) {
        result.error = "AUTH TLS refused";
        return result;
    }
    checkCertificate(result, address, socket.fd());
    return result;
}

} // namespace ostrel
