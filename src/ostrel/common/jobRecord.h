// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// What one device job tells about itself while it runs, for the run journal and the run
// report: the events as they happen (each step done), the cause of a failure as one of a
// few classes, the first error line, the firmware of every chain member before and after,
// and whether the job's restore completed.
//
// The bulk runner makes one JobRecord per entry and installs it on the worker thread for
// the job's duration (ScopedJob). The job, and every layer under it, reports through the
// free functions below; they do nothing on a thread without a record (a job run outside a
// bulk run, a child worker process), so no caller needs to know whether it is recorded.
// A record belongs to its worker thread while installed; the runner reads it afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::record {

using Event = nlohmann::ordered_json;

// Why a job failed. The first cause noted wins, since later failures usually follow from
// it (a refused login is followed by a failed restore); Interrupted wins over all, since
// the operator's stop is why the job did not go on.
enum class FailureClass {
    Unreachable,       // no connection: refused, no route, name not found
    LoginRefused,      // the PDU refused the credentials (SSH, FTPS or web)
    KeyChanged,        // the SSH host key or the TLS certificate differs from the trusted one
    TimedOut,          // the PDU stopped answering within a time limit
    RefusedByPdu,      // the PDU answered a command with an error (an ERROR line, an HTTP error)
    ImageRejected,     // the firmware image is missing or the PDU would not take it
    VersionNotReached, // the installation ran but a member reports another release
    RestoreFailed,     // the job's work was done but putting the PDU back failed
    Interrupted,       // stopped by the operator's interrupt at a safe point
    InvalidWorkbook,   // the PDU's column of the workbook holds values the push cannot apply
    Other,
};

// The class's name in the journal and the report: "unreachable", "login_refused",
// "key_changed", "timed_out", "refused_by_pdu", "image_rejected", "version_not_reached",
// "restore_failed", "interrupted", "invalid_workbook", "other".
[[nodiscard]] const char* failureClassName(FailureClass kind);
[[nodiscard]] std::optional<FailureClass> failureClassFromName(std::string_view name);

struct Failure
{
    FailureClass kind;
    std::string message;
};

class JobRecord
{
public:
    // Gets every event, already holding "event" and "address", from the job's thread.
    using Sink = std::function<void(const Event&)>;
    // Gets what the job found of one setting before it changed it (found()), from the
    // job's thread. Never the journal's sink: the values may hold communities.
    using FoundSink = std::function<void(std::string_view key, const Event& value)>;

    JobRecord(std::string address, Sink sink, FoundSink foundSink = {});

    // Sends {"event": name, "address": ..., fields...} to the sink.
    void event(std::string_view name, const Event& fields);
    void noteFailure(FailureClass kind, const std::string& message);
    void noteErrorLine(const std::string& line);
    void setVersionsBefore(std::vector<std::string> versions);
    void setVersionsAfter(std::vector<std::string> versions);
    // The job's restore; completed only when no restore step before it failed. A restore
    // that failed may name what it left switched on (`left`, for the operator), kept once.
    void setRestored(bool completed, std::string_view left = {});
    // One of several restores a job makes (a workbook section putting its temporary SNMP
    // entry back): a failure makes the job's restore a failure, whatever follows; a
    // success counts as the restore until the job notes another.
    void setRestoreStep(bool completed, std::string_view left = {});
    // What the job found of `key` (see record::found).
    [[nodiscard]] Event found(std::string_view key, Event value);

    [[nodiscard]] const std::string& address() const { return m_address; }
    [[nodiscard]] const std::optional<Failure>& failure() const { return m_failure; }
    [[nodiscard]] const std::string& firstErrorLine() const { return m_firstError; }
    [[nodiscard]] const std::vector<std::string>& versionsBefore() const { return m_before; }
    [[nodiscard]] const std::vector<std::string>& versionsAfter() const { return m_after; }
    // Unset when the job switched nothing that needs putting back.
    [[nodiscard]] std::optional<bool> restored() const { return m_restored; }
    // What the failed restores left switched on, in the order they failed.
    [[nodiscard]] const std::vector<std::string>& left() const { return m_left; }

private:
    std::string m_address;
    Sink m_sink;
    std::optional<Failure> m_failure;
    std::string m_firstError;
    std::vector<std::string> m_before;
    std::vector<std::string> m_after;
    std::optional<bool> m_restored;
    bool m_restoreStepFailed = false;
    std::vector<std::string> m_left;
    FoundSink m_foundSink;
    std::vector<std::string> m_foundKeys; // the keys found() has given out
};

// Installs the record as the calling thread's for its lifetime; the one before is back
// afterwards.
class ScopedJob
{
public:
    explicit ScopedJob(JobRecord& record);
    ~ScopedJob();
    ScopedJob(const ScopedJob&) = delete;
    ScopedJob& operator=(const ScopedJob&) = delete;

private:
    JobRecord* m_previous;
};

// The calling thread's record, or null.
[[nodiscard]] JobRecord* current();

// The calling thread's record's methods; nothing without one.
void event(std::string_view name, const Event& fields = Event::object());
// A step the job completed: {"event": "step", "step": name, fields...}.
void step(std::string_view name, const Event& fields = Event::object());
void noteFailure(FailureClass kind, const std::string& message);
void noteErrorLine(const std::string& line);
void versionsBefore(std::vector<std::string> versions);
void versionsAfter(std::vector<std::string> versions);
// The job's restore, as JobRecord::setRestored, with the journal's "restore" step (and
// its "left" list when something was left).
void restored(bool completed, std::string_view left = {});
// One of several restores, as JobRecord::setRestoreStep; no journal line.
void restoreStep(bool completed, std::string_view left = {});

// What the job found of one setting (key "snmpSettings", "snmpUser", "outletControl")
// just before it changes it for its own use; returns the value to put back: `value`, or,
// in a run that continues an interrupted one, what that run's job found (for the first
// call of the job for the key; later calls take `value`, as the PDU has it from this
// job). The value returned goes to the record's found sink, which the bulk runner keeps
// in an owner-only file beside the journal until the job's restore completes, so that a
// killed run can still be put back. Without a record, `value` as it is.
[[nodiscard]] Event found(std::string_view key, Event value);

// What a resumed run knows of a PDU from the journal of the run it continues: whether the
// web API was on before the interrupted job switched it on. Process-wide; the jobs read
// it once they have saved the PDU's state, so that they put back the state found by the
// first run instead of the one the interrupted job left. Any thread.
void setFoundRestApi(const std::string& address, bool enabled);
[[nodiscard]] std::optional<bool> foundRestApi(const std::string& address);
// The same for the settings of found(): an object of key and value, as the interrupted
// run's found-state file holds it.
void setResumedFound(const std::string& address, Event found);
[[nodiscard]] std::optional<Event> resumedFound(const std::string& address);
void forgetResumedFound(const std::string& address);
void clearFoundStates();

// The second interrupt's request: every job in progress stops at its next safe point
// (never between an upload and the confirmation of its installation command, never from
// a reformat to the end of the installation that completes it) and then runs its restore
// with a short deadline. Any thread.
void requestSafeStop(bool on);
[[nodiscard]] bool safeStopRequested();
// At a safe point: when a stop is requested, notes the failure as interrupted (with a
// message naming `before`, what the job would do next), logs it for the device and
// returns true; the job then goes straight to its restore.
[[nodiscard]] bool stopHere(const std::string& device, std::string_view before);

} // namespace ostrel::record
