// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Every pause, time limit and deadline of the program goes through here. The
// environment variable OSTREL_TIME_SCALE (a positive number, default 1) multiplies
// all of them: a test-rig setting that lets the tests and the demo run 60 s reboot
// pauses in a fraction of a second. Safe to use from any thread once initialised.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::timing {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// Reads OSTREL_TIME_SCALE. Returns an error text when the value is not a positive
// number; the scale then stays 1.
[[nodiscard]] std::optional<std::string> initFromEnvironment();

// Parses a scale text; empty when it is not a positive finite number.
[[nodiscard]] std::optional<double> parseScale(const std::string& text);

void setScale(double scale);
[[nodiscard]] double scale();

// The duration multiplied by the scale.
[[nodiscard]] Duration scaled(Duration d);

// Milliseconds after scaling, at least 1 when d was positive: for library calls
// that take a time-out in milliseconds.
[[nodiscard]] long scaledMillis(Duration d);

void sleepFor(Duration d);

// What sleepFor does with the scaled pause; nullptr (the default) sleeps. A harness that
// drives the program's loops as fast as they go puts a function here that returns at
// once; deadlines keep the real clock. Set before any worker starts.
using Sleeper = void (*)(Duration scaledPause);
void setSleeper(Sleeper sleeper);
[[nodiscard]] Sleeper sleeper();

[[nodiscard]] Clock::time_point deadlineIn(Duration d);

} // namespace ostrel::timing
