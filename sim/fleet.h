// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The simulated addresses of one process, created from their initial states. The set
// of devices never changes after construction, so lookups need no lock.
#pragma once

#include "simDevice.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::sim {

class Fleet
{
public:
    // Each state names its address; each device keeps its keys in keyRoot/<address> and
    // the newest `journalEntries` entries of its journal.
    Fleet(std::vector<Json> states, const std::filesystem::path& keyRoot,
          std::size_t journalEntries = kJournalEntries);

    // The device at `address`, or nullptr.
    SimDevice* find(const std::string& address) const;
    std::vector<SimDevice*> devices() const;

private:
    std::vector<std::unique_ptr<SimDevice>> m_devices;
};

} // namespace ostrel::sim
