// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Which parts of an HTTP exchange the wire trace shows: header lines, never bodies.

#include "ostrel/clients/httpWireTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::http {
namespace {

using Lines = std::vector<std::string>;

// Feeds wireTraceLines() the kinds of data libcurl's debug callback reports and checks what
// reaches the trace. Sent headers are marked ">", received ones "<", each with the host in front.
TEST(HttpWireTrace, HeaderBlocksBecomeOneLineEachAndBodiesNothing)
{
    const std::string request = "POST /xhrlogin.jsp HTTP/1.1\r\nHost: 10.0.0.7\r\n"
                                "Content-Type: application/json\r\nContent-Length: 57\r\n\r\n";
    // The sent block arrives as one string and gives four lines; the blank line that closes it
    // gives none. Received headers are passed one line at a time.
    EXPECT_EQ(
        wireTraceLines("10.0.0.7", CURLINFO_HEADER_OUT, request),
        (Lines{"[http 10.0.0.7] > POST /xhrlogin.jsp HTTP/1.1", "[http 10.0.0.7] > Host: 10.0.0.7",
               "[http 10.0.0.7] > Content-Type: application/json",
               "[http 10.0.0.7] > Content-Length: 57"}));
    EXPECT_EQ(wireTraceLines("10.0.0.7", CURLINFO_HEADER_IN, "HTTP/1.1 401 Unauthorized\r\n"),
              Lines{"[http 10.0.0.7] < HTTP/1.1 401 Unauthorized"});
    EXPECT_EQ(wireTraceLines("10.0.0.7", CURLINFO_HEADER_IN, "\r\n"), Lines{});

    // The body carries a password, so one trace line from any of these types would reveal it.
    const std::string body = R"({"cookie":0, "username": "admin", "password": "secret"})";
    for (curl_infotype type : {CURLINFO_DATA_OUT, CURLINFO_DATA_IN, CURLINFO_TEXT,
                               CURLINFO_SSL_DATA_OUT, CURLINFO_SSL_DATA_IN})
        EXPECT_EQ(wireTraceLines("10.0.0.7", type, body), Lines{}) << type;
}

} // namespace
} // namespace ostrel::http
