// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// ostrel-docgen: prints the manual pages and the bash completion that the build installs.
//   ostrel-docgen man VERSION_FILE
//   ostrel-docgen completion
//   ostrel-docgen usage-man PROGRAM SUMMARY VERSION_FILE USAGE_FILE
// The result goes to standard output; status 1 on a wrong call or an unreadable file.

#include "cli/cliManual.h"
#include "ostrel/common/resources.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

std::optional<std::string> versionFrom(const std::string& file)
{
    auto content = ostrel::readWholeFile(file);
    if (!content)
        return std::nullopt;
    std::erase_if(*content, [](char c) { return c == '\r' || c == '\n'; });
    return content;
}

int run(const std::vector<std::string>& args)
{
    using namespace ostrel::cmdline;
    if (args.size() == 1 && args[0] == "completion") {
        std::cout << bashCompletion();
        return 0;
    }
    if (args.size() == 2 && args[0] == "man") {
        auto version = versionFrom(args[1]);
        if (!version)
            return 1;
        std::cout << manualPage(*version);
        return 0;
    }
    if (args.size() == 5 && args[0] == "usage-man") {
        auto version = versionFrom(args[3]);
        auto usage = ostrel::readWholeFile(args[4]);
        if (!version || !usage)
            return 1;
        std::cout << manualPageFromUsage(args[1], args[2], *version, *usage);
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = run(std::vector<std::string>(argv + 1, argv + argc));
    if (status != 0)
        std::cerr << "usage: ostrel-docgen man VERSION_FILE | completion | usage-man PROGRAM "
                     "SUMMARY VERSION_FILE USAGE_FILE\n";
    return status;
}
