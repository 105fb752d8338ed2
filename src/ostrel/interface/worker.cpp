// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/worker.h"

namespace ostrel::worker {

void setWorkerExecutable(std::filesystem::path) {}
std::filesystem::path workerExecutable()
{
    // On Linux this link resolves to the executable of whichever process opens it, so a child
    // forked from this program that executes the path starts the same program again.
    return "/proc/self/exe";
}
Outcome runWorker(const Job&, timing::Duration)
{
    return {};
}
bool isWorkerStart(int, char**)
{
    return false;
}
int workerMain(int, char**, std::span<const std::span<const Tool>>, WorkerPrepare)
{
    return 1;
}
std::string encodeFields(const std::vector<std::string>&)
{
    return {};
}
std::optional<std::vector<std::string>> decodeFields(std::string_view)
{
    return std::nullopt;
}

} // namespace ostrel::worker
