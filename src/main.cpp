// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/timing.h"
#include "rav.h"

#include <cstdio>

int main(int argc, char** argv)
{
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
