// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/worker.h"

#include "ostrel/common/appLog.h"
#include "ostrel/common/atomicFile.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel::worker {
namespace {

using namespace std::chrono_literals;

// The child's side of the two pipes, at fixed numbers.
constexpr int kChildJobFd = 3;
constexpr int kChildResultFd = 4;
// Parent-side descriptors are moved at least this high before the spawn, so that the
// child's dup2 onto 3 and 4 never meets a descriptor that already has that number.
constexpr int kHighFd = 10;
// How often the parent looks at a running child whose end it cannot wait for.
std::atomic<timing::Duration::rep> g_pollTick{timing::Duration(20ms).count()};
// One poll() at most, so that its milliseconds fit an int.
constexpr timing::Duration kLongestPoll = 1h;
// Fields the spawner adds to every job; a tool never sees them.
constexpr std::string_view kContextPrefix = "worker.";
constexpr const char* kScaleField = "worker.timeScale";
constexpr const char* kDebugField = "worker.debug";
constexpr const char* kLbtDebugField = "worker.lbtDebug";
constexpr const char* kParentField = "worker.parent";

std::mutex g_executableLock;
std::filesystem::path g_executable = "/proc/self/exe";

// A file descriptor closed when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    [[nodiscard]] int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe
{
    Fd read;
    Fd write;
};

// A pipe whose ends are close-on-exec and numbered kHighFd or above.
std::optional<Pipe> makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    Fd low0(ends[0]);
    Fd low1(ends[1]);
    Pipe p{Fd(::fcntl(ends[0], F_DUPFD_CLOEXEC, kHighFd)),
           Fd(::fcntl(ends[1], F_DUPFD_CLOEXEC, kHighFd))};
    if (p.read.get() < 0 || p.write.get() < 0)
        return std::nullopt;
    return p;
}

void wipe(std::string& text)
{
    if (!text.empty())
        ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// Reads what is there now; false at the end of the pipe or on an error.
bool readAvailable(int fd, std::string& into)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    into.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

std::string scaleText(double scale)
{
    std::array<char, 64> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), scale);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("1");
}

std::string jobWire(const Job& job)
{
    std::vector<std::string> fields{job.operation};
    auto add = [&fields](std::string key, std::string value) {
        fields.push_back(std::move(key));
        fields.push_back(std::move(value));
    };
    for (const auto& [key, value] : job.fields)
        if (!key.starts_with(kContextPrefix))
            add(key, value);
    add(kScaleField, scaleText(timing::scale()));
    add(kDebugField, utils::getDebugEnable() ? "1" : "0");
    add(kLbtDebugField, lbt::getDebugEnable() ? "1" : "0");
    add(kParentField, std::to_string(::getpid()));
    std::string wire = encodeFields(fields);
    for (std::string& field : fields)
        wipe(field);
    return wire;
}

// The whole job goes into the pipe before the child exists: nothing can block on it and
// no write can meet a closed reader.
bool fillJobPipe(Pipe& pipe, std::string wire)
{
    if (wire.size() > 65536)
        ::fcntl(pipe.write.get(), F_SETPIPE_SZ, static_cast<int>(wire.size()));
    const bool ok = ::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK) == 0 &&
                    utils::writeAll(pipe.write.get(), wire);
    wipe(wire);
    pipe.write.reset();
    return ok;
}

// Starts the child in a process group of its own; -1 on failure.
pid_t spawnChild(const std::filesystem::path& program, const Pipe& job, const Pipe& result,
                 const Pipe& console)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, console.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, job.read.get(), kChildJobFd);
    posix_spawn_file_actions_adddup2(&actions, result.write.get(), kChildResultFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildResultFd + 1);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    const std::string path = program.string();
    std::string marker = kWorkerMarker;
    std::string jobFd = std::to_string(kChildJobFd);
    std::string resultFd = std::to_string(kChildResultFd);
    std::array<char*, 5> argv{const_cast<char*>(path.c_str()), marker.data(), jobFd.data(),
                              resultFd.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Hands every complete line of the child's output to the console; `all` also the rest.
void forwardLines(std::string& pending, bool all)
{
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        utils::myPrint(line);
    }
    pending.erase(0, start);
    if (all && !pending.empty())
        utils::myPrint(std::exchange(pending, std::string()));
}

// A descriptor that becomes readable when the child ends (close-on-exec), so that the end
// is seen as it happens; -1 where the kernel has none (before Linux 5.3), and the parent
// then looks at the child every tick.
Fd openEndNotice(pid_t pid)
{
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    return Fd();
#endif
}

// One running child and what it has sent so far.
class Child
{
public:
    Child(pid_t pid, Pipe& console, Pipe& result)
        : m_pid(pid), m_console(std::move(console.read)), m_result(std::move(result.read)),
          m_end(openEndNotice(pid))
    {}
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Pumps the pipes until the child ends (true) or the deadline passes (false).
    bool waitUntil(timing::Clock::time_point deadline)
    {
        while (!hasEnded()) {
            const auto left = deadline - timing::Clock::now();
            if (left <= timing::Duration::zero())
                return false;
            pump(m_end.get() >= 0 ? left : std::min(left, timing::Duration(g_pollTick.load())));
        }
        drain();
        return true;
    }

    // Kills the group (anything the child left behind too) and reaps the child.
    // Returns the exit status.
    int stop()
    {
        if (m_pid <= 0)
            return m_status;
        ::kill(-m_pid, SIGKILL);
        int raw = 0;
        while (::waitpid(m_pid, &raw, 0) < 0 && errno == EINTR) {
        }
        m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        m_pid = -1;
        forwardLines(m_lines, true);
        return m_status;
    }

    [[nodiscard]] const std::string& resultText() const { return m_resultText; }

private:
    // Ended, not yet reaped: the group id cannot be reused while the child is a zombie.
    [[nodiscard]] bool hasEnded() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == m_pid;
    }

    // Waits at most `limit` for output or the child's end (descriptors already closed,
    // -1, are passed over by poll).
    void pump(timing::Duration limit)
    {
        std::array<pollfd, 3> fds{pollfd{m_console.get(), POLLIN, 0},
                                  pollfd{m_result.get(), POLLIN, 0},
                                  pollfd{m_end.get(), POLLIN, 0}};
        const auto millis = std::chrono::ceil<std::chrono::milliseconds>(
                                std::min<timing::Duration>(limit, kLongestPoll))
                                .count();
        if (::poll(fds.data(), fds.size(), static_cast<int>(millis)) <= 0)
            return;
        if (fds[0].revents != 0 && !readAvailable(m_console.get(), m_lines))
            m_console.reset();
        if (fds[1].revents != 0 && !readAvailable(m_result.get(), m_resultText))
            m_result.reset();
        forwardLines(m_lines, false);
    }

    // After the end: whatever is still in the pipes. Their writers are gone, so this
    // stops at the end of each; the size cap guards against a writer left behind.
    void drain()
    {
        constexpr std::size_t kCap = std::size_t{1} << 24;
        for (auto [fd, into] : {std::pair{&m_console, &m_lines}, {&m_result, &m_resultText}}) {
            if (fd->get() < 0)
                continue;
            ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
            std::array<char, 4096> buffer{};
            ssize_t n = 0;
            while (into->size() < kCap && (n = ::read(fd->get(), buffer.data(), buffer.size())) > 0)
                into->append(buffer.data(), static_cast<std::size_t>(n));
            fd->reset();
        }
        forwardLines(m_lines, true);
    }

    pid_t m_pid;
    Fd m_console;
    Fd m_result;
    Fd m_end;
    std::string m_lines;
    std::string m_resultText;
    int m_status = -1;
};

std::optional<WorkerResult> decodeResult(const std::string& wire)
{
    const auto fields = decodeFields(wire);
    if (!fields || (fields->size() != 2 && fields->size() != 4))
        return std::nullopt;
    int status = 0;
    const std::string& text = (*fields)[0];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return WorkerResult{status, (*fields)[1]};
}

// The child's failure cause follows its result as two more fields: class name, message.
std::vector<std::string> resultFields(const WorkerResult& result)
{
    std::vector<std::string> fields{std::to_string(result.status), result.value};
    if (const auto cause = record::lastCause()) {
        fields.emplace_back(record::failureClassName(cause->kind));
        fields.push_back(cause->message);
    }
    return fields;
}

// Takes over the cause the child sent with its result, so that the parent's job can note it.
void adoptCause(const std::string& wire)
{
    const auto fields = decodeFields(wire);
    if (!fields || fields->size() != 4)
        return;
    if (const auto kind = record::failureClassFromName((*fields)[2]))
        record::setCause(*kind, (*fields)[3]);
}

// ---- the child's side ----

std::optional<int> fdArgument(const char* text)
{
    int fd = -1;
    const std::string_view view(text);
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), fd);
    if (ec != std::errc() || end != view.data() + view.size() || fd < 0)
        return std::nullopt;
    return fd;
}

std::optional<std::string> readWhole(int fd)
{
    std::string text;
    for (;;) {
        std::array<char, 4096> buffer{};
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wipe(text);
            return std::nullopt;
        }
        if (n == 0)
            return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::optional<Job> parseJob(std::string wire)
{
    auto fields = decodeFields(wire);
    wipe(wire);
    if (!fields || fields->size() % 2 != 1)
        return std::nullopt;
    Job job{(*fields)[0], {}};
    for (std::size_t i = 1; i + 1 < fields->size(); i += 2)
        job.fields[(*fields)[i]] = (*fields)[i + 1];
    for (std::string& field : *fields)
        wipe(field);
    return job;
}

// Applies the parent's settings; false when the parent has already gone.
bool applyContext(Job& job)
{
    if (auto scale = timing::parseScale(takeField(job, kScaleField)))
        timing::setScale(*scale);
    utils::debugEnable(takeField(job, kDebugField) == "1");
    lbt::debugEnable(takeField(job, kLbtDebugField) == "1");
    const std::string parent = takeField(job, kParentField);
    // A worker never outlives the parent that asked for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return parent.empty() || parent == std::to_string(::getppid());
}

const Tool* findTool(std::span<const std::span<const Tool>> tables, const std::string& name)
{
    for (const auto& table : tables)
        for (const Tool& tool : table)
            if (name == tool.name)
                return &tool;
    return nullptr;
}

std::optional<WorkerResult> runTool(const Tool& tool, const Job& job)
{
    try {
        return tool.run(job);
    } catch (const std::exception& e) {
        utils::myPrint("worker " + job.operation + " EXCEPTION\n" + exceptionTrace(e));
    } catch (...) {
        utils::myPrint("worker " + job.operation + " EXCEPTION\nunknown error");
    }
    return std::nullopt;
}

void wipeJob(Job& job)
{
    for (auto& [key, value] : job.fields)
        wipe(value);
}

} // namespace

std::string encodeFields(const std::vector<std::string>& fields)
{
    std::string wire;
    for (const std::string& field : fields)
        wire += std::to_string(field.size()) + ':' + field + ',';
    return wire;
}

std::optional<std::vector<std::string>> decodeFields(std::string_view wire)
{
    std::vector<std::string> fields;
    while (!wire.empty()) {
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(wire.data(), wire.data() + wire.size(), size);
        const auto digits = static_cast<std::size_t>(end - wire.data());
        if (ec != std::errc() || digits == 0 || digits >= wire.size() || *end != ':' ||
            wire.size() - digits - 1 < size + 1 || wire[digits + 1 + size] != ',')
            return std::nullopt;
        fields.emplace_back(wire.substr(digits + 1, size));
        wire.remove_prefix(digits + size + 2);
    }
    return fields;
}

void setWorkerExecutable(std::filesystem::path program)
{
    std::lock_guard lock(g_executableLock);
    g_executable = std::move(program);
}

std::filesystem::path workerExecutable()
{
    std::lock_guard lock(g_executableLock);
    return g_executable;
}

void setFallbackPollTick(timing::Duration tick)
{
    g_pollTick = tick.count();
}

Outcome runWorker(const Job& job, timing::Duration limit)
{
    record::clearCause();
    auto jobPipe = makePipe();
    auto resultPipe = makePipe();
    auto consolePipe = makePipe();
    if (!jobPipe || !resultPipe || !consolePipe || !fillJobPipe(*jobPipe, jobWire(job)))
        return {};
    const auto deadline = timing::deadlineIn(limit);
    const pid_t pid = spawnChild(workerExecutable(), *jobPipe, *resultPipe, *consolePipe);
    jobPipe->read.reset();
    resultPipe->write.reset();
    consolePipe->write.reset();
    if (pid < 0)
        return {};
    Child child(pid, *consolePipe, *resultPipe);
    const bool ended = child.waitUntil(deadline);
    Outcome outcome;
    outcome.exitStatus = child.stop();
    if (!ended) {
        outcome.ending = Ending::Overran;
        record::setCause(
            record::FailureClass::TimedOut,
            job.operation + ": no answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                " s");
        return outcome; // what it may have written is never looked at
    }
    if (auto result = decodeResult(child.resultText()); result && outcome.exitStatus == 0) {
        outcome.ending = Ending::Finished;
        outcome.result = std::move(*result);
        adoptCause(child.resultText());
    }
    return outcome;
}

std::string takeField(Job& job, const char* key)
{
    auto node = job.fields.extract(key);
    return node ? std::move(node.mapped()) : std::string();
}

bool isWorkerStart(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kWorkerMarker) == 0;
}

int workerMain(int argc, char** argv, std::span<const std::span<const Tool>> tables,
               WorkerPrepare prepare)
{
    // The job brings the operator's password: no other process of this user may read
    // this one's memory (/proc/PID/mem, ptrace) or a core of it.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Every line reaches the parent as it is printed, even if this process is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 4)
        return 1;
    // The libraries' warnings of this process belong in the operator's log too.
    initLog();
    const auto jobFd = fdArgument(argv[2]);
    const auto resultFd = fdArgument(argv[3]);
    if (!jobFd || !resultFd)
        return 1;
    auto wire = readWhole(*jobFd);
    ::close(*jobFd);
    auto job = wire ? parseJob(std::move(*wire)) : std::nullopt;
    if (!job)
        return 1;
    const Tool* tool = findTool(tables, job->operation);
    if (!applyContext(*job) || (prepare && !prepare(*job)) || tool == nullptr) {
        if (tool == nullptr)
            utils::myPrint("worker: unknown operation " + job->operation);
        wipeJob(*job);
        return 1;
    }
    auto result = runTool(*tool, *job);
    wipeJob(*job);
    if (!result)
        return 1;
    const bool sent = utils::writeAll(*resultFd, encodeFields(resultFields(*result)));
    ::close(*resultFd);
    std::fflush(stdout);
    return sent ? 0 : 1;
}

} // namespace ostrel::worker
