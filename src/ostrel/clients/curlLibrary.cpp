// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/curlLibrary.h"

#include <curl/curl.h>

#include <mutex>

namespace ostrel {

void initCurlLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace ostrel
