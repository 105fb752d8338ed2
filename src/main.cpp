// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/timing.h"
#include "rav.h"

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // The process holds the operator's password: a crash must not write it to a core
    // file. Workers inherit the limit.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Every pause and time limit depends on the scale, workers' included.
    if (auto error = ostrel::timing::initFromEnvironment()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    // A worker process started by this program goes straight to its job.
    if (int status = 0; ostrel::runHiddenWorkerIfRequested(argc, argv, status))
        return status;
    return ostrel::programEntry(argc, argv);
}
