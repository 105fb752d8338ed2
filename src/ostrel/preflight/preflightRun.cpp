// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/preflight/preflightRun.h"

#include "ostrel/bulk/runReport.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/statuses.h"
#include "ostrel/preflight/preflightPlan.h"
#include "ostrel/preflight/preflightProbe.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/pendingReformat.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ostrel::preflight {

namespace {

// Looks at the PDUs of a list in parallel, plans the requested operation for each and reports what
// it would do. runPreflight makes the trust store read-only first, then probeAll fills one Entry
// per device on worker threads. The console table, the detail lines and the report rows are
// written afterwards on the calling thread, from the finished entries. The small text helpers turn
// optional findings into table cells, with a placeholder where a finding is absent.
struct Entry
{
    PduFindings found;
    Plan plan;
    double seconds = 0;
};

LocalFiles workingFolder()
{
    return {.reformatPending =
                [](const std::string& address) {
                    return upgrade::reformatPending(address).value_or(false);
                },
            .imagePresent = upgrade::firmwareImageIsFile};
}

// Restores the trust store's writing however the preflight ends.
class ReadOnlyTrust
{
public:
    ReadOnlyTrust() { trust::setReadOnly(true); }
    ~ReadOnlyTrust() { trust::setReadOnly(false); }
    // A copy would switch writing back on when it is destroyed, while the original still stands
    // for a running preflight.
    ReadOnlyTrust(const ReadOnlyTrust&) = delete;
    ReadOnlyTrust& operator=(const ReadOnlyTrust&) = delete;
};

std::vector<Entry> probeAll(const PreflightRun& run)
{
    const LocalFiles files = workingFolder();
    // Sized before the threads start and never resized: each worker writes to the slot of the
    // index it drew, so the entries need no lock and keep the order of the device list.
    std::vector<Entry> entries(run.devices.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment gives each index to one worker. With two devices the draws are 0,
        // 1, 2, and a worker that draws 2 or more ends.
        for (std::size_t i; (i = next++) < entries.size();) {
            const auto started = std::chrono::steady_clock::now();
            Entry& e = entries[i];
            e.found = probePdu(run.devices[i], run.user, run.password, run.request);
            e.plan = planFor(e.found, run.request, files);
            e.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
    };
    std::vector<std::thread> threads;
    // At least one worker, but no more than there are devices: 0 workers for 3 devices gives 1
    // thread, 20 give 3, and an empty list starts none.
    const std::size_t count = std::min(std::max<std::size_t>(run.workers, 1), entries.size());
    for (std::size_t t = 0; t < count; ++t)
        threads.emplace_back(work);
    // The threads use this function's locals by reference, so they must end before it returns.
    for (auto& thread : threads)
        thread.join();
    return entries;
}

std::string flag(const std::optional<bool>& on)
{
    return !on ? "?" : *on ? "on" : "off";
}

std::string trustWord(const std::optional<trust::PeerStatus>& status)
{
    return status ? trust::peerStatusName(*status) : "-";
}

std::string loginWord(const std::optional<int>& status)
{
    if (!status)
        return "-";
    if (*status == 0)
        return "ok";
    return *status == kStatusRefusedLogin ? "refused" : "failed";
}

std::string channels(const PduFindings& f)
{
    std::string text = f.sshAnswers ? "ssh" : "";
    // Puts a comma before a word unless it is the first: SSH and SNMP give "ssh,snmp", SNMP alone
    // gives "snmp".
    const auto add = [&](const std::string& word) { text += (text.empty() ? "" : ",") + word; };
    if (f.webStatus)
        add(f.webScheme);
    if (f.ftpsBanner)
        add("ftps");
    if (f.snmpReadable)
        add("snmp");
    return text.empty() ? "none" : text;
}

std::string firmwareText(const PduFindings& f)
{
    std::string text;
    for (const auto& release : f.chainFirmware)
        text += (text.empty() ? "" : ";") + release;
    return text.empty() ? "?" : text;
}

std::string planText(const Plan& plan)
{
    // A failed plan, or one without reboots and pauses, shows its text alone. One reboot and 60
    // seconds add ": 1 reboot, 60 s of pauses".
    if (!plan.planned || (plan.reboots == 0 && plan.pauseSeconds == 0))
        return plan.text;
    return fmt::format("{}: {} reboot{}, {} s of pauses", plan.text, plan.reboots,
                       plan.reboots == 1 ? "" : "s", plan.pauseSeconds);
}

void printTable(const std::vector<Entry>& entries)
{
    // Shared by the heading and the rows so that the columns line up. The widths are minimums: a
    // longer value is not cut but pushes the rest of its row to the right.
    const std::string format = "{:<15} {:<20} {:<8} {:<8} {:<8} {:<7} {:<5} {:<5} {:<7} {:<15} {}";
    utils::logInfo(fmt::format(fmt::runtime(format), "PDU", "answers", "login", "host key", "cert",
                               "HTTPS", "REST", "SNMP", "outlets", "firmware", "plan"));
    for (const Entry& e : entries) {
        const PduFindings& f = e.found;
        utils::logInfo(fmt::format(fmt::runtime(format), f.address, channels(f),
                                   loginWord(f.sshLogin), trustWord(f.hostKey),
                                   trustWord(f.certificate), flag(f.https), flag(f.restApi),
                                   flag(f.snmpV12), flag(f.outletControl), firmwareText(f),
                                   (e.plan.planned ? "" : "FAILED: ") + planText(e.plan)));
    }
}

void printDetails(const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        const PduFindings& f = e.found;
        for (const auto& need : f.wouldNeed)
            utils::logInfo(f.address + ": would need to switch on " + need);
        for (const Change& c : f.changes)
            utils::logInfo(fmt::format("{}: {} would change from \"{}\" to \"{}\"", f.address,
                                       c.what, c.from, c.to));
        for (const auto& note : f.notes)
            utils::logInfo(f.address + ": " + note);
    }
}

bulk::JobOutcome outcomeOf(const Entry& e, const char* operation)
{
    bulk::JobOutcome row{.address = e.found.address,
                         .operation = operation,
                         .verdict = e.plan.planned ? "planned" : "failed",
                         .status = e.plan.planned ? 0 : -1,
                         .versionsBefore = e.found.chainFirmware,
                         .seconds = e.seconds,
                         .plan = planText(e.plan)};
    if (!e.plan.planned) {
        row.failureClass = record::failureClassName(e.plan.failureClass);
        row.failure = e.plan.text;
    }
    return row;
}

} // namespace

int runPreflight(const PreflightRun& run)
{
    // Declared before the probes start, so it is destroyed after the last entry is reported, also
    // when an exception leaves the function.
    const ReadOnlyTrust readOnly;
    utils::logInfo(fmt::format("Preflight of {} for {} PDUs: nothing is changed",
                               bulk::driver(run.request.operation).name, run.devices.size()));
    const std::vector<Entry> entries = probeAll(run);
    printTable(entries);
    printDetails(entries);
    std::vector<bulk::JobOutcome> rows;
    std::size_t planned = 0;
    for (const Entry& e : entries) {
        rows.push_back(outcomeOf(e, bulk::driver(run.request.operation).name));
        planned += e.plan.planned ? 1 : 0;
    }
    bulk::addOutcomes(rows);
    utils::logInfo(fmt::format("Planned {}, not planned {}", planned, entries.size() - planned));
    // An empty list counts as fully planned, 0 of 0, and returns 0.
    return planned == entries.size() ? 0 : 1;
}

} // namespace ostrel::preflight
