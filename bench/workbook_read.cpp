// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Reading a logical-build workbook as the logical-build job does for one PDU (the cabinet
// number row, then one column converted), one of those two calls alone, or the same file
// through the plain CSV reader alone. Built and run by bench/workbook_read.sh.
//   workbook_read job|numbers|convert|csv FILE COLUMN RUNS
// Prints the mean seconds per read and the peak resident memory (ru_maxrss, KiB).

#include "logical_build_tool/parseOstrelCsv.h"
#include "ostrel/common/csvReader.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// One read; returns something that depends on the whole result so it cannot be dropped.
std::size_t readOnce(const std::string& mode, const std::string& file, std::size_t column)
{
    if (mode == "csv") {
        std::ifstream in(file, std::ios::binary);
        return ostrel::readCsv(in).size();
    }
    std::size_t size = 0;
    if (mode != "convert") {
        const auto numbers = ostrel::lbt::getCsvCabinetNumber(file);
        if (numbers.status != 0)
            fail("the cabinet number row could not be read");
        size += numbers.value.size();
    }
    if (mode != "numbers") {
        const auto converted = ostrel::lbt::convertCSVtoJSON(file, column);
        if (converted.status != 0)
            fail(converted.message);
        size += converted.cabinet.size();
    }
    return size;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: workbook_read job|numbers|convert|csv FILE COLUMN RUNS\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t column = std::stoul(argv[3]);
    const int runs = std::stoi(argv[4]);
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        sink += readOnce(mode, argv[2], column);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld %zu\n", elapsed.count() / runs, usage.ru_maxrss, sink);
    return 0;
}
