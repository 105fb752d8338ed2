// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A status with a value, for the device operations that return both: status 0 for
// success, negative for failure (the value is then meaningless).
#pragma once

namespace ostrel {

template <class T> struct Result
{
    int status;
    T value;
};

} // namespace ostrel
