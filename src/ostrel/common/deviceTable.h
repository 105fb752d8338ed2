// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The device table: the ordered list of PDU addresses the next bulk operation works on.
// On the command line it lives in ip.txt in the working directory; the window installs
// hooks that take the file's place for the rest of the run. Entries are kept as given,
// neither validated nor normalised. Loads and stores run on the caller's thread; the
// hooks are set once before device work starts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::utils {

inline constexpr const char* IP_FILE = "ip.txt";

using DeviceList = std::vector<std::string>;
using LoadHook = std::function<std::pair<int, DeviceList>()>;
using StoreHook = std::function<int(const DeviceList&)>;

// (0, addresses) from the hook or from ip.txt, printing "Appending addr %s" for each
// address read from the file. A missing or unreadable file gives (0, empty list).
[[nodiscard]] std::pair<int, DeviceList> loadDeviceTable();

// 0 after writing the table (or the hook's status). -1 when ip.txt cannot be written,
// after "Cannot open file named ip.txt"; the old file is then left as it was. The table
// is replaced in one step; only when its folder takes no new file while ip.txt itself is
// writable is it rewritten in place, after a line saying that the write is not atomic.
[[nodiscard]] int storeDeviceTable(const DeviceList& list);

// Where loadDeviceTable takes the table from, as a message names it: ip.txt, or "the
// device list" while a load hook is set.
[[nodiscard]] std::string deviceTableName();
// Whether a store writes ip.txt, rather than the hook that takes its place.
[[nodiscard]] bool storesToFile();

void set_loadDeviceTable_Override(LoadHook hook);
void set_storeDeviceTable_Override(StoreHook hook);

} // namespace ostrel::utils
