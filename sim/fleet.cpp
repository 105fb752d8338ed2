// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "fleet.h"

namespace ostrel::sim {

Fleet::Fleet(std::vector<Json> states, const std::filesystem::path& keyRoot,
             std::size_t journalEntries)
{
    for (Json& state : states) {
        std::string address = state.at("address").get<std::string>();
        auto keys = keyRoot / address;
        m_devices.push_back(std::make_unique<SimDevice>(std::move(address), std::move(state),
                                                        std::move(keys), journalEntries));
    }
}

SimDevice* Fleet::find(const std::string& address) const
{
    for (const auto& device : m_devices)
        if (device->address() == address)
            return device.get();
    return nullptr;
}

std::vector<SimDevice*> Fleet::devices() const
{
    std::vector<SimDevice*> list;
    for (const auto& device : m_devices)
        list.push_back(device.get());
    return list;
}

} // namespace ostrel::sim
