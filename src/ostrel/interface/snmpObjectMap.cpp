// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/snmpObjectMap.h"

#include <algorithm>

namespace ostrel::snmpmap {

namespace {

struct MaxSensorCount
{
    std::string_view key;
    int count;
};

constexpr std::array<MaxSensorCount, 3> kMaxSensorCounts{
    {{"Temperature", 6}, {"Humidity", 6}, {"Door", 2}}};

} // namespace

int lookupThreshold(KeyMap map, std::string_view key)
{
    // Keys match exactly, case included; the energy map has no "LWL" or "LCL", so those throw
    // there.
    auto found = std::find_if(map.begin(), map.end(), [&](auto& e) { return e.key == key; });
    if (found == map.end())
        throw ThresholdKeyError("unknown threshold type \"" + std::string(key) + "\"");
    return found->number;
}

long long switchedThCtrl(long long value, int bit, bool on)
{
    // Subtracting clears the bit only because it is one of 1, 2, 4 or 8: with value 5 and bit 4,
    // on gives 5 & 11 = 1, and off turns that 1 back into 5.
    return on ? value & (kThCtrlAllBits - bit) : value | bit;
}

Result<std::string_view> convertSensorTypeToOidBase(int code)
{
    for (const auto& kind : kSensorKinds)
        if (kind.code == code)
            return {0, kind.prefix};
    return {-1, {}};
}

Result<std::string_view> convertSensorTypeToOidBase(std::string_view key)
{
    // Without the empty check an empty key would match the first unnamed kind, code 4, and return
    // its prefix.
    for (const auto& kind : kSensorKinds)
        if (!kind.key.empty() && kind.key == key)
            return {0, kind.prefix};
    return {-1, {}};
}

// "HID" has a table prefix but no count, so it gives (-1, 0).
Result<int> getMaxSensorCount(std::string_view key)
{
    for (const auto& entry : kMaxSensorCounts)
        if (entry.key == key)
            return {0, entry.count};
    return {-1, 0};
}

int sensorValueColumn(std::string_view sensorPrefix)
{
    return sensorPrefix == hidStatusBase ? pduostrelHidSensorValue : pduostrelSensorValue;
}

std::string composeOid(std::string_view path, std::initializer_list<long> numbers)
{
    std::string oid(base_oid);
    oid += '.';
    oid += path;
    for (long n : numbers) {
        oid += '.';
        oid += std::to_string(n);
    }
    return oid;
}

std::string columnPath(std::string_view prefix, int column)
{
    return std::string(prefix) + '.' + std::to_string(column);
}

std::string sensorOid(std::string_view path, long pdu, long sensor)
{
    return pdu == 0 ? composeOid(path, {sensor}) : composeOid(path, {pdu, sensor});
}

std::optional<std::string> hardwareModelFromDescr(std::string_view descr)
{
    constexpr std::string_view kMarker = "Model:";
    auto at = descr.find(kMarker);
    if (at == std::string_view::npos)
        return std::nullopt;
    // Nothing is trimmed: "Model: X1" gives " X1", and a marker at the very end gives an empty
    // string, not nullopt.
    return std::string(descr.substr(at + kMarker.size()));
}

} // namespace ostrel::snmpmap
