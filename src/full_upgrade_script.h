// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command-line interface: options, the prompt loop, batch commands, dashed mode.
#pragma once

namespace ostrel {
} // namespace ostrel
