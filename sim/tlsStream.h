// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Byte streams over one accepted socket, in the clear or through server-side TLS with
// the address's certificate, and a buffered reader that takes lines (with a length cap)
// and exact byte counts from either. The FTPS control connection starts in the clear
// and continues over TLS on the same socket, so the protocols talk to the interface.
// A stream belongs to one connection thread; the context cache may be used from any
// thread.
#pragma once

#include "simDevice.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::sim {

class ByteStream
{
public:
    virtual ~ByteStream() = default;
    // Reads at most `size` bytes; 0 at the end of the stream, -1 on an error, a dropped
    // connection or when the read limit passes.
    [[nodiscard]] virtual long readSome(char* data, std::size_t size) = 0;
    // False when not every byte could be sent.
    [[nodiscard]] virtual bool writeAll(std::string_view data) = 0;
    // Ends the stream politely (TLS close_notify); the socket stays open.
    virtual void shutdown() {}
};

// Sets how long one read or one write on `fd` may wait. The limit keeps connection
// threads from waiting for ever on a peer that went quiet.
void setSocketLimit(int fd, std::chrono::milliseconds limit);

// `limit` scaled by OSTREL_TIME_SCALE but never below one second: these limits only
// guard connection threads against silent peers, and a live client must not meet them.
[[nodiscard]] std::chrono::milliseconds connectionLimit(std::chrono::seconds limit);

// The IPv4 address of the socket's peer (or its own end), "" when unknown.
[[nodiscard]] std::string peerAddress(int fd);
[[nodiscard]] std::string localAddress(int fd);

class PlainStream : public ByteStream
{
public:
    explicit PlainStream(int fd) : m_fd(fd) {}
    long readSome(char* data, std::size_t size) override;
    bool writeAll(std::string_view data) override;

private:
    int m_fd;
};

// The server context of one address, for its current key generation: made on first use
// and cached, made again when "keys.generation" changes. Throws std::runtime_error when
// the certificate cannot be made or loaded.
[[nodiscard]] std::shared_ptr<SSL_CTX> tlsServerContext(SimDevice& device);

class TlsStream : public ByteStream
{
public:
    // Does not own `fd`.
    TlsStream(std::shared_ptr<SSL_CTX> context, int fd);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // For FTP data connections: a TLS 1.3 server sends session tickets after the
    // handshake, and a client that only uploads never reads them, so its close resets
    // the connection and the end of the upload is lost. Call before accept().
    void sendNoSessionTickets();
    // Runs the server handshake; false when it fails or the peer stops half-way (the
    // socket's limit, see setSocketLimit, bounds the wait).
    [[nodiscard]] bool accept();
    long readSome(char* data, std::size_t size) override;
    bool writeAll(std::string_view data) override;
    void shutdown() override;

private:
    std::shared_ptr<SSL_CTX> m_context;
    SSL* m_ssl = nullptr;
    bool m_broken = false;
};

// What a buffered read ended with.
enum class ReadStatus {
    Ok,
    End,     // the peer closed the stream (or it failed) before a whole line or body
    TooLong, // the line passed the cap; the stream is out of step and should be closed
};

class StreamReader
{
public:
    explicit StreamReader(ByteStream& stream) : m_stream(stream) {}

    // Reads one line ending in LF; the LF and a CR before it are removed.
    [[nodiscard]] ReadStatus readLine(std::string& line, std::size_t maxLength);
    // Reads exactly `size` bytes.
    [[nodiscard]] ReadStatus readExactly(std::string& data, std::size_t size);
    // Bytes received but not yet taken.
    [[nodiscard]] std::size_t buffered() const { return m_buffer.size() - m_start; }

private:
    bool fill();

    ByteStream& m_stream;
    std::string m_buffer;
    std::size_t m_start = 0;
};

} // namespace ostrel::sim
