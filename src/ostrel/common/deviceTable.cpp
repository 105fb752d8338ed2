// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/deviceTable.h"

#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/csvReader.h"
#include "ostrel/common/fileAccess.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sstream>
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

// A folder that refuses the new file or the rename (EACCES, EPERM) while ip.txt itself
// may be written: the table is rewritten in place, as the operator's permissions allow.
bool folderRefusedTheReplacement(const FileWrite& failed)
{
    return (failed.errorNumber == EACCES || failed.errorNumber == EPERM) &&
           access(IP_FILE, W_OK) == 0;
}

// Replaces ip.txt in one step, so that a failed write never leaves half a table behind.
// A refusal of the name (a link to a file of another owner, a FIFO) is printed.
bool writeTableFile(const DeviceList& list)
{
    // Renaming would replace a read-only ip.txt; the operator's protection holds.
    if (access(IP_FILE, F_OK) == 0 && access(IP_FILE, W_OK) != 0)
        return false;
    std::string text;
    for (const auto& address : list)
        text += address + '\n';
    FileWrite written = replaceFileContents(IP_FILE, text);
    if (!written && folderRefusedTheReplacement(written)) {
        myPrint(std::string("The folder of ") + IP_FILE + " takes no new file: " + IP_FILE +
                " is rewritten in place, which is not atomic");
        written = rewriteFileInPlace(IP_FILE, text);
    }
    if (!written && written.errorNumber == 0)
        myPrint("Error: " + written.error);
    return written.ok;
}

} // namespace

std::pair<int, DeviceList> loadDeviceTable()
{
    if (auto hook = loadHook())
        return hook();
    DeviceList list;
    const InputText file = readInputFile(IP_FILE, kDeviceTableMaxBytes);
    if (file.unfit) {
        // Not a table at all (a FIFO, a device, a huge file): what would be stored over it
        // is not to be built from nothing.
        myPrint("Error: " + file.error);
        return {1, list};
    }
    if (!file.text)
        return {0, list};
    std::istringstream in(*file.text);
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

std::string deviceTableName()
{
    return loadHook() ? "the device list" : IP_FILE;
}

bool storesToFile()
{
    return !storeHook();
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
