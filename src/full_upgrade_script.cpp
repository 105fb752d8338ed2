// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "full_upgrade_script.h"
