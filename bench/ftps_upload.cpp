// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One FTPS upload with ftpFile, timed, with the process's peak resident memory before and
// after it. Built and run by bench/ftps_upload.sh.
//   ftps_upload ADDRESS USER PASSWORD FILE REMOTE_NAME [DIRECTORY]
// Prints one line: "seconds=<s> peak_before_kib=<k> peak_after_kib=<k>"; exit status 0
// when the upload passed.

#include "ostrel/clients/ftpInterface.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: ftps_upload ADDRESS USER PASSWORD FILE REMOTE_NAME [DIRECTORY]\n");
        return 2;
    }
    const long before = peakKib();
    const auto start = std::chrono::steady_clock::now();
    const int status =
        ostrel::ftpFile(argv[1], argv[2], argv[3], argc == 7 ? argv[6] : "", argv[4], argv[5]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "seconds=%.3f peak_before_kib=%ld peak_after_kib=%ld\n", elapsed.count(),
                 before, peakKib());
    return status == 0 ? 0 : 1;
}
