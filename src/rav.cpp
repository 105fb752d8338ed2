// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "rav.h"

namespace ostrel {

int programEntry(int, char**) { return 0; }

} // namespace ostrel
