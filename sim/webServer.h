// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A small HTTP/1.1 server for the PDU's web pages, over the plain socket (port 80) or
// a TLS stream (port 443): request line, headers, Content-Length bodies, keep-alive and
// size caps. cpp-httplib is not used here: it can only accept on sockets it opened
// itself, one thread per server, and the simulator's per-address listener must own the
// listening sockets so that it can refuse connections while an address reboots.
// Which port serves follows the state's "https": with it on, port 443 speaks HTTPS and
// port 80 answers every request with a redirect to it; with it off, port 80 speaks HTTP
// and port 443 closes each connection at once, before any TLS, as a device without a
// TLS server does. Like the PDU's own server it takes only POSTs (405 otherwise) with the
// content type application/json (415 otherwise). The functions below are used from the
// connection's own thread.
#pragma once

#include "simDevice.h"
#include "tlsStream.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::sim {

struct HttpLimits
{
    std::size_t maxLine = 8192; // request line and each header line
    std::size_t maxHeaders = 64;
    std::size_t maxBody = 1024 * 1024;
};

struct HttpRequest
{
    std::string method;
    std::string target;                                       // as sent
    std::string version;                                      // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    // The value of the first header of that (lower-case) name, or "".
    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] bool keepAlive() const;
    // The target's path without the leading "/" and the query.
    [[nodiscard]] std::string page() const;
};

// Reads one request. Returns 0 for a whole request, -1 when the stream ended (or broke)
// first, and otherwise the HTTP status that answers a bad request (400, 413, 414, 431,
// 501, 505) after which the connection is closed.
[[nodiscard]] int readHttpRequest(StreamReader& reader, HttpRequest& request,
                                  const HttpLimits& limits = {});

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // extra headers
};

[[nodiscard]] std::string formatHttpResponse(const HttpResponse& response, bool keepAlive);

// Serves one accepted connection until it ends, then closes `fd`. `tlsPort` is true for
// port 443.
void serveWebConnection(SimDevice& device, int fd, bool tlsPort);

} // namespace ostrel::sim
