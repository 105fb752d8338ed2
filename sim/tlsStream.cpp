// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "tlsStream.h"

#include "tlsKeys.h"

#include "ostrel/common/timing.h"

#include <openssl/err.h>

#include <algorithm>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace ostrel::sim {

namespace {

// Carries bytes over an accepted socket, either directly or through OpenSSL, and cuts the incoming
// bytes into lines and fixed-size blocks. For TLS, tlsServerContext supplies a context cached per
// address, a TlsStream is built on it, and accept must succeed before data can flow. Once a
// TlsStream fails or ends, its m_broken flag makes later reads and writes fail at once.
// StreamReader sits on either kind of stream and keeps surplus bytes for the next call, so all
// reads should go through the same reader.
constexpr std::size_t kReadChunk = 16384;

// An entry counts only while its generation equals the device's. Shared ownership lets open
// connections keep an old context after the entry is replaced.
struct CachedContext
{
    long generation = 0;
    std::shared_ptr<SSL_CTX> context;
};

std::shared_ptr<SSL_CTX> makeServerContext(const TlsCertificateFiles& files)
{
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context)
        throw std::runtime_error("TLS: cannot make a server context");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // An FTP upload ends when the client closes the data connection, often without a
    // close_notify; that is the end of the file, not an error.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // FTPS clients resume the control connection's session on every data connection.
    static const unsigned char kSessionContext[] = "ostrel-pdusim";
    // The size less one leaves out the terminating NUL, giving a 13-byte identifier.
    SSL_CTX_set_session_id_context(context.get(), kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_SERVER);
    if (SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1)
        throw std::runtime_error("TLS: cannot load " + files.certificate.string());
    return context;
}

} // namespace

void setSocketLimit(int fd, std::chrono::milliseconds limit)
{
    timeval value{};
    // 1500 ms becomes 1 s and 500000 us. A limit of zero would switch the timeout off.
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::chrono::milliseconds connectionLimit(std::chrono::seconds limit)
{
    return std::max(std::chrono::milliseconds(1000),
                    std::chrono::milliseconds(timing::scaledMillis(limit)));
}

namespace {
std::string addressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) ? text : "";
}
} // namespace

std::string peerAddress(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // An IPv6 peer's address does not fit sockaddr_in, but the family field is still filled in, so
    // it is turned away here.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return "";
    return addressText(address);
}

// On an accepted socket this is the address the client reached, even when the listener is bound to
// all interfaces.
std::string localAddress(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return "";
    return addressText(address);
}

long PlainStream::readSome(char* data, std::size_t size)
{
    for (;;) {
        ssize_t n = ::recv(m_fd, data, size, 0);
        if (n >= 0)
            return static_cast<long>(n);
        // Only an interrupted call is repeated; a passed receive limit arrives as another errno
        // and ends the read with -1.
        if (errno != EINTR)
            return -1;
    }
}

bool PlainStream::writeAll(std::string_view data)
{
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE could end the whole process.
        ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::shared_ptr<SSL_CTX> tlsServerContext(SimDevice& device)
{
    static std::mutex lock;
    static std::map<std::string, CachedContext> cache;
    const long generation = keyGeneration(device);
    {
        // The lock covers just the lookup, so making a certificate does not hold up other
        // addresses. Two threads may both miss and build a context; each gets a working one and
        // the later stays cached.
        std::lock_guard guard(lock);
        auto found = cache.find(device.address());
        if (found != cache.end() && found->second.generation == generation)
            return found->second.context;
    }
    TlsCertificateFiles files = tlsCertificatePaths(device);
    auto context = makeServerContext(files);
    std::lock_guard guard(lock);
    // The number comes from the files, not from the earlier read, because the generation may have
    // changed in between.
    cache[device.address()] = CachedContext{files.generation, context};
    return context;
}

TlsStream::TlsStream(std::shared_ptr<SSL_CTX> context, int fd) : m_context(std::move(context))
{
    m_ssl = SSL_new(m_context.get());
    // Failure is recorded instead of thrown, and accept then returns false. SSL_set_fd leaves the
    // descriptor open when the SSL object is freed.
    if (!m_ssl || SSL_set_fd(m_ssl, fd) != 1)
        m_broken = true;
}

TlsStream::~TlsStream()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

void TlsStream::sendNoSessionTickets()
{
    if (m_ssl)
        SSL_set_num_tickets(m_ssl, 0);
}

bool TlsStream::accept()
{
    if (m_broken)
        return false;
    if (SSL_accept(m_ssl) == 1)
        return true;
    // OpenSSL's error queue belongs to the thread, so leftovers could distort the result of a
    // later SSL_get_error on another stream.
    ERR_clear_error();
    m_broken = true;
    return false;
}

long TlsStream::readSome(char* data, std::size_t size)
{
    if (m_broken)
        return -1;
    std::size_t got = 0;
    if (SSL_read_ex(m_ssl, data, size, &got) == 1)
        return static_cast<long>(got);
    // SSL_get_error looks at the error queue, so it must run before the queue is cleared.
    const int error = SSL_get_error(m_ssl, 0);
    ERR_clear_error();
    m_broken = true;
    // Only the first read after a clean end returns 0; later ones return -1 because the stream is
    // already marked broken.
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsStream::writeAll(std::string_view data)
{
    if (m_broken)
        return false;
    while (!data.empty()) {
        std::size_t sent = 0;
        if (SSL_write_ex(m_ssl, data.data(), data.size(), &sent) != 1) {
            ERR_clear_error();
            m_broken = true;
            return false;
        }
        data.remove_prefix(sent);
    }
    return true;
}

void TlsStream::shutdown()
{
    // SSL_shutdown must not follow a fatal error. One call sends close_notify without waiting for
    // the peer's answer.
    if (!m_broken)
        SSL_shutdown(m_ssl);
    ERR_clear_error();
    m_broken = true;
}

bool StreamReader::fill()
{
    // Bytes already taken are dropped first, so the buffer holds only unread data and does not
    // grow over a long connection.
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    char chunk[kReadChunk];
    long n = m_stream.readSome(chunk, sizeof chunk);
    if (n <= 0)
        return false;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

ReadStatus StreamReader::readLine(std::string& line, std::size_t maxLength)
{
    std::size_t scanned = 0; // bytes after m_start known to hold no LF
    for (;;) {
        // The scanned count is relative to m_start, so it stays valid when fill moves the data to
        // the front, and no byte is searched twice.
        std::size_t end = m_buffer.find('\n', m_start + scanned);
        if (end != std::string::npos) {
            // The extra one leaves room for a CR: with maxLength 4, "abcd\r\n" has its LF at
            // offset 5 and passes, while offset 6 is refused.
            if (end - m_start > maxLength + 1)
                return ReadStatus::TooLong;
            line.assign(m_buffer, m_start, end - m_start);
            m_start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return ReadStatus::Ok;
        }
        scanned = buffered();
        // Without this check, a peer that never sends LF could make the buffer grow without end.
        if (scanned > maxLength + 1)
            return ReadStatus::TooLong;
        if (!fill())
            return ReadStatus::End;
    }
}

ReadStatus StreamReader::readExactly(std::string& data, std::size_t size)
{
    // Bytes left over from earlier line reads count first, so the stream may not be read at all.
    // On End they stay buffered and the output is untouched.
    while (buffered() < size) {
        if (!fill())
            return ReadStatus::End;
    }
    data.assign(m_buffer, m_start, size);
    m_start += size;
    return ReadStatus::Ok;
}

} // namespace ostrel::sim
