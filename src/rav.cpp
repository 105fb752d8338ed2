// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "rav.h"

#include "full_upgrade_script.h"

namespace ostrel {

int programEntry(int argc, char** argv) { cli(argc, argv); }

} // namespace ostrel
