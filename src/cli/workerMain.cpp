// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// ostrel-upgrade-worker: the tool's stoppable workers without the window's libraries.
// Started only by ostrel-upgrade-tool, with the job on a pipe (worker.h).

#include "cli/workerEntry.h"
#include "ostrel/common/openFileLimit.h"
#include "ostrel/common/resources.h"
#include "ostrel/common/timing.h"

#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // The job brings the operator's password: no core file, no reading of this memory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    // Started by the tool, it inherits the tool's limit; a lower one is raised all the same.
    ostrel::raiseOpenFileLimit();
    if (auto error = ostrel::timing::initFromEnvironment()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    // The shipped files and the external SSH library are found from the tool's folder.
    ostrel::setExecutablePath(ostrel::toolProgramFor(ostrel::executablePath()));
    if (int status = 0; ostrel::runWorkerIfRequested(argc, argv, status))
        return status;
    std::fprintf(stderr, "%s: runs only as a worker of ostrel-upgrade-tool\n",
                 ostrel::kWorkerProgramName);
    return 2;
}
