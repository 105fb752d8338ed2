// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/netFaults.h"

#include "support/processRunner.h"

#include <unistd.h>

namespace ostrel::test {

std::string toolPath(const std::vector<std::string>& candidates)
{
    for (const auto& path : candidates)
        if (access(path.c_str(), X_OK) == 0)
            return path;
    return {};
}

::testing::AssertionResult makeUnreachable(const std::string& address)
{
    std::string ip = toolPath({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    if (ip.empty())
        return ::testing::AssertionFailure() << "no ip program";
    ProcessResult r =
        runProcess({ip, "route", "add", "unreachable", address + "/32", "table", "local"});
    if (r.status != 0)
        return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult makeSilent(const std::string& address)
{
    std::string nft = toolPath({"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"});
    if (nft.empty())
        return ::testing::AssertionFailure() << "no nft program";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"add", "table", "ip", "scantest"},
          std::vector<std::string>{"add", "chain", "ip", "scantest", "out",
                                   "{ type filter hook output priority 0 ; policy accept ; }"},
          std::vector<std::string>{"add", "rule", "ip", "scantest", "out", "ip", "daddr", address,
                                   "drop"}}) {
        std::vector<std::string> argv{nft};
        argv.insert(argv.end(), words.begin(), words.end());
        ProcessResult r = runProcess(argv);
        if (r.status != 0)
            return ::testing::AssertionFailure() << r.err;
    }
    return ::testing::AssertionSuccess();
}

} // namespace ostrel::test
