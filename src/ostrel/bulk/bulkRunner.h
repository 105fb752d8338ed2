// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The bulk runner: applies one per-device job to every address of a device list with a
// small pool of worker threads, collects one status per device, sorts the devices into
// passed and failed, logs a summary and tells the caller whether every device passed.
// The drivers (upgradePduList, putconfPduList, namecfgPduList, lbtconfPduList) bind
// their job and pick their row of the wording table; the runner itself knows no device.
//
// Every entry of the list is one job, duplicates included, but never two jobs on one
// address at the same time: two jobs on one PDU would each save the other's temporary
// settings as the PDU's own, and an upgrade would flash it twice at once. An entry equal
// to one being worked on (the same address text) waits until that job has finished, while
// the entries after it go ahead; a worker with nothing it may start waits for the next
// result. Every entry still gets its verdict line and its place in the counts and lists.
//
// Threads: runBulk is called on one thread and returns when every job has returned; the
// job runs on the worker threads, at most workerCount() at once, each job on one thread
// only. The stop switch may be set from any thread.
#pragma once

#include "ostrel/bulk/runSettings.h"
#include "ostrel/common/deviceTable.h"
#include "ostrel/common/jobRecord.h"

#include <cstddef>
#include <functional>
#include <string>

namespace ostrel::bulk {

using utils::DeviceList;

enum class Operation { Upgrade, PutConf, NameCfg, LbtConf };

// How a worker reports an error that escaped its job.
enum class EscapedError {
    ThreadLineAndTrace, // debug "THREAD n EXCEPTION" with the trace on the next lines
    DebugLine,          // debug "EXCEPTION"
    ConsoleTrace,       // the trace on the console
    DebugLineAndTrace,  // debug "EXCEPTION", then the trace on the console
};

// One driver's wording and settings. The format strings take fmt arguments: the
// runner's lines ({0} the driver's file, {1} the address; the count line {0} the number
// of devices), the worker's start line {0} the address, its status line {0} the address
// and {1} the status.
struct Driver
{
    const char* name; // the operation's name in the run journal and report
    const char* firstDispatch;
    const char* refill;
    const char* failed;
    const char* passed;
    const char* count;
    const char* workerStop;
    const char* workerStart;
    const char* workerStatus;
    EscapedError escapedError;
    int workers;      // most devices worked on at once
    bool keepsPassed; // false: passed devices are counted but not listed
    bool honoursSimulation;
};

[[nodiscard]] const Driver& driver(Operation operation);

// The per-device job, bound by the driver to its credentials and parameters. Its
// status: negative is a failure, anything else a pass.
using DeviceJob = std::function<int(const std::string& ipAddr)>;

struct Run
{
    Operation operation;
    const DeviceList& devices; // one job per entry, duplicates included, one at a time each
    DeviceJob job;
    std::string file{}; // the file the first-dispatch line names (upgrade: none)
    // Appended to in the order in which devices finish; the runner uses lists of its own
    // for those not given. Entries already in `failedList` appear in the summary too.
    DeviceList* failedList = nullptr;
    DeviceList* passedList = nullptr;
    // What the journal records of the run's request: release, file, outlet state. Never
    // a credential.
    record::Event parameters = record::Event::object();
    // The worker count, the limits and the other options of the run.
    RunSettings settings{};
};

// 0 when every device passed, else 1. Errors escaping a job count as status -1. Each run
// writes a run journal (runJournal.h) and adds one outcome per entry to the process's
// report rows (runReport.h); neither adds a line to the console's transcript.
[[nodiscard]] int runBulk(const Run& run);

// Asks every run, the one in progress and any later one, to hand out no further entry:
// the jobs in flight finish and get their verdicts, and each entry not started yet gets
// the line "Not started, the run is stopping: <address>" and counts neither as passed
// nor failed (so the run does not return 0). For a front end that is about to end; any
// thread.
void setStopDispatching(bool on);
[[nodiscard]] bool stopDispatching();

// The jobs handed out and not yet returned, over every run in progress; any thread.
[[nodiscard]] std::size_t jobsInFlight();

// The most workers a run may be given. Each one is a PDU worked on at once: its SSH,
// FTPS, SNMP and web sessions and its stoppable child processes. A job is nearly all
// waiting for its PDU (an upgrade's 80 s take about 65 ms of CPU), so what bounds the
// count is what each worker holds here: about 1 MiB and up to ten descriptors
// (openFileLimit.h).
inline constexpr int kMostWorkers = 256;

// The most workers a run of the operation uses at once (fewer when it has fewer entries):
// the settings' count, else the driver's own (`Driver::workers`); the workbook push keeps
// its one worker.
[[nodiscard]] int workerCount(Operation operation, const RunSettings& settings);

// One simulated result of the demo's stand-in (RunSettings::simulation): prints the
// counter, counts on and gives 0 or -1, the turn carried on across runs for the life of
// the process.
[[nodiscard]] int simulatedStatus();

} // namespace ostrel::bulk
