// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The one process-wide set-up of libcurl. Safe to call repeatedly and from several
// threads; the first call should come before any worker thread starts. Every user of
// libcurl calls it before making a handle.
#pragma once

namespace ostrel {

void initCurlLibrary();

} // namespace ostrel
