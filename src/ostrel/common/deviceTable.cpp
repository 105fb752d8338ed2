// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/deviceTable.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/csvReader.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace ostrel::utils {

namespace {

std::mutex g_hookLock;
LoadHook g_loadHook;
StoreHook g_storeHook;

LoadHook loadHook()
{
    std::lock_guard lock(g_hookLock);
    return g_loadHook;
}

StoreHook storeHook()
{
    std::lock_guard lock(g_hookLock);
    return g_storeHook;
}

// Writes the whole table beside ip.txt and renames it into place, so that a failed
// write never leaves a half-written table behind.
bool writeTableFile(const DeviceList& list)
{
    // Renaming would replace a read-only ip.txt; the operator's protection holds.
    if (access(IP_FILE, F_OK) == 0 && access(IP_FILE, W_OK) != 0)
        return false;
    std::string temp = std::string(IP_FILE) + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (const auto& address : list)
            out << address << '\n';
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), IP_FILE) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::pair<int, DeviceList> loadDeviceTable()
{
    if (auto hook = loadHook())
        return hook();
    DeviceList list;
    std::ifstream in(IP_FILE, std::ios::binary);
    if (!in)
        return {0, list};
    for (const auto& row : readCsv(in)) {
        if (row.empty() || row.front().empty())
            continue;
        logInfo("Appending addr " + row.front());
        list.push_back(row.front());
    }
    return {0, list};
}

int storeDeviceTable(const DeviceList& list)
{
    if (auto hook = storeHook())
        return hook(list);
    if (!writeTableFile(list)) {
        myPrint(std::string("Cannot open file named ") + IP_FILE);
        return -1;
    }
    return 0;
}

void set_loadDeviceTable_Override(LoadHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_loadHook = std::move(hook);
}

void set_storeDeviceTable_Override(StoreHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_storeHook = std::move(hook);
}

} // namespace ostrel::utils
