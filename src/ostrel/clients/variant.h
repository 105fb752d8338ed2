// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Which caller a device channel serves. The bulk operations and the logical-build
// configuration talk to the same PDUs but expect different timing, retries and text
// forms; each channel class takes one of these and keeps the differences in one policy
// table.
#pragma once

namespace ostrel {

enum class Variant { Bulk, LogicalBuild };

} // namespace ostrel
