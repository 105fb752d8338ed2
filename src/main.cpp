// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/secretFile.h"
#include "ostrel/common/timing.h"
#include "rav.h"

#include <algorithm>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/select.h>

namespace {

// Each PDU worked on at once holds a few sockets and the pipes of its stoppable workers
// (about seven descriptors; 64 workers peak near 450 with the journal and the logs), so a
// soft limit below FD_SETSIZE is raised to it, as far as the hard limit allows. Not
// beyond: net-snmp's synchronous request waits with select(), which cannot take a
// descriptor numbered FD_SETSIZE or above.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                              ? rlim_t{FD_SETSIZE}
                              : std::min<rlim_t>(limit.rlim_max, FD_SETSIZE);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The process holds the operator's password: a crash must not write it to a core
    // file, and no other process of this user may read its memory (/proc/PID/mem,
    // ptrace). Workers inherit the limit; the flag is reset by exec, so the worker entry
    // clears it again.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    raiseOpenFileLimit();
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
