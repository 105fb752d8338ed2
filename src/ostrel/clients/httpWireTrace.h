// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The wire trace of the web API requests: for every request its request line and
// headers as sent, for every answer its status line and each header, one line each on
// standard output (through the console output), each line prefixed with the PDU's address
// ("[http 10.0.0.7] > POST /xhrlogin.jsp HTTP/1.1", "[http 10.0.0.7] < HTTP/1.1 200 OK"). Bodies
// never appear: the login body carries the password. The trace is on for the whole run unless
// switched off; the switch and the writer may be used from any thread.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {

void setWireTrace(bool on);
[[nodiscard]] bool wireTraceEnabled();

// The trace lines of one block that libcurl hands to its debug callback: the header lines
// of a request or an answer; nothing for any other kind (bodies, TLS records, libcurl's
// own notes).
[[nodiscard]] std::vector<std::string> wireTraceLines(std::string_view peer, curl_infotype type,
                                                      std::string_view data);

// Makes the handle's transfers print the trace while the switch is on. `peer` names the
// PDU in each line and must outlive the handle's transfers.
[[nodiscard]] CURLcode installWireTrace(CURL* handle, const std::string* peer);

} // namespace ostrel::http
