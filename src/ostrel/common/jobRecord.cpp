// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/jobRecord.h"

#include "ostrel/common/consoleOutput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace ostrel::record {

namespace {

constexpr std::array<std::pair<FailureClass, const char*>, 11> kClassNames{{
    {FailureClass::Unreachable, "unreachable"},
    {FailureClass::LoginRefused, "login_refused"},
    {FailureClass::KeyChanged, "key_changed"},
    {FailureClass::TimedOut, "timed_out"},
    {FailureClass::RefusedByPdu, "refused_by_pdu"},
    {FailureClass::ImageRejected, "image_rejected"},
    {FailureClass::VersionNotReached, "version_not_reached"},
    {FailureClass::RestoreFailed, "restore_failed"},
    {FailureClass::Interrupted, "interrupted"},
    {FailureClass::InvalidWorkbook, "invalid_workbook"},
    {FailureClass::Other, "other"},
}};

// Not owned: the record must outlive the ScopedJob that set it. A thread started by a job begins
// with null here, so its notes are dropped until it opens a ScopedJob of its own.
thread_local JobRecord* t_current = nullptr;

std::atomic<bool> g_safeStop{false};
std::mutex g_foundLock;
std::map<std::string, bool> g_foundRestApi;
std::map<std::string, Event> g_resumedFound;

} // namespace

const char* failureClassName(FailureClass kind)
{
    for (const auto& [known, name] : kClassNames)
        if (known == kind)
            return name;
    return "other";
}

std::optional<FailureClass> failureClassFromName(std::string_view name)
{
    for (const auto& [kind, known] : kClassNames)
        if (name == known)
            return kind;
    return std::nullopt;
}

JobRecord::JobRecord(std::string address, Sink sink, FoundSink foundSink)
    : m_address(std::move(address)), m_sink(std::move(sink)), m_foundSink(std::move(foundSink))
{}

void JobRecord::event(std::string_view name, const Event& fields)
{
    if (!m_sink)
        return;
    Event line = {{"event", name}, {"address", m_address}};
    // Copied after the two standard fields, so a caller's field named "event" or "address" would
    // replace them.
    for (const auto& [key, value] : fields.items())
        line[key] = value;
    m_sink(line);
}

void JobRecord::noteFailure(FailureClass kind, const std::string& message)
{
    // The first failure is kept, as later ones often follow from it, but an interrupt replaces any
    // other class. TimedOut, then RestoreFailed, leaves TimedOut; a following Interrupted takes
    // its place, and nothing after that changes it.
    if (m_failure &&
        !(kind == FailureClass::Interrupted && m_failure->kind != FailureClass::Interrupted))
        return;
    m_failure = Failure{kind, message};
}

void JobRecord::noteErrorLine(const std::string& line)
{
    if (m_firstError.empty())
        m_firstError = line;
}

void JobRecord::setVersionsBefore(std::vector<std::string> versions)
{
    m_before = std::move(versions);
}

void JobRecord::setVersionsAfter(std::vector<std::string> versions)
{
    m_after = std::move(versions);
}

void JobRecord::setRestored(bool completed, std::string_view left)
{
    m_restored = completed && !m_restoreStepFailed;
    if (!completed && !left.empty() &&
        std::find(m_left.begin(), m_left.end(), left) == m_left.end())
        m_left.emplace_back(left);
}

void JobRecord::setRestoreStep(bool completed, std::string_view left)
{
    m_restoreStepFailed = m_restoreStepFailed || !completed;
    setRestored(completed, left);
}

Event JobRecord::found(std::string_view key, Event value)
{
    const std::string name(key);
    if (std::find(m_foundKeys.begin(), m_foundKeys.end(), name) == m_foundKeys.end()) {
        m_foundKeys.push_back(name);
        if (const std::optional<Event> earlier = resumedFound(m_address);
            earlier && earlier->contains(name))
            value = (*earlier)[name];
    }
    if (m_foundSink)
        m_foundSink(key, value);
    return value;
}

ScopedJob::ScopedJob(JobRecord& record) : m_previous(t_current)
{
    // Jobs may nest on one thread: the inner record receives the notes until its ScopedJob ends
    // and the destructor puts the outer one back.
    t_current = &record;
}

ScopedJob::~ScopedJob()
{
    t_current = m_previous;
}

JobRecord* current()
{
    return t_current;
}

void event(std::string_view name, const Event& fields)
{
    if (t_current)
        t_current->event(name, fields);
}

void step(std::string_view name, const Event& fields)
{
    if (!t_current)
        return;
    // The step's name becomes a field, since the event itself is always called "step";
    // JobRecord::event then adds the address.
    Event line = {{"step", name}};
    for (const auto& [key, value] : fields.items())
        line[key] = value;
    t_current->event("step", line);
}

void noteFailure(FailureClass kind, const std::string& message)
{
    if (t_current)
        t_current->noteFailure(kind, message);
}

void noteErrorLine(const std::string& line)
{
    if (t_current)
        t_current->noteErrorLine(line);
}

void versionsBefore(std::vector<std::string> versions)
{
    if (t_current)
        t_current->setVersionsBefore(std::move(versions));
}

void versionsAfter(std::vector<std::string> versions)
{
    if (t_current)
        t_current->setVersionsAfter(std::move(versions));
}

void restored(bool completed, std::string_view left)
{
    if (!t_current)
        return;
    t_current->setRestored(completed, left);
    Event fields = {{"step", "restore"}, {"completed", *t_current->restored()}};
    if (!t_current->left().empty())
        fields["left"] = t_current->left();
    t_current->event("step", fields);
}

void restoreStep(bool completed, std::string_view left)
{
    if (t_current)
        t_current->setRestoreStep(completed, left);
}

Event found(std::string_view key, Event value)
{
    return t_current ? t_current->found(key, std::move(value)) : value;
}

void setFoundRestApi(const std::string& address, bool enabled)
{
    std::lock_guard lock(g_foundLock);
    g_foundRestApi[address] = enabled;
}

std::optional<bool> foundRestApi(const std::string& address)
{
    std::lock_guard lock(g_foundLock);
    const auto found = g_foundRestApi.find(address);
    // An address with no entry gives nullopt, which keeps "not noted" apart from "found disabled";
    // operator[] would insert false and blur the two.
    if (found == g_foundRestApi.end())
        return std::nullopt;
    return found->second;
}

void setResumedFound(const std::string& address, Event found)
{
    std::lock_guard lock(g_foundLock);
    g_resumedFound[address] = std::move(found);
}

std::optional<Event> resumedFound(const std::string& address)
{
    std::lock_guard lock(g_foundLock);
    const auto found = g_resumedFound.find(address);
    if (found == g_resumedFound.end())
        return std::nullopt;
    return found->second;
}

void forgetResumedFound(const std::string& address)
{
    std::lock_guard lock(g_foundLock);
    g_resumedFound.erase(address);
}

void clearFoundStates()
{
    std::lock_guard lock(g_foundLock);
    g_foundRestApi.clear();
    g_resumedFound.clear();
}

void requestSafeStop(bool on)
{
    // One flag for the whole process, atomic because workers read it while another thread may set
    // it. It stays set until this is called with false.
    g_safeStop = on;
}

bool safeStopRequested()
{
    return g_safeStop;
}

bool stopHere(const std::string& device, std::string_view before)
{
    // The flag is only looked at here, so a step already running is not cut short; a job has to
    // call this before each step it may skip and end when it returns true.
    if (!safeStopRequested())
        return false;
    const std::string message = "Stopped by the operator's interrupt before " + std::string(before);
    // logError also offers the message as the record's first error line; noteFailure then sets the
    // class, even over an earlier failure.
    utils::logError(device, message);
    noteFailure(FailureClass::Interrupted, message);
    return true;
}

} // namespace ostrel::record
