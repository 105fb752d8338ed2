// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/secretFile.h"
#include "ostrel/common/openFileLimit.h"
#include "ostrel/common/timing.h"
#include "rav.h"

#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    // The process holds the operator's password: a crash must not write it to a core
    // file, and no other process of this user may read its memory (/proc/PID/mem,
    // ptrace). Workers inherit the limit; the flag is reset by exec, so the worker entry
    // clears it again.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    // A soft limit below the usual 1024 is raised; --workers raises it further.
    ostrel::raiseOpenFileLimit();
    // Every pause and time limit depends on the scale, workers' included.
    if (auto error = ostrel::timing::initFromEnvironment()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    // The environment of a process can be read by its user and by root, and is inherited by
    // every child: the password leaves it before any worker or thread exists.
    (void)ostrel::cmdline::takePasswordFromEnvironment();
    // A worker process started by this program goes straight to its job.
    if (int status = 0; ostrel::runHiddenWorkerIfRequested(argc, argv, status))
        return status;
    return ostrel::programEntry(argc, argv);
}
