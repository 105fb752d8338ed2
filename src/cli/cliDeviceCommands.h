// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line's commands that act on PDUs: discovery (scan, scanhttps), which
// stores the PDUs found as the new device table, and the bulk commands (upgrade,
// putconf, putlbtconf, namecfg), which load the device table and hand it to their bulk driver.
// Missing words are asked for at the prompt, passwords without echo. The bulk commands
// take their driver as a parameter; the command table binds the real ones. Main
// thread only.
#pragma once

#include "cli/cliCommands.h"

#include <functional>
#include <string>

namespace ostrel::cmdline {

// The outlet states namecfg accepts.
[[nodiscard]] bool isOutletState(const std::string& state);

[[nodiscard]] int scanCommand(const CommandCall& call);
[[nodiscard]] int scanhttpsCommand(const CommandCall& call);

// The drivers' shapes (upgradePduList, putconfPduList and lbtconfPduList, namecfgPduList),
// each given the run settings of the call's context.
using UpgradeDriver =
    std::function<int(const DeviceList& list, const std::string& version, const std::string& user,
                      const std::string& password, bool allow_downgrade, DeviceList* failed,
                      DeviceList* passed, const bulk::RunSettings& settings)>;
using PutconfDriver =
    std::function<int(const DeviceList& list, const std::string& file, const std::string& user,
                      const std::string& password, DeviceList* failed, DeviceList* passed,
                      const bulk::RunSettings& settings)>;
using NamecfgDriver =
    std::function<int(const DeviceList& list, const std::string& user, const std::string& password,
                      const std::string& file, const std::string& new_outlet_state,
                      const bulk::RunSettings& settings)>;

// The driver's status; 1 after "Load Table Failed" or an abandoned prompt; 2 after
// "Error: no IP addresses were specified". More than four items (words and flag) switch
// the debug messages on (namecfg: more than six). A fifth upgrade word, whatever it
// says, allows downgrades; the flag, when given, decides instead.
[[nodiscard]] int upgradeCommand(const CommandCall& call, const UpgradeDriver& driver);
[[nodiscard]] int putconfCommand(const CommandCall& call, const PutconfDriver& driver);
[[nodiscard]] int putlbtconfCommand(const CommandCall& call, const PutconfDriver& driver);
[[nodiscard]] int namecfgCommand(const CommandCall& call, const NamecfgDriver& driver);

} // namespace ostrel::cmdline
