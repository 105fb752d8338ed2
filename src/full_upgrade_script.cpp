// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "full_upgrade_script.h"

#include <cstdlib>

namespace ostrel {

void cli(int, char**) { std::exit(0); }

} // namespace ostrel
