// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Stoppable workers: a job runs in a child process (this same program, or the program
// setWorkerExecutable names), so that it can be stopped at any moment, whatever library
// call it is blocked in. The parent starts
// the child with one hidden marker argument and the numbers of two pipes; the job,
// credentials included, travels over the first pipe (never argv or the environment),
// the result comes back over the second. The child's standard output is read line by
// line and handed to the parent's console output (utils::myPrint), so a print override
// sees it. A child that overruns its limit is killed with its whole process group and
// reaped; its result is never read. A child that ends without a result is reported as
// such.
//
// runWorker may be called from several threads at once; each call owns its child.
// POSIX only.
#pragma once

#include "ostrel/common/timing.h"

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::worker {

// What a worker is asked to do: the name of a tool and its named fields.
struct Job
{
    std::string operation;
    std::map<std::string, std::string> fields;
};

// Removes the field from the job and returns its value; empty when the job has none.
[[nodiscard]] std::string takeField(Job& job, const char* key);

// What a tool answers: a status and a value text (empty when it has none).
struct WorkerResult
{
    int status = -1;
    std::string value;
};

enum class Ending {
    Finished, // the child delivered a result and ended
    Overran,  // the child was still running at the limit and was killed
    NoResult, // the child ended (or could not be started) without a result
};

struct Outcome
{
    Ending ending = Ending::NoResult;
    WorkerResult result; // meaningful for Finished only
    int exitStatus = -1; // the child's exit status, 128 + signal when killed, -1 unknown
};

// A tool of the worker process: runs one job in the child. An exception that escapes it
// is printed by the worker entry and leaves the job without a result.
using ToolFunction = WorkerResult (*)(const Job& job);
struct Tool
{
    const char* name;
    ToolFunction run;
};

// The hidden argument that starts a worker: "<program> --ostrel-worker <jobFd> <resultFd>".
inline constexpr const char* kWorkerMarker = "--ostrel-worker";

// The program the children run: /proc/self/exe unless set. The tool sets its smaller
// worker program when it is installed with it; test executables are not this program and
// point it at the built tool.
void setWorkerExecutable(std::filesystem::path program);
[[nodiscard]] std::filesystem::path workerExecutable();

// How often a running child is looked at where the kernel cannot tell of its end on a
// descriptor (pidfd_open, Linux 5.3 and later): 20 ms. Elsewhere a child's end is seen as
// it happens. A test sets it long to show that no wait depends on it; any thread.
void setFallbackPollTick(timing::Duration tick);

// Runs the job in a child and waits at most `limit` (scaled by the time scale) for it.
// The child also receives the caller's time scale and both debug switches; what the layers
// above need their children to take over travels in the job's own fields.
[[nodiscard]] Outcome runWorker(const Job& job, timing::Duration limit);

// ---- the child's side ----

// Whether the arguments are a worker start.
[[nodiscard]] bool isWorkerStart(int argc, char** argv);

// Called in the child after the job has been read and the caller's time scale and
// debug switches applied, before the tool runs; it may take fields out of the job (what the
// parent sent along for the child's set-up). Returns false to give up (no result).
using WorkerPrepare = bool (*)(Job& job);

// The worker entry: reads the job, looks the operation up in the tables (in order),
// runs it and writes its result. Returns the process exit status: 0 with a result, 1
// without (unknown operation, unreadable job, a tool that threw, preparation failed).
[[nodiscard]] int workerMain(int argc, char** argv, std::span<const std::span<const Tool>> tables,
                             WorkerPrepare prepare);

// The job's wire form (also the result's: the status as text, then the value). Exposed
// for the tests; decodeFields is absent on a malformed text.
[[nodiscard]] std::string encodeFields(const std::vector<std::string>& fields);
[[nodiscard]] std::optional<std::vector<std::string>> decodeFields(std::string_view wire);

} // namespace ostrel::worker
