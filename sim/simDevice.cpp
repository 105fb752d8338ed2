// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "simDevice.h"

#include "faultTable.h"

#include "ostrel/common/timing.h"

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace ostrel::sim {

namespace {

using namespace std::chrono_literals;

// Anything that is not a number, and any negative number, counts as zero, so such a time member
// means no wait. 0.25 gives 250 ms.
timing::Duration secondsOf(const Json& value)
{
    const double seconds = value.is_number() ? value.get<double>() : 0.0;
    return std::chrono::duration_cast<timing::Duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// The reboot member for the reboot that starts now: the first of "nextSeconds", taken out
// of the list, replaces "seconds" for this one reboot.
Json takeRebootTime(Json& state)
{
    if (!state.contains("reboot") || !state["reboot"].is_object())
        return Json::object();
    Json& stored = state["reboot"];
    // Only this copy gets the one-off time; the stored "seconds" stays. With "seconds" 5 and
    // "nextSeconds" [30, 2], three reboots take 30, 2 and then 5 seconds.
    Json reboot = stored;
    if (stored.contains("nextSeconds") && stored["nextSeconds"].is_array() &&
        !stored["nextSeconds"].empty()) {
        reboot["seconds"] = stored["nextSeconds"].front();
        stored["nextSeconds"].erase(stored["nextSeconds"].begin());
    }
    return reboot;
}

// The fault "afterReboot": a merge patch of the state for the moment the address comes
// back, taken out by the reboot that applies it (the patch may set the next one). It makes
// a PDU that changes across a reboot: one that never returns from its next reboot, one
// whose web server answers only errors afterwards, one whose session table other clients
// fill at once.
void applyAfterRebootFault(Json& state)
{
    if (!state.contains("faults") || !state["faults"].is_object() ||
        !state["faults"].contains(faultName::kAfterReboot))
        return;
    const Json patch = state["faults"][faultName::kAfterReboot];
    state["faults"].erase(faultName::kAfterReboot);
    state.merge_patch(patch);
}

// What journalCounts counts a journal line under within its channel: its event or page.
std::string countedAs(const Json& line)
{
    for (const char* member : {"event", "page"}) {
        const auto found = line.find(member);
        if (found != line.end() && found->is_string())
            return found->get<std::string>();
    }
    return "";
}

} // namespace

SimDevice::SimDevice(std::string address, Json state, std::filesystem::path keyDirectory,
                     std::size_t journalEntries)
    : m_address(std::move(address)), m_servingAddress(m_address), m_state(std::move(state)),
      m_journalLimit(std::max<std::size_t>(journalEntries, 1)),
      m_keyDirectory(std::move(keyDirectory))
{
    m_state["address"] = m_address;
    m_state["rebooting"] = false;
    m_state["settling"] = false;
}

SimDevice::~SimDevice()
{
    {
        // Setting the flag under the lock keeps waitUntil from missing it between its check and
        // its sleep. The join must follow, as the thread uses this object's members.
        std::lock_guard lock(m_rebootLock);
        m_stopping = true;
    }
    m_rebootWake.notify_all();
    if (m_rebootThread.joinable())
        m_rebootThread.join();
}

Json SimDevice::snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void SimDevice::record(const std::string& channel, Json entry)
{
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - m_started;
    Json line = {{"channel", channel}, {"time", since.count()}};
    if (entry.is_object())
        line.update(entry);
    else if (!entry.is_null())
        line["event"] = std::move(entry);
    const std::string counted = countedAs(line);
    // A command line the client typed may hold bytes that are not UTF-8: they read as U+FFFD.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(m_lock);
    ++m_recorded;
    ++m_journalCounts[channel][counted];
    m_journal.push_back(std::move(text));
    if (m_journal.size() <= m_journalLimit)
        return;
    m_journal.pop_front();
    if (m_recorded == m_journalLimit + 1)
        std::cerr << "ostrel-pdusim: " << m_address << ": the journal keeps its newest "
                  << m_journalLimit << " entries; older ones are dropped\n";
}

Json SimDevice::journal() const
{
    std::vector<std::string> texts;
    {
        std::lock_guard lock(m_lock);
        texts.assign(m_journal.begin(), m_journal.end());
    }
    Json entries = Json::array();
    for (const std::string& text : texts)
        entries.push_back(Json::parse(text));
    return entries;
}

Json SimDevice::journalCounts() const
{
    std::lock_guard lock(m_lock);
    return {{"recorded", m_recorded},
            {"kept", m_journal.size()},
            {"limit", m_journalLimit},
            {"counts", m_journalCounts}};
}

std::string SimDevice::servingAddress() const
{
    std::lock_guard lock(m_lock);
    return m_servingAddress;
}

bool SimDevice::moveTo(const std::string& to)
{
    std::string from;
    std::vector<std::function<void()>> watchers;
    {
        std::lock_guard lock(m_lock);
        if (to == m_servingAddress)
            return false;
        from = std::exchange(m_servingAddress, to);
        watchers = m_addressWatchers;
    }
    dropConnections();
    for (const auto& watcher : watchers)
        watcher();
    // Journaled once the listeners serve the new address.
    record("device", {{"event", "moved"}, {"from", from}, {"to", to}});
    return true;
}

void SimDevice::onAddressChange(std::function<void()> fn)
{
    std::lock_guard lock(m_lock);
    m_addressWatchers.push_back(std::move(fn));
}

Availability SimDevice::availability() const
{
    std::lock_guard lock(m_lock);
    return m_availability;
}

void SimDevice::onAvailabilityChange(std::function<void(Availability)> fn)
{
    std::lock_guard lock(m_lock);
    m_watchers.push_back(std::move(fn));
}

void SimDevice::setAvailability(Availability availability)
{
    std::vector<std::function<void(Availability)>> watchers;
    {
        std::lock_guard lock(m_lock);
        if (m_availability == availability)
            return;
        m_availability = availability;
        // The callbacks run from a copy after the lock is released, so they may call back into the
        // device, whose mutex is not recursive.
        watchers = m_watchers;
    }
    for (const auto& watcher : watchers)
        watcher(availability);
}

std::optional<Json> SimDevice::beginReboot(const std::string& reason, int sparedSocket)
{
    Json reboot;
    {
        std::lock_guard lock(m_lock);
        if (m_state.value("rebooting", false))
            return std::nullopt; // a PDU that is already restarting ignores a second request
        m_state["rebooting"] = true;
        m_state["settling"] = false;
        reboot = takeRebootTime(m_state);
    }
    record("device", {{"event", "reboot"}, {"reason", reason}});
    const bool hang = reboot.value("mode", std::string("refuse")) == "hang";
    setAvailability(hang ? Availability::Hanging : Availability::Refusing);
    dropConnections(sparedSocket);
    return reboot;
}

void SimDevice::startReboot(const std::string& reason, std::function<void(Json&)> beforeUp,
                            int sparedSocket, double delaySeconds)
{
    if (delaySeconds > 0)
        return scheduleReboot(reason, std::move(beforeUp), delaySeconds);
    const std::optional<Json> reboot = beginReboot(reason, sparedSocket);
    if (!reboot)
        return;
    unsigned generation = 0;
    {
        std::lock_guard lock(m_rebootLock);
        generation = ++m_rebootGeneration;
    }
    m_rebootWake.notify_all(); // ends the settle wait of an earlier reboot
    if (m_rebootThread.joinable())
        m_rebootThread.join();
    m_rebootThread =
        std::thread(&SimDevice::runReboot, this, generation, *reboot, std::move(beforeUp));
}

// A newer reboot, or the destructor, cancels the one still waiting.
void SimDevice::scheduleReboot(const std::string& reason, std::function<void(Json&)> beforeUp,
                               double delaySeconds)
{
    record("device", {{"event", "reboot scheduled"}, {"reason", reason}});
    unsigned generation = 0;
    {
        std::lock_guard lock(m_rebootLock);
        generation = ++m_rebootGeneration;
    }
    m_rebootWake.notify_all();
    if (m_rebootThread.joinable())
        m_rebootThread.join();
    m_rebootThread = std::thread([this, generation, reason, beforeUp = std::move(beforeUp),
                                  delay = secondsOf(Json(delaySeconds))] {
        if (!waitUntil(timing::deadlineIn(delay), generation))
            return;
        if (const std::optional<Json> reboot = beginReboot(reason, -1))
            runReboot(generation, *reboot, beforeUp);
    });
}

bool SimDevice::waitUntil(std::chrono::steady_clock::time_point deadline, unsigned generation)
{
    std::unique_lock lock(m_rebootLock);
    return !m_rebootWake.wait_until(lock, deadline,
                                    [&] { return m_stopping || m_rebootGeneration != generation; });
}

void SimDevice::runReboot(unsigned generation, const Json& reboot,
                          const std::function<void(Json&)>& beforeUp)
{
    if (!waitUntil(timing::deadlineIn(secondsOf(reboot.value("seconds", Json(5)))), generation))
        return;
    // The control interface may clear "neverReturns" to bring the PDU back.
    while (withState([](Json& s) { return s["reboot"].value("neverReturns", false); })) {
        if (!waitUntil(timing::deadlineIn(500ms), generation))
            return;
    }
    const bool settling = withState([&](Json& state) {
        if (beforeUp)
            beforeUp(state);
        applyAfterRebootFault(state);
        state.erase("outletControlInEffect"); // the outlet control setting now applies
        state["rebooting"] = false;
        const bool chained = state["chain"].is_array() && state["chain"].size() > 1;
        state["settling"] = chained && secondsOf(state["reboot"].value("settleSeconds", Json(0))) >
                                           timing::Duration::zero();
        return state["settling"].get<bool>();
    });
    record("device", {{"event", "up"}});
    setAvailability(Availability::Up);
    if (!settling)
        return;
    const Json settle =
        withState([](Json& s) { return s["reboot"].value("settleSeconds", Json(0)); });
    waitUntil(timing::deadlineIn(secondsOf(settle)), generation);
    withState([](Json& state) { state["settling"] = false; });
    record("device", {{"event", "settled"}});
}

SimDevice::ConnectionGuard::ConnectionGuard(SimDevice& device, int fd) : m_device(device), m_fd(fd)
{
    std::lock_guard lock(m_device.m_lock);
    m_device.m_connections.push_back(fd);
}

SimDevice::ConnectionGuard::~ConnectionGuard()
{
    std::lock_guard lock(m_device.m_lock);
    auto& list = m_device.m_connections;
    // Removes by number, so the guard has to go before the descriptor is closed; a new connection
    // could otherwise get the same number and lose its entry.
    list.erase(std::remove(list.begin(), list.end(), m_fd), list.end());
}

namespace {

// Two descriptors of one socket share the inode.
bool sameSocket(int a, int b)
{
    struct stat sa
    {
    }, sb{};
    return b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

void SimDevice::dropConnections(int sparedSocket)
{
    std::lock_guard lock(m_lock);
    // shutdown ends the traffic and wakes a blocked handler; the descriptor stays open for the
    // handler to close. The lock keeps guards from leaving the list meanwhile.
    for (int fd : m_connections)
        if (!sameSocket(fd, sparedSocket))
            shutdown(fd, SHUT_RDWR);
}

std::filesystem::path SimDevice::keyDirectory() const
{
    return m_keyDirectory;
}

} // namespace ostrel::sim
