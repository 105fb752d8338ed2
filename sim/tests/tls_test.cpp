// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The TLS identity of an address, the stream wrapper and its line reader, and the
// TLS-carrying ports' resistance to garbage.

#include "pduState.h"
#include "simDevice.h"
#include "support/simFleet.h"
#include "tlsKeys.h"
#include "tlsStream.h"
#include "tlsTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <sys/socket.h>

namespace ostrel::test {
namespace {

using sim::Json;
using sim::SimDevice;

// The file is opened in binary so that comparisons see its exact bytes. A path that cannot be
// opened gives an empty string rather than an error.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two connected stream sockets, closed when the pair goes out of scope; what is written to one end
// is read from the other, so a stream can be tested without a port. A test that closes `client`
// early must set it to -1, or the destructor would close the same descriptor number a second time.
struct SocketPair
{
    int server = -1;
    int client = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            server = fds[0];
            client = fds[1];
        }
    }
    ~SocketPair()
    {
        ::close(server);
        if (client >= 0)
            ::close(client);
    }
};

TEST(SimTlsKeys, CertificateIsStableAcrossStartsAndRenewedWithTheGeneration)
{
    TempDir dir;
    const std::string address = "127.0.0.10";
    std::string first;
    {
        // The inner scope destroys this device before the next one opens the same key directory,
        // as a restart would.
        SimDevice device(address, sim::defaultState(address), dir.path() / address);
        const auto files = sim::tlsCertificatePaths(device);
        first = fileText(files.certificate);
        EXPECT_EQ(fileText(sim::tlsCertificatePaths(device).certificate), first);
        EXPECT_EQ(std::filesystem::status(files.key).permissions() &
                      std::filesystem::perms::others_read,
                  std::filesystem::perms::none);
    }
    Json state = sim::defaultState(address);
    // The state is built anew, so only the address and the directory carry over from the first
    // device; the same certificate text has to follow from those.
    SimDevice restarted(address, state, dir.path() / address);
    EXPECT_EQ(fileText(sim::tlsCertificatePaths(restarted).certificate), first);
    auto context = sim::tlsServerContext(restarted);
    // With nothing changed in between, a second request must give an equal context. The same
    // comparison is turned round below, once the generation has moved.
    EXPECT_EQ(sim::tlsServerContext(restarted), context);

    // Raising the generation is the only change made here, so the new certificate and the new
    // context must both result from it, without another start.
    restarted.withState([](Json& s) { s["keys"]["generation"] = 1; });
    const auto renewed = sim::tlsCertificatePaths(restarted);
    EXPECT_EQ(renewed.generation, 1);
    EXPECT_NE(fileText(renewed.certificate), first);
    EXPECT_NE(sim::tlsServerContext(restarted), context);

    // A P-256 key and a certificate naming the address.
    FILE* file = fopen(renewed.certificate.c_str(), "r");
    ASSERT_NE(file, nullptr);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    fclose(file);
    ASSERT_NE(certificate, nullptr);
    // The key is borrowed from the certificate and must not be freed on its own; it stays valid
    // until X509_free at the end.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    char group[32] = {};
    size_t length = 0;
    EVP_PKEY_get_group_name(key, group, sizeof group, &length);
    EXPECT_STREQ(group, "prime256v1");
    // This looks for the address among the certificate's subject alternative names and returns 1
    // only on a match; 0 means no match and negative values are errors.
    EXPECT_EQ(X509_check_ip_asc(certificate, address.c_str(), 0), 1);
    X509_free(certificate);
}

TEST(SimTlsStream, ReaderSplitsLinesAndBodiesAndCapsLineLength)
{
    SocketPair pair;
    sim::PlainStream stream(pair.server);
    sim::StreamReader reader(stream);
    // Covers both line endings, then five bytes that no newline ends, then 40 characters against a
    // cap of 16. The body follows "second" directly, so readExactly must continue from where
    // readLine stopped, including bytes the reader may already hold.
    const std::string input = "first\r\nsecond\nBODY!" + std::string(40, 'x') + "\nlast";
    ASSERT_EQ(::send(pair.client, input.data(), input.size(), 0), (ssize_t)input.size());
    ::shutdown(pair.client, SHUT_WR);

    std::string line;
    ASSERT_EQ(reader.readLine(line, 16), sim::ReadStatus::Ok);
    EXPECT_EQ(line, "first");
    ASSERT_EQ(reader.readLine(line, 16), sim::ReadStatus::Ok);
    EXPECT_EQ(line, "second");
    std::string body;
    ASSERT_EQ(reader.readExactly(body, 5), sim::ReadStatus::Ok);
    EXPECT_EQ(body, "BODY!");
    EXPECT_EQ(reader.readLine(line, 16), sim::ReadStatus::TooLong);
}

TEST(SimTlsStream, ReaderReportsTheEndOfAHalfLine)
{
    SocketPair pair;
    sim::PlainStream stream(pair.server);
    sim::StreamReader reader(stream);
    // The 21 bytes are a line of 16, its newline and the four of "half". Shutting down the sending
    // side afterwards turns the missing newline into an end of input instead of a wait.
    ASSERT_EQ(::send(pair.client, "exactly16bytes!!\nhalf", 21, 0), 21);
    ::shutdown(pair.client, SHUT_WR);
    std::string line;
    ASSERT_EQ(reader.readLine(line, 16), sim::ReadStatus::Ok); // the cap is inclusive
    EXPECT_EQ(reader.readLine(line, 16), sim::ReadStatus::End);
    std::string body;
    EXPECT_EQ(reader.readExactly(body, 5), sim::ReadStatus::End); // "half" is all there is
}

class SimTlsHandshake : public ::testing::Test
{
protected:
    // The directory is declared before the device because members are destroyed in reverse order:
    // the device goes first, while its key directory still exists.
    TempDir m_dir;
    SimDevice m_device{"127.0.0.10", sim::defaultState("127.0.0.10"), m_dir.path() / "keys"};
};

TEST_F(SimTlsHandshake, ServesAClientAndEndsWithCloseNotify)
{
    SocketPair pair;
    std::string received;
    // The server needs its own thread, since each side of a TLS handshake waits for messages from
    // the other and a single thread would block in the first call.
    std::thread server([&] {
        sim::TlsStream stream(sim::tlsServerContext(m_device), pair.server);
        if (!stream.accept())
            return;
        sim::StreamReader reader(stream);
        // The reader strips the CRLF, so "hello\r\n" is received as "hello" and the client gets
        // back "echo hello\n".
        if (reader.readLine(received, 100) == sim::ReadStatus::Ok)
            (void)stream.writeAll("echo " + received + "\n");
        stream.shutdown();
    });
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, pair.client);
    ASSERT_EQ(SSL_connect(ssl), 1);
    ASSERT_GT(SSL_write(ssl, "hello\r\n", 7), 0);
    char answer[64] = {};
    const int n = SSL_read(ssl, answer, sizeof answer - 1);
    // Joining first means the server has finished its shutdown before the client reads again and
    // looks for the end of the stream.
    server.join();
    EXPECT_EQ(std::string(answer, n > 0 ? n : 0), "echo hello\n");
    EXPECT_EQ(SSL_read(ssl, answer, sizeof answer), 0); // close_notify, not a bare close
    // The 0 is the result of the SSL_read above. OpenSSL reports ZERO_RETURN only after a
    // close_notify; a connection that just ends gives a different error.
    EXPECT_EQ(SSL_get_error(ssl, 0), SSL_ERROR_ZERO_RETURN);
    SSL_free(ssl);
    SSL_CTX_free(context);
}

TEST_F(SimTlsHandshake, AHandshakeCutOffFailsInsteadOfHanging)
{
    SocketPair pair;
    sim::setSocketLimit(pair.server, std::chrono::milliseconds(5000));
    // Starts as true so that the final check passes only if accept() really returned false. It is
    // read after the join, when the thread no longer writes it.
    bool accepted = true;
    std::thread server([&] {
        sim::TlsStream stream(sim::tlsServerContext(m_device), pair.server);
        accepted = stream.accept();
    });
    // Only the first nine bytes of a hello are sent, so accept() is left waiting for the rest
    // until the client end closes.
    const unsigned char partialHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc};
    ASSERT_EQ(::send(pair.client, partialHello, sizeof partialHello, 0),
              (ssize_t)sizeof partialHello);
    ::close(pair.client);
    // Keeps the destructor of the pair from closing this descriptor again.
    pair.client = -1;
    server.join();
    EXPECT_FALSE(accepted);
}

// The same seed gives the same bytes on every run, because the standard fixes the output of
// mt19937; a failing input can therefore be repeated.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Garbage on the FTPS and web ports never brings the simulator down: afterwards each
// service still answers a standard client.
TEST(SimTlsGarbage, PortsSurviveRandomBytesOversizedLinesAndCutHandshakes)
{
    SimFleetOptions options;
    options.fleet =
        SimJson::parse(R"([{"address": "127.0.0.10", "restApi": true, "https": true}])");
    SimFleet fleet(options);
    const std::string address = "127.0.0.10";
    // The two strings with an explicit length contain zero bytes, at which a plain C string would
    // end. Their lengths, 11 and 10, must be kept in step with the literals.
    const std::vector<std::string> garbage = {
        randomBytes(4096, 1),
        randomBytes(70000, 2),
        std::string(200000, 'A') + "\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
        std::string("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10) + randomBytes(300, 3),
        "AUTH TLS\r\n" + randomBytes(500, 4),
        "POST /xhrlogin.jsp HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
        "GET / HTTP/1.1\r\n" + std::string(100000, 'H') + "\r\n\r\n",
    };
    // Eight inputs on three ports make 24 connections. Each input gets a new one, so the connect
    // check also shows that the port still accepts after the input before it. The results of send
    // and receive are ignored, as the service may close at any point; the 200 ms limit keeps a
    // silent one from holding up the test.
    for (std::uint16_t port : {21, 80, 443})
        for (const auto& bytes : garbage) {
            RawConnection connection(address, port);
            ASSERT_GE(connection.fd(), 0) << port;
            (void)connection.send(bytes);
            (void)connection.receive(std::chrono::milliseconds(200));
        }
    // The -k option lets curl accept a certificate it cannot verify.
    auto login = jsonCurl({"-k", "-d", R"({"cookie":0, "username": "admin", "password": "admin"})",
                           "https://" + address + "/xhrlogin.jsp"});
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_NE(login.out.find("\"cookie\""), std::string::npos);
    // With --ssl-reqd curl fails if the server does not offer TLS, where a weaker option would let
    // it go on in plain FTP.
    auto listing = curl({"--ssl-reqd", "-k", "-u", "admin:admin", "-l", "ftp://" + address + "/"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(fleet.devices().size(), 1u);
}

} // namespace
} // namespace ostrel::test
