// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "webServer.h"

#include "services.h"
#include "webPages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <unistd.h>

namespace ostrel::sim {

namespace {

using namespace std::chrono_literals;

// Carries HTTP requests from an accepted socket to the PDU's page layer and writes the answers
// back. serveWebConnection picks a plain or a TLS stream and hands it to serveRequests, which
// loops over readHttpRequest, answerRequest and formatHttpResponse until the client, an error or a
// limit ends the connection. The functions that read a request share one convention: 0 means go
// on, -1 means that the connection ends without an answer, and a positive number is the HTTP
// status to answer before closing. Whether HTTPS is on is read from the device state each time it
// matters, so a change reaches connections that are already open.
constexpr int kMaxRequestsPerConnection = 1000;
constexpr auto kIdleLimit = 30s;

std::string lowerCase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes from 0x80 up become where plain char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    // Once the first search has found a character, the last search cannot fail. For "  a b " they
    // give 2 and 4, so three characters are kept: "a b", with the inner blank.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The phrase goes into the status line and is also the body of errorResponse. A status without a
// case here still gets a well-formed status line, with "Unknown" as its phrase.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

// Returns 0, or the status answering a bad request line.
int parseRequestLine(const std::string& line, HttpRequest& request)
{
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    // Exactly two blanks are accepted. "GET /a HTTP/1.1" has them at 3 and 6, so the target is
    // substr(4, 2), "/a". A target with an unescaped blank brings a third one and is answered 400.
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        return 400;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    if (request.method.empty() || request.target.empty())
        return 400;
    // The version is judged last, so a malformed line gets 400 and only a well-formed one with
    // another version gets 505.
    return request.version == "HTTP/1.1" || request.version == "HTTP/1.0" ? 0 : 505;
}

// Returns 0, -1 or the status answering bad headers.
int readHeaders(StreamReader& reader, HttpRequest& request, const HttpLimits& limits)
{
    for (std::string line;;) {
        const ReadStatus status = reader.readLine(line, limits.maxLine);
        if (status == ReadStatus::End)
            return -1;
        if (status == ReadStatus::TooLong)
            return 431;
        if (line.empty())
            return 0;
        // The empty line that ends the headers is tested before this, so a request with exactly
        // maxHeaders headers passes: with the default, 64 are taken and the 65th is answered 431.
        if (request.headers.size() == limits.maxHeaders)
            return 431;
        const auto colon = line.find(':');
        // A line that starts with a blank or tab would continue the header before it (line
        // folding); it is refused rather than joined. A colon at position 0 means an empty name.
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return 400;
        // Names are stored in lower case because HttpRequest::header compares them exactly. Values
        // keep their letter case and lose only the blanks around them.
        request.headers.emplace_back(lowerCase(line.substr(0, colon)),
                                     trimmed(line.substr(colon + 1)));
    }
}

// The body length from Content-Length: -1 when it is not a plain decimal number or
// two headers disagree.
long long contentLength(const HttpRequest& request)
{
    long long length = 0;
    bool seen = false;
    // The loop looks at every header instead of stopping at the first match, so that disagreeing
    // lengths are noticed: "5" twice gives 5, "5" and "7" give -1. With no such header the length
    // is 0, a request without a body.
    for (const auto& [name, value] : request.headers) {
        if (name != "content-length")
            continue;
        long long parsed = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is
        // caught only by comparing the end pointer. A number too large for long long comes back as
        // an error. "-5" does parse and is returned as -5, which is why the caller tests for any
        // negative value.
        if (error != std::errc() || end != value.data() + value.size() || value.empty() ||
            (seen && parsed != length))
            return -1;
        length = parsed;
        seen = true;
    }
    return length;
}

int readBody(StreamReader& reader, HttpRequest& request, const HttpLimits& limits)
{
    const std::string coding = lowerCase(request.header("transfer-encoding"));
    // Chunked bodies are not decoded here. Going on without decoding would leave the body in the
    // stream, to be read as the next request.
    if (!coding.empty() && coding != "identity")
        return 501;
    const long long length = contentLength(request);
    if (length < 0)
        return 400;
    // The cap is tested before the read, so an oversized body is refused on its announced length
    // alone. The cast keeps the value because negative lengths have already been answered.
    if (static_cast<unsigned long long>(length) > limits.maxBody)
        return 413;
    if (reader.readExactly(request.body, static_cast<std::size_t>(length)) != ReadStatus::Ok)
        return -1;
    return 0;
}

// An absent or non-boolean "https" counts as off.
bool httpsOn(SimDevice& device)
{
    return device.withState([](Json& state) {
        auto found = state.find("https");
        return found != state.end() && found->is_boolean() && found->get<bool>();
    });
}

// A reboot ends every web session of the address.
void watchReboots(SimDevice& device)
{
    static std::mutex lock;
    static std::set<SimDevice*> watched;
    {
        // Connections run on threads of their own, so the set needs the lock. Only the first
        // connection of a device gets past the insert; without that, each connection would add one
        // more callback. The lock is released before the callback is registered.
        std::lock_guard guard(lock);
        if (!watched.insert(&device).second)
            return;
    }
    device.onAvailabilityChange([&device](Availability availability) {
        if (availability != Availability::Up)
            device.withState([](Json& state) { endWebSessions(state); });
    });
}

HttpResponse errorResponse(int status)
{
    return {status, "text/plain", std::string(reasonPhrase(status)) + "\n", {}};
}

// "application/json", in any letter case, with or without parameters (charset).
bool isJsonContent(const std::string& contentType)
{
    return lowerCase(trimmed(contentType.substr(0, contentType.find(';')))) == "application/json";
}

// `movesTo` gets the address a page moved the PDU to.
HttpResponse answerRequest(SimDevice& device, const HttpRequest& request, bool tlsPort,
                           const std::string& peer, std::string& movesTo)
{
    if (!tlsPort && httpsOn(device))
        return {301,
                "text/plain",
                "Moved Permanently\n",
                {{"Location", "https://" + device.servingAddress() + "/" + request.page()}}};
    // The PDU's pages take JSON posts only, as its web server enforces.
    if (request.method != "POST")
        return {405, "text/plain", "Method Not Allowed\n", {{"Allow", "POST"}}};
    if (!isJsonContent(request.header("content-type")))
        return errorResponse(415);
    WebAnswer answer = answerWebRequest(device, {request.page(), request.body, peer});
    movesTo = std::move(answer.movesTo);
    return {answer.status, answer.contentType, answer.body, {}};
}

// With "web.traceRequests" set, every request's page, status and service time (from the
// whole request read to the whole answer written) goes into the journal (channel
// "webtrace"): what a benchmark sets beside the tool's own wall time.
void traceRequest(SimDevice& device, const HttpRequest& request, const HttpResponse& response,
                  std::chrono::steady_clock::duration took)
{
    const bool tracing = device.withState([](Json& state) {
        const auto web = state.find("web");
        if (web == state.end() || !web->is_object())
            return false;
        const auto trace = web->find("traceRequests");
        return trace != web->end() && *trace == true;
    });
    if (tracing)
        device.record("webtrace", {{"page", request.page()},
                                   {"status", response.status},
                                   {"seconds", std::chrono::duration<double>(took).count()}});
}

void serveRequests(SimDevice& device, ByteStream& stream, bool tlsPort, const std::string& peer)
{
    StreamReader reader(stream);
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
        HttpRequest request;
        const int status = readHttpRequest(reader, request);
        if (status < 0)
            return;
        if (status == 0 && request.page() == "xhrlogin.jsp")
            device.record(
                "access",
                {{"event", "password"}, {"service", "web"}, {"peer", peer}, {"tls", tlsPort}});
        const bool keepAlive = status == 0 && request.keepAlive();
        const auto start = std::chrono::steady_clock::now();
        std::string movesTo;
        const HttpResponse response = status == 0
                                          ? answerRequest(device, request, tlsPort, peer, movesTo)
                                          : errorResponse(status);
        const bool written = stream.writeAll(formatHttpResponse(response, keepAlive));
        traceRequest(device, request, response, std::chrono::steady_clock::now() - start);
        // A new address takes effect once the answer is out, at the old address.
        if (!movesTo.empty() && device.moveTo(movesTo))
            return;
        if (!written || !keepAlive)
            return;
        if (tlsPort && !httpsOn(device))
            return;
    }
}

} // namespace

std::string HttpRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return "";
}

// HTTP/1.1 connections stay open unless the client says "close"; HTTP/1.0 ones close unless it
// says "keep-alive".
bool HttpRequest::keepAlive() const
{
    const std::string connection = lowerCase(header("connection"));
    if (version == "HTTP/1.0")
        return connection == "keep-alive";
    return connection != "close";
}

std::string HttpRequest::page() const
{
    std::string path = target;
    for (const char* scheme : {"http://", "https://"})
        if (path.rfind(scheme, 0) == 0) {
            const auto slash = path.find('/', std::char_traits<char>::length(scheme));
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
    path = path.substr(0, path.find_first_of("?#"));
    // Every leading slash goes, and a path of nothing but slashes gives "". The size is passed
    // instead of npos because substr throws for a start beyond the end.
    return path.substr(path.find_first_not_of('/') == std::string::npos
                           ? path.size()
                           : path.find_first_not_of('/'));
}

int readHttpRequest(StreamReader& reader, HttpRequest& request, const HttpLimits& limits)
{
    std::string line;
    // A client may send an empty line between requests.
    for (int empties = 0; line.empty(); ++empties) {
        const ReadStatus status = reader.readLine(line, limits.maxLine);
        // Up to three empty lines are skipped (empties 0, 1 and 2); a fourth ends the connection,
        // so a client cannot keep the loop going with empty lines.
        if (status == ReadStatus::End || (line.empty() && empties > 2))
            return -1;
        if (status == ReadStatus::TooLong)
            return 414;
    }
    if (int status = parseRequestLine(line, request); status != 0)
        return status;
    if (int status = readHeaders(reader, request, limits); status != 0)
        return status;
    return readBody(reader, request, limits);
}

std::string formatHttpResponse(const HttpResponse& response, bool keepAlive)
{
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonPhrase(response.status) + "\r\n";
    text += "Content-Type: " + response.contentType + "\r\n";
    // The length counts bytes, not characters. On a kept connection it is what tells the client
    // where this answer ends and the next begins.
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += "Cache-Control: no-store\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    return text + "\r\n" + response.body;
}

void serveWebConnection(SimDevice& device, int fd, bool tlsPort)
{
    watchReboots(device);
    // Set on the socket before any stream exists, so it covers the TLS handshake as well as the
    // requests.
    setSocketLimit(fd, connectionLimit(kIdleLimit));
    const std::string peer = peerAddress(fd);
    try {
        if (!tlsPort) {
            PlainStream stream(fd);
            serveRequests(device, stream, false, peer);
        } else if (httpsOn(device)) {
            // The stream lives in this inner scope, so it is destroyed before the descriptor is
            // closed at the end. Closing first could let it act on a number that another
            // connection has already been given.
            TlsStream stream(tlsServerContext(device), fd);
            const bool handshake = stream.accept();
            recordHandshake(device, "web", peer, handshake);
            if (handshake)
                serveRequests(device, stream, true, peer);
            stream.shutdown();
        }
    } catch (const std::exception&) {
        // The connection ends; the other connections and the device go on.
    }
    ::close(fd);
}

// Both ports are registered whatever the state says, because HTTPS can be switched at run time;
// serveWebConnection decides for each connection.
void registerWebServices()
{
    registerTcpService(80,
                       [](SimDevice& device, int fd) { serveWebConnection(device, fd, false); });
    registerTcpService(443,
                       [](SimDevice& device, int fd) { serveWebConnection(device, fd, true); });
}

} // namespace ostrel::sim
