// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One simulated address: a daisy chain of PDUs that answer through one IPv4 loopback
// address on the standard ports. All channels (SSH, FTPS, SNMP, web, control) share the
// one state document, so a command over SSH changes what the web pages answer. The
// state is a JSON document whose members are described in sim/STATE.md. Every member
// function may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sim {

using Json = nlohmann::ordered_json;

// What a connection to the address meets at this moment.
enum class Availability {
    Up,       // every service answers
    Refusing, // rebooting: no listener, connections are refused, datagrams dropped
    Hanging,  // rebooting with a dead network stack: connections accepted, never answered
};

// Journal entries an address keeps: the newest ones (about 150 bytes each). Enough for the
// longest run a test reads back; journalCounts stays exact beyond it.
inline constexpr std::size_t kJournalEntries = 4096;

class SimDevice
{
public:
    SimDevice(std::string address, Json state, std::filesystem::path keyDirectory,
              std::size_t journalEntries = kJournalEntries);
    // Ends a reboot in progress (the device stays as it is) and waits for its timer.
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // The fleet's name of the device, which the control interface goes by; fixed.
    const std::string& address() const { return m_address; }
    // Where the device answers now: `address` until a network write moves it.
    std::string servingAddress() const;
    // Follows a network write that gave the PDU a new address, once its answer is out:
    // every open connection is dropped and the listeners move to `to`. False, and
    // nothing done, when that is the serving address already.
    bool moveTo(const std::string& to);

    // Runs fn(Json& state) with the device locked and returns what fn returns. fn may
    // change the state; it must not block, and must not call back into this device.
    template <class Fn> decltype(auto) withState(Fn&& fn)
    {
        std::lock_guard lock(m_lock);
        return fn(m_state);
    }
    Json snapshot() const;

    // Appends {"channel": channel, "time": seconds since start, ...entry} to the journal,
    // which keeps the newest `journalEntries` entries: an older one is dropped (the first
    // drop is reported once on standard error).
    void record(const std::string& channel, Json entry);
    // The entries kept, oldest first.
    Json journal() const;
    // Exact however many entries were dropped: {"recorded": entries ever recorded, "kept",
    // "limit", "counts": {channel: {event or page (else ""): entries ever recorded}}}.
    Json journalCounts() const;

    Availability availability() const;
    // Registers a callback run (on an unspecified thread, without the device lock) each
    // time the availability changes. Used by the listeners.
    void onAvailabilityChange(std::function<void(Availability)> fn);
    // The same for a change of the serving address. Used by the listeners.
    void onAddressChange(std::function<void()> fn);

    // Starts the reboot that the state's "reboot" member describes: drops every open
    // connection, becomes Refusing or Hanging for the reboot time, then Up again (or
    // never, when the state says the PDU does not come back). `reason` goes to the
    // journal. `beforeUp` runs with the state locked just before the device comes back:
    // it installs a new firmware version, empties the file store and the like.
    // `sparedSocket`, when given, is a connection the caller closes itself, gracefully,
    // so that its client gets the last answer before the connection ends.
    // `delaySeconds` (scaled) above 0: the device goes on answering for that long first,
    // as a PDU that confirmed a change and reboots a moment later.
    void startReboot(const std::string& reason, std::function<void(Json&)> beforeUp = {},
                     int sparedSocket = -1, double delaySeconds = 0);

    // Open connections register so that a reboot can drop them: the guard's
    // destructor deregisters. dropConnections shuts every registered socket down.
    class ConnectionGuard
    {
    public:
        ConnectionGuard(SimDevice& device, int fd);
        ~ConnectionGuard();
        ConnectionGuard(const ConnectionGuard&) = delete;
        ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    private:
        SimDevice& m_device;
        int m_fd;
    };
    void dropConnections(int sparedSocket = -1);

    // The folder that holds this address's SSH host key and TLS certificate. Its
    // contents are replaced when the state's "keys" member asks for new keys.
    std::filesystem::path keyDirectory() const;

private:
    // The implementation adds what it needs here.
    std::string m_address;
    mutable std::mutex m_lock;
    std::string m_servingAddress; // guarded by m_lock
    Json m_state;
    std::size_t m_journalLimit;
    std::deque<std::string> m_journal; // compact JSON text, a third of a parsed entry's size
    std::uint64_t m_recorded = 0;
    std::map<std::string, std::map<std::string, std::uint64_t>> m_journalCounts;
    std::filesystem::path m_keyDirectory;
    std::vector<int> m_connections;
    std::vector<std::function<void(Availability)>> m_watchers;
    std::vector<std::function<void()>> m_addressWatchers;
    Availability m_availability = Availability::Up;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

    void setAvailability(Availability availability);
    // The start of a reboot: the state's flags, the journal, the listeners, the open
    // connections. The reboot's timing, or nothing when one is in progress already.
    std::optional<Json> beginReboot(const std::string& reason, int sparedSocket);
    void scheduleReboot(const std::string& reason, std::function<void(Json&)> beforeUp,
                        double delaySeconds);
    void runReboot(unsigned generation, const Json& reboot,
                   const std::function<void(Json&)>& beforeUp);
    // Waits until `deadline`; false when the wait was cut short by a newer reboot or
    // by the destructor.
    bool waitUntil(std::chrono::steady_clock::time_point deadline, unsigned generation);

    std::mutex m_rebootLock; // guards the members below
    std::condition_variable m_rebootWake;
    unsigned m_rebootGeneration = 0;
    bool m_stopping = false;
    std::thread m_rebootThread;
};

} // namespace ostrel::sim
