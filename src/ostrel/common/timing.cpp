// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/timing.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace ostrel::timing {

namespace {
// Multiplies durations by one process-wide scale before they become pauses, millisecond limits or
// deadlines. The scale and the replacement sleeper are atomics read afresh on each call. A change
// therefore affects later calls only, and a deadline already computed keeps its value.
std::atomic<double> g_scale{1.0};
std::atomic<Sleeper> g_sleeper{nullptr};
} // namespace

std::optional<double> parseScale(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end check refuses "2x"; strtod accepts "inf" and "nan", so isfinite must refuse them.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> initFromEnvironment()
{
    const char* text = std::getenv("OSTREL_TIME_SCALE");
    if (text == nullptr)
        return std::nullopt;
    // A variable set to empty text is an error, not the same as unset.
    auto value = parseScale(text);
    if (!value)
        return "OSTREL_TIME_SCALE must be a positive number, not \"" + std::string(text) + "\"";
    setScale(*value);
    return std::nullopt;
}

void setScale(double scale)
{
    g_scale.store(scale);
}

double scale()
{
    return g_scale.load();
}

Duration scaled(Duration d)
{
    return Duration(static_cast<Duration::rep>(static_cast<double>(d.count()) * scale()));
}

long scaledMillis(Duration d)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(d)).count();
    // The cast drops fractions: 5 ms at scale 0.1 becomes 0, then 1 here.
    if (ms == 0 && d.count() > 0)
        return 1;
    return static_cast<long>(ms);
}

void sleepFor(Duration d)
{
    // Loaded once, so the pointer tested is the one called.
    if (const Sleeper replacement = g_sleeper.load())
        replacement(scaled(d));
    else
        std::this_thread::sleep_for(scaled(d));
}

void setSleeper(Sleeper replacement)
{
    g_sleeper.store(replacement);
}

Sleeper sleeper()
{
    return g_sleeper.load();
}

Clock::time_point deadlineIn(Duration d)
{
    return Clock::now() + scaled(d);
}

} // namespace ostrel::timing
