// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/jsonTransport.h"
#include "ostrel/common/text.h"

#include "ostrel/clients/curlLibrary.h"
#include "ostrel/clients/httpWireTrace.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/timing.h"

#include <sstream>

namespace ostrel {

namespace {

using timing::Clock;

// The largest answer taken from a PDU. Its biggest page, the event log, stays far below
// this; a larger answer ends the request as failed instead of filling memory.
constexpr std::size_t kAnswerLimitBytes = MAX_JSON_ANSWER_BYTES;

} // namespace

JsonTransport::JsonTransport(std::string address, bool https, std::chrono::seconds timeout,
                             const ChannelSettings& channels)
    : m_address(std::move(address)), m_timeout(timeout), m_trust(m_address)
{
    initCurlLibrary();
    m_curl = curl_easy_init();
    if (m_curl == nullptr) {
        m_setupError = CURLE_FAILED_INIT;
        return;
    }
    // "Expect:" keeps libcurl from waiting for a 100 Continue the PDU never sends.
    m_headers = curl_slist_append(m_headers, "Content-Type: application/json");
    m_headers = curl_slist_append(m_headers, "Expect:");
    auto set = [this](CURLoption option, auto value) {
        if (CURLcode rc = curl_easy_setopt(m_curl, option, value);
            rc != CURLE_OK && m_setupError == CURLE_OK)
            m_setupError = rc;
    };
    set(CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, m_errorText);
    set(CURLOPT_HTTPHEADER, m_headers);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, timing::scaledMillis(connectLimit(timeout, channels)));
    set(CURLOPT_HEADERFUNCTION, &JsonTransport::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &JsonTransport::onBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &JsonTransport::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    if (https && m_setupError == CURLE_OK)
        m_setupError = m_trust.install(m_curl);
    if (m_setupError == CURLE_OK)
        m_setupError = http::installWireTrace(m_curl, &m_address);
}

JsonTransport::~JsonTransport()
{
    if (m_curl != nullptr)
        curl_easy_cleanup(m_curl);
    // Freed after the handle, which still refers to the list. A null list is accepted.
    curl_slist_free_all(m_headers);
}

HttpAnswer JsonTransport::post(const std::string& url, const std::string& body)
{
    // libcurl would read a numeric host in any other form as some other PDU's address.
    if (const auto problem = addressProblem(m_address))
        throw TransportError("POST " + url + ": " + *problem);
    if (m_setupError != CURLE_OK)
        throw TransportError(failure(m_setupError, url));
    m_answer = {};
    m_bodyTooLarge = false;
    m_idleTooLong = false;
    m_lastMoved = 0;
    m_errorText[0] = '\0';
    m_lastActivity = Clock::now();
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.c_str());
    record::clearCause();
    const CURLcode rc = curl_easy_perform(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, nullptr);
    if (rc != CURLE_OK) {
        const std::string message = failure(rc, url);
        record::setCause(failureClass(rc), m_address + ": " + message);
        throw TransportError(message);
    }
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_answer.status);
    libraryLogger("curl")->debug("POST {} \"{}\"", url, m_answer.summary);
    return std::move(m_answer);
}

// The refusal and the idle flag are tested before the code, because an abort from onProgress
// reaches this point as CURLE_ABORTED_BY_CALLBACK, which does not tell that time ran out.
record::FailureClass JsonTransport::failureClass(CURLcode rc) const
{
    using record::FailureClass;
    if (!m_trust.refusal().empty())
        return FailureClass::KeyChanged;
    if (m_idleTooLong || rc == CURLE_OPERATION_TIMEDOUT)
        return FailureClass::TimedOut;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        return FailureClass::Unreachable;
    return FailureClass::Other;
}

// Prefers the reason this class knows over libcurl's text. An idle abort with a scaled limit of 10
// s reads "POST <url>: timed out: no answer within 10 s (libcurl error 42)".
std::string JsonTransport::failure(CURLcode rc, const std::string& url) const
{
    std::ostringstream text;
    text << "POST " << url << ": ";
    if (!m_trust.refusal().empty())
        text << m_trust.refusal();
    else if (m_idleTooLong)
        text << "timed out: no answer within "
             << std::chrono::duration<double>(timing::scaled(m_timeout)).count() << " s";
    else if (m_bodyTooLarge)
        text << "the answer is larger than " << kAnswerLimitBytes / (1024 * 1024) << " MiB";
    else
        text << (m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(rc));
    text << " (libcurl error " << static_cast<int>(rc) << ")";
    return text.str();
}

std::size_t JsonTransport::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<JsonTransport*>(self);
    const std::string line(data, size * count);
    // Each answer (an interim one included) starts with its status line.
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 200 OK" gives "200 OK". A later status line overwrites an earlier one, so the
        // summary belongs to the final answer.
        const std::size_t space = line.find(' ');
        t->m_answer.summary =
            space == std::string::npos ? "" : text::trimmed(line.substr(space + 1));
    }
    return size * count;
}

std::size_t JsonTransport::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* t = static_cast<JsonTransport*>(self);
    // Tested before appending: a body of exactly 4194304 bytes is accepted, one byte more is not.
    if (t->m_answer.body.size() + size * count > kAnswerLimitBytes) {
        t->m_bodyTooLarge = true;
        // Taking fewer bytes than offered makes libcurl end the transfer with a write error; the
        // flag lets failure() name the size instead.
        return 0;
    }
    t->m_answer.body.append(data, size * count);
    return size * count;
}

// Ends the request once nothing has moved for the time limit: the limit applies to
// each wait for the PDU, not to the whole exchange. libcurl calls this at least once a
// second while it waits.
int JsonTransport::onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t,
                              curl_off_t ulNow)
{
    auto* t = static_cast<JsonTransport*>(self);
    const auto now = Clock::now();
    // Bytes in both directions count as activity. Sending a 120-byte body moves the sum from 0 to
    // 120 and restarts the clock; from then on the wait for the answer is measured.
    if (dlNow + ulNow != t->m_lastMoved) {
        t->m_lastMoved = dlNow + ulNow;
        t->m_lastActivity = now;
    }
    if (now - t->m_lastActivity <= timing::scaled(t->m_timeout))
        return 0;
    t->m_idleTooLong = true;
    // Any value other than 0 makes libcurl abort the transfer.
    return 1;
}

std::string httpsHandshake(const std::string& address, std::chrono::seconds timeout)
{
    initCurlLibrary();
    trust::TlsPeerCheck trust(address);
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return curl_easy_strerror(CURLE_FAILED_INIT);
    CURLcode rc = trust.install(curl);
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, option, value);
    };
    const long limitMs = timing::scaledMillis(timeout);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_URL, ("https://" + address + "/").c_str());
    set(CURLOPT_CONNECT_ONLY, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    set(CURLOPT_TIMEOUT_MS, limitMs);
    if (rc == CURLE_OK)
        rc = curl_easy_perform(curl); // connects and completes the handshake, then stops
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return "";
    return trust.refusal().empty() ? curl_easy_strerror(rc) : trust.refusal();
}

} // namespace ostrel
