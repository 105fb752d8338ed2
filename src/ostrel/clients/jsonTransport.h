// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The HTTP side of one web API session: POSTs of a JSON text to one PDU over libcurl, one
// connection kept between requests. HTTPS peers are checked against the trust store
// (trust on first use) before anything is sent. Redirects are not followed: a PDU that
// answers 301 has its web pages on the other scheme. Used by one thread at a time.
#pragma once

#include "ostrel/clients/channelSettings.h"
#include "ostrel/clients/tlsTrust.h"
#include "ostrel/common/jobRecord.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace ostrel {

// The most bytes of one answer body; more ends the request with a TransportError.
inline constexpr std::size_t MAX_JSON_ANSWER_BYTES = 4 * 1024 * 1024;

struct HttpAnswer
{
    long status = 0;
    std::string summary; // "200 OK": the status line without the protocol
    std::string body;
};

// One POST to a PDU, answered or thrown: all a web API session needs of its transport.
// JsonTransport is the real one; the seam lets a harness answer in place of a PDU.
class JsonPoster
{
public:
    virtual ~JsonPoster() = default;
    // Throws TransportError when no answer came.
    [[nodiscard]] virtual HttpAnswer post(const std::string& url, const std::string& body) = 0;
};

class JsonTransport final : public JsonPoster
{
public:
    // `timeout` limits connecting (unless `channels` bounds it further) and each wait for
    // the answer (scaled).
    JsonTransport(std::string address, bool https, std::chrono::seconds timeout,
                  const ChannelSettings& channels = {});
    ~JsonTransport() override;
    JsonTransport(const JsonTransport&) = delete;
    JsonTransport& operator=(const JsonTransport&) = delete;

    // Posts the body with the header Content-Type: application/json. Throws
    // TransportError when no answer came (no connection, time limit, refused TLS peer)
    // or the answer's body is larger than MAX_JSON_ANSWER_BYTES.
    [[nodiscard]] HttpAnswer post(const std::string& url, const std::string& body) override;

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow);
    [[nodiscard]] std::string failure(CURLcode rc, const std::string& url) const;
    [[nodiscard]] record::FailureClass failureClass(CURLcode rc) const;

    std::string m_address;
    std::chrono::seconds m_timeout;
    CURL* m_curl = nullptr;
    curl_slist* m_headers = nullptr;
    trust::TlsPeerCheck m_trust;
    CURLcode m_setupError = CURLE_OK;
    char m_errorText[CURL_ERROR_SIZE] = {};
    HttpAnswer m_answer;
    bool m_bodyTooLarge = false;
    std::chrono::steady_clock::time_point m_lastActivity;
    curl_off_t m_lastMoved = 0;
    bool m_idleTooLong = false;
};

// A TLS handshake with the PDU's web server on port 443 and nothing more: no request, so no
// login. The certificate is checked against the trust store as for a request (recorded on
// first use, or as a change the job allowed). Empty when the handshake completed with a
// trusted key; else why not, in one line. `timeout` (scaled) limits the connection and the
// handshake.
[[nodiscard]] std::string httpsHandshake(const std::string& address, std::chrono::seconds timeout);

} // namespace ostrel
