// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/bulkRunner.h"

#include "ostrel/bulk/channel.h"
#include "ostrel/bulk/foundStates.h"
#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/bulk/runJournal.h"
#include "ostrel/bulk/runLimits.h"
#include "ostrel/bulk/runProgress.h"
#include "ostrel/bulk/runRecap.h"
#include "ostrel/bulk/runReport.h"
#include "ostrel/bulk/runWatch.h"
#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/fileAccess.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace ostrel::bulk {

namespace {

// The four drivers side by side: they differ only in these columns.
const Driver kUpgrade{
    .name = "upgrade",
    .firstDispatch = "Upgrading PDU {1:<15}",
    .refill = "Upgrading  PDU {1:<15}",
    .failed = "Upgrade of PDU {1:<15} : Failed",
    .passed = "Upgrade of PDU {1:<15} : Passed",
    .count = "Number of PDUs to Upgrade {0}",
    .workerStop = "Stopping Thread",
    .workerStart = "Starting upgrade {0}",
    .workerStatus = "Upgrade Status for IP {0} = {1}",
    .escapedError = EscapedError::ThreadLineAndTrace,
    .workers = MAX_THREADS_USEAGE,
    .keepsPassed = true,
    .honoursSimulation = true,
};
// In the dispatch, passed and failed texts {0} is the run's file and {1} the address; in the count
// and worker texts {0} is the number of devices or the address. A text may leave out an argument
// it is given, as refill does with {0}, because fmt ignores unused ones. The width of 15 fits the
// longest dotted IPv4 address.
const Driver kPutConf{
    .name = "putconf",
    .firstDispatch = "PutConf {0} to PDU {1:<15}",
    .refill = "PutConf PDU {1:<15}",
    .failed = "PutConf of PDU {1:<15} : Failed",
    .passed = "PutConf of PDU {1:<15} : Passed",
    .count = "Number of PDUs to PutConf {0}",
    .workerStop = "Stopping PutConf Thread",
    .workerStart = "Starting PutConf {0}",
    .workerStatus = "PutConf Status for IP {0} = {1}",
    .escapedError = EscapedError::DebugLine,
    .workers = MAX_THREADS_USEAGE,
    .keepsPassed = true,
    .honoursSimulation = false,
};
// With keepsPassed off, runBulk leaves a caller's passedList untouched for this operation.
const Driver kNameCfg{
    .name = "namecfg",
    .firstDispatch = "NameCfg {0} to PDU {1:<15}",
    .refill = "NameCfg PDU {1:<15}",
    .failed = "NameCfg of PDU {1:<15} : Failed",
    .passed = "NameCfg of PDU {1:<15} : Passed",
    .count = "Number of PDUs to NameCfg {0}",
    .workerStop = "Stopping NameCfg Thread",
    .workerStart = "Starting NameCfg {0}",
    .workerStatus = "NameCfg Status for IP {0} = {1}",
    .escapedError = EscapedError::ConsoleTrace,
    .workers = MAX_THREADS_USEAGE,
    .keepsPassed = false,
    .honoursSimulation = false,
};
// The single worker is fixed: workerCount returns it without looking at the override.
const Driver kLbtConf{
    .name = "putlbtconf",
    .firstDispatch = "LBTConf {0} to PDU {1:<15}",
    .refill = "LBTConf PDU {1:<15}",
    .failed = "LBTConf of PDU {1:<15} : Failed",
    .passed = "LBTConf of PDU {1:<15} : Passed",
    .count = "Number of PDUs to LBTConf {0}",
    .workerStop = "Stopping LBTConf Thread",
    .workerStart = "Starting LBTConf {0}",
    .workerStatus = "LBTConf Status for IP {0} = {1}",
    .escapedError = EscapedError::DebugLineAndTrace,
    .workers = 1,
    .keepsPassed = true,
    .honoursSimulation = false,
};

// A stop job is a flag of its own, so that no address text can end a worker.
struct JobMessage
{
    std::string ipAddr;
    bool stop = false;
};

// Sent once for each job a worker takes. The thread number is the worker's index in the pool, by
// which runBulk puts it back among the idle ones.
struct ResultMessage
{
    std::size_t thread;
    std::string addr;
    int status;
    JobOutcome outcome;
};

std::atomic<bool> g_stopDispatching{false};
// Jobs handed out whose result runBulk has not yet taken. A worker may therefore have finished a
// job that is still counted here.
std::atomic<std::size_t> g_jobsInFlight{0};
std::mutex g_simulationLock;
// Guarded by g_simulationLock. It is not reset between runs, so a second run continues the
// alternation where the first one ended.
long long g_simulationCounter = 0;

// Tells the operator about an exception in the way the driver asks for. DebugLine leaves the trace
// out of the log; runJob still notes it as the cause of the failure.
void reportEscaped(const Driver& d, std::size_t number, const std::string& field,
                   const std::string& trace)
{
    switch (d.escapedError) {
    case EscapedError::ThreadLineAndTrace:
        utils::logDebug(field, fmt::format("THREAD {} EXCEPTION\n{}", number, trace));
        break;
    case EscapedError::DebugLine:
        utils::logDebug(field, "EXCEPTION");
        break;
    case EscapedError::ConsoleTrace:
        utils::myPrint(trace, true);
        break;
    case EscapedError::DebugLineAndTrace:
        utils::logDebug(field, "EXCEPTION");
        utils::myPrint(trace, true);
        break;
    }
}

int runJob(const Run& run, const Driver& d, std::size_t number, const std::string& field,
           const std::string& ipAddr)
{
    if (d.honoursSimulation && run.settings.simulation)
        return simulatedStatus();
    if (const auto bound = run.settings.job.channels.connectTimeout;
        bound && !reachableWithin(ipAddr, *bound))
        return -1;
    try {
        return run.job(ipAddr);
    } catch (const std::exception& error) {
        reportEscaped(d, number, field, exceptionTrace(error));
        record::noteFailure(record::FailureClass::Other, exceptionTrace(error));
    } catch (...) {
        reportEscaped(d, number, field, "unknown error (not a std::exception)");
        record::noteFailure(record::FailureClass::Other, "unknown error (not a std::exception)");
    }
    return -1;
}

// The report's row and the journal's verdict line of a job that has returned.
JobOutcome outcomeOf(const Driver& d, const record::JobRecord& job, int status, double seconds,
                     const RunJournal* journal, std::string transcript)
{
    JobOutcome row{.address = job.address(),
                   .operation = d.name,
                   .verdict = status >= 0 ? "passed" : "failed",
                   .status = status,
                   .firstError = job.firstErrorLine(),
                   .versionsBefore = job.versionsBefore(),
                   .versionsAfter = job.versionsAfter(),
                   .seconds = seconds,
                   .restored = job.restored(),
                   .left = job.left(),
                   .journal = journal ? journal->path().string() : "",
                   .transcript = std::move(transcript)};
    if (status < 0) {
        const record::Failure cause = job.failure().value_or(record::Failure{
            record::FailureClass::Other,
            row.firstError.empty() ? "status " + std::to_string(status) : row.firstError});
        row.failureClass = record::failureClassName(cause.kind);
        row.failure = cause.message;
    }
    return row;
}

// The journal's verdict line: the report's row without what the line or the run holds.
record::Event verdictEvent(const JobOutcome& row)
{
    record::Event fields = outcomeJson(row);
    for (const char* known : {"address", "operation", "journal"})
        fields.erase(known);
    return fields;
}

// The files of one run: its journal, what its jobs found and the folder of the jobs'
// transcripts; any may be absent. And what the operator is shown of the run.
struct RunFiles
{
    RunJournal* journal = nullptr;
    FoundStates* found = nullptr;
    std::filesystem::path transcripts{};
    RunMonitor* monitor = nullptr;
    RunWatch* watch = nullptr;
};

// The folder of the run's transcripts: the journal's name without ".jsonl", private. Empty
// (after saying why) when it cannot be made.
std::filesystem::path startTranscripts(const RunJournal* journal)
{
    if (!journal)
        return {};
    std::filesystem::path folder = journal->path();
    folder.replace_extension();
    if (mkdir(folder.c_str(), 0700) == 0)
        return folder;
    utils::logError(std::nullopt, "No transcripts are written: cannot make the folder " +
                                      folder.string() + ": " + std::strerror(errno));
    return {};
}

// An address as a file name: what a name may hold of it, the rest as '_'.
std::string transcriptName(const std::string& address)
{
    std::string name = address;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
            c = '_';
    if (name.empty() || name.front() == '.')
        name.insert(name.begin(), '_');
    return name + ".log";
}

// The job's transcript, opened for appending (an address listed twice gets one file); unset
// when the run writes none or the file cannot be opened (said once on the console).
std::optional<ThreadTranscript> openTranscript(const RunFiles& files, const std::string& ipAddr,
                                               std::string& path)
{
    if (files.transcripts.empty())
        return std::nullopt;
    const std::filesystem::path file = files.transcripts / transcriptName(ipAddr);
    utils::OpenedFile opened =
        utils::openForWriting(file, utils::LinkRule::Never, utils::WriteMode::Append, 0600);
    if (!opened.opened()) {
        utils::logError(ipAddr, "No transcript is written: " + opened.error);
        return std::nullopt;
    }
    path = file.string();
    return std::optional<ThreadTranscript>(std::in_place, std::move(opened.fd));
}

// What an interrupted run found on its PDUs goes into this run's file before any job
// starts, so that a kill of this run, even before it reaches a PDU, still knows it.
std::unique_ptr<FoundStates> startFoundStates(const RunJournal* journal, const DeviceList& devices)
{
    if (!journal)
        return nullptr;
    auto found = std::make_unique<FoundStates>(foundStatesPath(journal->path()));
    for (const std::string& address : devices)
        if (const std::optional<record::Event> carried = record::resumedFound(address))
            found->noteAll(address, *carried);
    return found;
}

// Once the job has put its PDU back, what it found is not needed any more, here nor in the
// interrupted run's file.
void dropFoundStates(const std::string& ipAddr, const record::JobRecord& job, FoundStates* found)
{
    if (job.restored() != true)
        return;
    if (found)
        found->forget(ipAddr);
    if (FoundStates* continued = continuedFoundStates())
        continued->forget(ipAddr);
    record::forgetResumedFound(ipAddr);
}

// Runs the job with its record installed on this thread, the journal getting its events.
ResultMessage recordedJob(const Run& run, const Driver& d, std::size_t number,
                          const std::string& field, const std::string& ipAddr, RunFiles files)
{
    const record::JobRecord::Sink sink = [files](const record::Event& event) {
        if (files.journal)
            files.journal->write(event);
        if (files.monitor)
            files.monitor->note(event);
        if (files.watch)
            files.watch->note(event);
    };
    record::JobRecord::FoundSink foundSink;
    if (FoundStates* found = files.found)
        foundSink = [found, &ipAddr](std::string_view key, const record::Event& value) {
            found->note(ipAddr, key, value);
        };
    // Opened before the record is installed: a transcript that cannot be written is no
    // error of the job.
    std::string transcriptPath;
    std::optional<ThreadTranscript> transcript = openTranscript(files, ipAddr, transcriptPath);
    record::JobRecord job(ipAddr, sink, std::move(foundSink));
    const record::ScopedJob installed(job);
    job.event("job-start", {{"thread", number}});
    const auto started = std::chrono::steady_clock::now();
    const int status = runJob(run, d, number, field, ipAddr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    JobOutcome outcome = outcomeOf(d, job, status, took.count(), files.journal, transcriptPath);
    if (transcript)
        transcript->append(
            fmt::format(fmt::runtime(status >= 0 ? d.passed : d.failed), run.file, ipAddr) + "\n");
    transcript.reset();
    job.event("verdict", verdictEvent(outcome));
    dropFoundStates(ipAddr, job, files.found);
    return {number, ipAddr, status, std::move(outcome)};
}

void workerLoop(const Run& run, const Driver& d, std::size_t number, Channel<JobMessage>& jobs,
                Channel<ResultMessage>& results, const RunFiles& files)
{
    const std::string field = fmt::format("THREAD {}", number);
    while (auto job = jobs.receive()) {
        if (job->stop) {
            utils::logDebug(field, d.workerStop);
            return;
        }
        utils::logDebug(field, fmt::format(fmt::runtime(d.workerStart), job->ipAddr));
        ResultMessage result = recordedJob(run, d, number, field, job->ipAddr, files);
        utils::logDebug(field,
                        fmt::format(fmt::runtime(d.workerStatus), job->ipAddr, result.status));
        results.send(std::move(result));
    }
}

void logSummary(const Driver& d, std::size_t devices, int passed, int failed,
                const DeviceList& failedList)
{
    utils::logOutcome("============================");
    utils::logOutcome("Summary");
    utils::logOutcome("============================");
    utils::logOutcome(fmt::format(fmt::runtime(d.count), devices));
    utils::logOutcome(fmt::format("Passed {}", passed));
    utils::logOutcome(fmt::format("Failed {}", failed));
    utils::logOutcome("Failed PDUs:");
    for (const auto& address : failedList)
        utils::logOutcome("\t" + address);
}

// The entries not yet handed out, in list order. An entry whose address a job is working
// on waits until that job has finished; the entries after it go ahead meanwhile.
class Dispatch
{
public:
    // Works on a copy, so the run's own device list stays whole for the totals.
    explicit Dispatch(const DeviceList& devices) : m_waiting(devices.begin(), devices.end()) {}

    // The first waiting entry that may start now, marked as running; unset when none may.
    [[nodiscard]] std::optional<std::string> take()
    {
        // With A, A, B in the list and A running, the second A is passed over and B is taken; the
        // second A stays at the front for a later call.
        auto free = std::find_if(m_waiting.begin(), m_waiting.end(), [this](const auto& address) {
            return !m_running.contains(address);
        });
        if (free == m_waiting.end())
            return std::nullopt;
        // Moved out before the erase, which destroys the string the iterator points to.
        std::string address = std::move(*free);
        m_waiting.erase(free);
        m_running.insert(address);
        return address;
    }
    // Has to be called before the next take, or a second entry with the same address would go on
    // waiting.
    void finished(const std::string& address) { m_running.erase(address); }
    // The entries not handed out, in list order; none waits afterwards.
    [[nodiscard]] std::list<std::string> abandon() { return std::exchange(m_waiting, {}); }
    // Concerns waiting entries only: it can be true while jobs still run, and false while every
    // entry left waits for a running job on the same address.
    [[nodiscard]] bool empty() const { return m_waiting.empty(); }
    [[nodiscard]] std::size_t waiting() const { return m_waiting.size(); }

private:
    // A list, because entries are also removed from the middle when earlier ones must wait.
    std::list<std::string> m_waiting;
    // A set is enough, since take does not start an address that is already in it.
    std::set<std::string> m_running;
};

// The pool of one run: the job channels, the shared result channel and the threads.
// The destructor joins every worker, so the threads never outlive the run.
class WorkerPool
{
public:
    WorkerPool(const Run& run, const Driver& d, std::size_t size, RunFiles files)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_jobs.push_back(std::make_unique<Channel<JobMessage>>());
        for (std::size_t i = 0; i < size; ++i)
            m_threads.emplace_back(workerLoop, std::cref(run), std::cref(d), i,
                                   std::ref(*m_jobs[i]), std::ref(m_results), files);
    }
    ~WorkerPool()
    {
        for (auto& jobs : m_jobs)
            jobs->close();
        for (auto& thread : m_threads)
            thread.join();
        m_results.close();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void send(std::size_t worker, JobMessage job) { m_jobs[worker]->send(std::move(job)); }
    // The stop job comes first because it makes the worker write its stop line; a worker that ends
    // through a closed channel alone logs nothing. No job may be sent to this worker afterwards.
    void stop(std::size_t worker)
    {
        m_jobs[worker]->send({"", true});
        m_jobs[worker]->close();
    }
    // Blocks until a worker delivers. To be called only while at least one job is out, as the
    // result is dereferenced without a test and an idle pool would send none.
    [[nodiscard]] ResultMessage nextResult() { return *m_results.receive(); }

private:
    // One channel for each worker, so the run decides which worker gets the next address.
    std::vector<std::unique_ptr<Channel<JobMessage>>> m_jobs;
    Channel<ResultMessage> m_results;
    std::vector<std::thread> m_threads;
};

} // namespace

// The LbtConf case leaves the switch for the last return, so every path returns a driver. The
// reference is to a constant that lives as long as the program.
const Driver& driver(Operation operation)
{
    switch (operation) {
    case Operation::Upgrade:
        return kUpgrade;
    case Operation::PutConf:
        return kPutConf;
    case Operation::NameCfg:
        return kNameCfg;
    case Operation::LbtConf:
        break;
    }
    return kLbtConf;
}

namespace {

// A missing journal does not stop the run: null is returned, with an error line if create gave a
// reason and silently if it gave none. Everything that writes to the journal tests for null.
std::unique_ptr<RunJournal> startJournal(const Run& run, const Driver& d, std::size_t workers,
                                         const RunLimits& limits)
{
    std::string error;
    std::unique_ptr<RunJournal> journal = RunJournal::create(d.name, error);
    if (!journal) {
        if (!error.empty())
            utils::logError(std::nullopt, "No run journal is written: " + error);
        return nullptr;
    }
    // Records the number of workers and the limits as applied to this run, not merely as asked
    // for.
    journal->write({{"event", "run-start"},
                    {"operation", d.name},
                    {"parameters", run.parameters},
                    {"workers", workers},
                    {"canary", limits.canary},
                    {"maxFail", limits.maxFail},
                    {"addresses", run.devices}});
    return journal;
}

// What the runner keeps of one run's entries while they finish.
struct Tally
{
    // Passed and failed count only jobs that returned. Entries never started have a row in
    // outcomes and no counter.
    int passed = 0;
    int failed = 0;
    // Rows stand in the order in which entries finished or were given up, which need not be the
    // order of the device list.
    std::vector<JobOutcome> outcomes;
};

// `reason`: why the run stops, empty after an interrupt.
void notStarted(const Driver& d, const std::string& address, const std::string& reason,
                RunJournal* journal, Tally& tally)
{
    utils::logOutcome("Not started, the run is stopping: " + address);
    if (journal) {
        record::Event event{{"event", "not-run"}, {"address", address}};
        if (!reason.empty())
            event["reason"] = reason;
        journal->write(event);
    }
    tally.outcomes.push_back({.address = address,
                              .operation = d.name,
                              .verdict = "not_run",
                              .failure = reason,
                              .journal = journal ? journal->path().string() : ""});
}

void endJournal(RunJournal* journal, const Tally& tally, const RunGate& gate,
                std::chrono::duration<double> took)
{
    if (!journal)
        return;
    // Each entry leaves exactly one row, so the rest is what never started: 10 rows with 6 passed
    // and 1 failed leave 3.
    const auto notRun = tally.outcomes.size() - static_cast<std::size_t>(tally.passed) -
                        static_cast<std::size_t>(tally.failed);
    journal->write({{"event", "run-end"},
                    {"passed", tally.passed},
                    {"failed", tally.failed},
                    {"notRun", notRun},
                    {"seconds", took.count()},
                    {"stopped", stopDispatching()},
                    {"limit", gate.stopLine().value_or("")}});
}

// The verdict line of a job that has returned, and its place in the lists and counts.
void countVerdict(const Driver& d, const std::string& file, ResultMessage& result,
                  DeviceList& failedList, DeviceList* passedList, Tally& tally)
{
    const bool ok = result.status >= 0;
    utils::logInfo(fmt::format(fmt::runtime(ok ? d.passed : d.failed), file, result.addr));
    ok ? ++tally.passed : ++tally.failed;
    // The pointer is null for a driver that keeps no passed list.
    if (ok && passedList)
        passedList->push_back(result.addr);
    if (!ok)
        failedList.push_back(result.addr);
    // Comes last because it empties the outcome. The address in result is a separate string, which
    // runBulk still uses after this call.
    tally.outcomes.push_back(std::move(result.outcome));
}

// After the summary: on the console in a concise view, else on standard error, so that the
// standard output of a run without the view stays as it was.
void printRecap(const RunSettings& settings, const std::vector<JobOutcome>& rows,
                const std::set<std::string>& alreadyCurrent, const RunJournal* journal)
{
    const RecapInput input{.rows = rows,
                           .alreadyCurrent = alreadyCurrent,
                           .journal = journal ? journal->path().string() : "",
                           .resumeCommand = settings.resumeCommand,
                           .resumeNote = settings.resumeNote};
    for (const std::string& line : recapLines(input))
        settings.concise ? writeConcise(line) : writeStandardError(line + "\n");
}

// The rows carry what the recap counts as already current to whoever takes them.
void markAlreadyCurrent(std::vector<JobOutcome>& rows, const std::set<std::string>& current)
{
    for (JobOutcome& row : rows)
        row.alreadyCurrent = row.verdict == "passed" && current.contains(row.address);
}

// The front end's watch of the run (when it has one) from its start to its end, with the
// run's monitor for the counts while it lives.
class WatchedRun
{
public:
    WatchedRun(RunWatch* watch, const DeviceList& devices, const RunMonitor& monitor)
        : m_watch(watch)
    {
        if (m_watch)
            m_watch->runStarted(devices, monitor);
    }
    ~WatchedRun()
    {
        if (m_watch)
            m_watch->runEnded();
    }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    void notRun(const std::string& address, const std::string& reason) const
    {
        if (m_watch)
            m_watch->notRun(address, reason);
    }
    [[nodiscard]] RunWatch* watch() const { return m_watch; }

private:
    RunWatch* m_watch;
};

void addNotRun(const Tally& tally, DeviceList& list)
{
    for (const JobOutcome& row : tally.outcomes)
        if (row.verdict == "not_run")
            list.push_back(row.address);
}

} // namespace

int runBulk(const Run& run)
{
    const Driver& d = driver(run.operation);
    DeviceList ownFailed;
    DeviceList ownPassed;
    DeviceList& failedList = run.failedList ? *run.failedList : ownFailed;
    DeviceList* passedList = !d.keepsPassed   ? nullptr
                             : run.passedList ? run.passedList
                                              : &ownPassed;
    const DeviceList& devices = run.devices;
    const std::size_t total = devices.size();
    const std::size_t size = std::min<std::size_t>(
        total, static_cast<std::size_t>(workerCount(run.operation, run.settings)));
    const auto started = std::chrono::steady_clock::now();
    const RunLimits& limits = run.settings.limits;
    if (const auto refusal = sshDebugLogRefusal(SSH_DEBUG_LOG))
        utils::logError(std::nullopt, "The SSH debug log is not written: " + *refusal);
    const std::unique_ptr<RunJournal> journal = startJournal(run, d, size, limits);
    const std::unique_ptr<FoundStates> found = startFoundStates(journal.get(), devices);
    RunGate gate(limits, total);
    Tally tally;
    RunMonitor monitor(total, size);
    const WatchedRun watched(run.settings.watch.get(), devices, monitor);
    {
        const ProgressLine progress(monitor, run.settings.progress && total > 0);
        WorkerPool pool(run, d, size,
                        {journal.get(), found.get(), startTranscripts(journal.get()), &monitor,
                         watched.watch()});
        Dispatch dispatch(devices);
        std::deque<std::size_t> idle;
        std::size_t running = 0;
        const auto handOut = [&](const char* line) {
            if (stopDispatching() || gate.stopLine())
                for (const auto& address : dispatch.abandon()) {
                    notStarted(d, address, gate.notRunReason(), journal.get(), tally);
                    monitor.notRun();
                    watched.notRun(address, gate.notRunReason());
                }
            while (!idle.empty() && running < gate.concurrency(size)) {
                const std::optional<std::string> address = dispatch.take();
                if (!address)
                    break;
                utils::logInfo(fmt::format(fmt::runtime(line), run.file, *address));
                pool.send(idle.front(), {*address});
                idle.pop_front();
                gate.started();
                ++running;
                ++g_jobsInFlight;
            }
            if (dispatch.empty())
                for (; !idle.empty(); idle.pop_front())
                    pool.stop(idle.front());
        };
        for (std::size_t worker = 0; worker < size; ++worker)
            idle.push_back(worker);
        handOut(d.firstDispatch);
        while (running > 0) {
            ResultMessage result = pool.nextResult();
            --running;
            --g_jobsInFlight;
            dispatch.finished(result.addr);
            const bool ok = result.status >= 0;
            countVerdict(d, run.file, result, failedList, passedList, tally);
            idle.push_front(result.thread); // the next address goes to the worker that finished
            if (gate.finished(ok, result.addr, dispatch.waiting()) && !gate.stoppedByFailureLimit())
                utils::logOutcome(*gate.stopLine());
            handOut(d.refill);
        }
    }
    logSummary(d, total, tally.passed, tally.failed, failedList);
    if (run.settings.notRunAsFailed)
        addNotRun(tally, failedList);
    if (gate.stoppedByFailureLimit())
        utils::logOutcome(*gate.stopLine());
    markAlreadyCurrent(tally.outcomes, monitor.alreadyCurrent());
    printRecap(run.settings, tally.outcomes, alreadyCurrentIn(tally.outcomes), journal.get());
    endJournal(journal.get(), tally, gate, std::chrono::steady_clock::now() - started);
    addOutcomes(tally.outcomes);
    return static_cast<std::size_t>(tally.passed) == total ? 0 : 1;
}

// Jobs already running finish normally. The entries still waiting are given up when the next
// result arrives.
void setStopDispatching(bool on)
{
    g_stopDispatching = on;
}

int workerCount(Operation operation, const RunSettings& settings)
{
    const int own = driver(operation).workers;
    // The logical-build (workbook) push works on one PDU at a time, whatever is asked.
    if (operation == Operation::LbtConf)
        return own;
    const int asked = std::clamp(settings.workers, 0, kMostWorkers);
    return asked > 0 ? asked : own;
}

bool stopDispatching()
{
    return g_stopDispatching;
}

std::size_t jobsInFlight()
{
    return g_jobsInFlight;
}

// The results strictly alternate: the first call prints 0, raises the counter to 1 and returns -1,
// the second prints 1 and returns 0. The lock covers both the line and the count, so each worker's
// status belongs to the number it printed.
int simulatedStatus()
{
    std::lock_guard lock(g_simulationLock);
    utils::myPrint(fmt::format("RANDOM SIMULATION MODE. 50% PASS RATE {}", g_simulationCounter),
                   true);
    ++g_simulationCounter;
    return g_simulationCounter % 2 == 0 ? 0 : -1;
}

} // namespace ostrel::bulk
