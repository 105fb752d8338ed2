// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/httpWireTrace.h"

#include "ostrel/common/consoleOutput.h"

#include <atomic>
#include <cstdio>

namespace ostrel::http {

namespace {

std::atomic<bool> g_wireTrace{true};

int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* peer)
{
    if (!g_wireTrace.load(std::memory_order_relaxed))
        return 0;
    for (const std::string& line :
         wireTraceLines(*static_cast<const std::string*>(peer), type, {data, size})) {
        // One write per line: lines of parallel workers never mix within a line. A
        // scan's thread keeps them with the rest of its address's lines.
        writeConsole(line + "\n", false);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

void setWireTrace(bool on)
{
    g_wireTrace.store(on);
}

bool wireTraceEnabled()
{
    return g_wireTrace.load();
}

std::vector<std::string> wireTraceLines(std::string_view peer, curl_infotype type,
                                        std::string_view data)
{
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN)
        return {};
    const std::string prefix =
        "[http " + std::string(peer) + "] " + (type == CURLINFO_HEADER_OUT ? "> " : "< ");
    std::vector<std::string> lines;
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        std::string_view line = data.substr(0, end);
        data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(prefix + std::string(line));
    }
    return lines;
}

CURLcode installWireTrace(CURL* handle, const std::string* peer)
{
    // Verbose mode only feeds the callback; libcurl itself prints nothing then.
    if (CURLcode rc = curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug); rc != CURLE_OK)
        return rc;
    if (CURLcode rc = curl_easy_setopt(handle, CURLOPT_DEBUGDATA, peer); rc != CURLE_OK)
        return rc;
    return curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

} // namespace ostrel::http
