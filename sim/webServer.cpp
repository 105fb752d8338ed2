// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "services.h"

namespace ostrel::sim {

void registerWebServices() {}

} // namespace ostrel::sim
