// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "snmpAgent.h"

#include "berCodec.h"
#include "faultTable.h"
#include "listener.h"
#include "services.h"
#include "simMib.h"

#include "ostrel/common/timing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace ostrel::sim {

namespace {

using ber::Message;
using ber::PduType;
using ber::Type;
using ber::Value;
using ber::VarBind;

constexpr std::uint16_t kSnmpPort = 161;
// Largest datagram payload over IPv4.
constexpr std::size_t kMaxResponseBytes = 65507;
// Ceiling on the repetitions taken from a GetBulk request; answerGetBulk clamps to it, so a
// request for 5000 rounds runs 200 at most.
constexpr std::int32_t kMaxBulkRepetitions = 200;
// Compared only after a complete round, so an answer can pass it by part of a round: with three
// repeating columns the loop stops at 1002 bindings, after round 334.
constexpr std::size_t kMaxBulkBindings = 1000;

// accessFor grants this per request. None leads to silence, not to an error answer; Read serves
// the reading requests and makes a SET fail with noAccess.
enum class Access { None, Read, Write };

// ---- outlet timers ----

// Runs the delayed steps of outlet commands. A new command for an outlet cancels the
// steps still pending for it, as a PDU takes the last command given.
class OutletScheduler
{
public:
    ~OutletScheduler()
    {
        {
            // The flag changes under the lock so that run() cannot test it and then miss the
            // wake-up. The block ends before the join because run() needs the mutex again to leave
            // its wait. Steps still pending are dropped.
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Cancels what is pending for the command's outlet and returns the generation
    // that the command's own delayed steps carry.
    std::uint64_t restart(SimDevice& device, const mib::OutletCommand& command)
    {
        // Old steps are not erased here; they stay in m_pending and run() discards them when due,
        // since their generation no longer matches. Example: "off now, on after 5 s" gets
        // generation 1; a new command one second later gets 2, so the step carrying 1 does nothing
        // at 5 s. Counting starts at 1 because a missing entry begins as 0.
        std::lock_guard lock(m_lock);
        return ++m_generations[{&device, command.pdu, command.outlet}];
    }

    void schedule(SimDevice& device, const mib::OutletCommand& command, const mib::OutletStep& step,
                  std::uint64_t generation)
    {
        // The delay counts from this call, so the steps of one command have to be scheduled
        // together for their offsets to stay relative to the same moment.
        auto due = timing::deadlineIn(std::chrono::duration_cast<timing::Duration>(
            std::chrono::duration<double>(step.afterSeconds)));
        {
            std::lock_guard lock(m_lock);
            // The step's state is copied into the task, as the command is gone long before the
            // deadline.
            m_pending.emplace(due,
                              Task{&device, command.pdu, command.outlet, step.state, generation});
            // The thread starts with the first delayed step and then stays for the life of the
            // scheduler. The test is made under the lock, so two callers cannot both start one.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        // The thread may be sleeping towards a later deadline; the wake-up makes it look at the
        // front of the queue again.
        m_wake.notify_all();
    }

    void cancel(SimDevice& device)
    {
        // run() holds this mutex while it switches an outlet, so taking it here waits for a step
        // in progress. The caller must not be inside withState for the same device, because run()
        // enters withState with this mutex held and the two would wait for each other.
        std::lock_guard lock(m_lock);
        std::erase_if(m_pending,
                      [&device](const auto& item) { return item.second.device == &device; });
        // Dropping the generations also voids a command that has called restart() but not yet
        // schedule(): its step carries 1 or more, while run() then finds 0 for that outlet.
        std::erase_if(m_generations,
                      [&device](const auto& item) { return std::get<0>(item.first) == &device; });
    }

private:
    using Key = std::tuple<SimDevice*, int, int>;
    struct Task
    {
        // Not owned: the device must outlive its entries, which cancel() removes.
        SimDevice* device;
        int pdu;
        int outlet;
        std::string state;
        std::uint64_t generation;
    };

    void run()
    {
        // The lock is held throughout except during the two waits. After each wait the loop starts
        // over, because the queue may have changed and wake-ups can be spurious.
        std::unique_lock lock(m_lock);
        while (!m_stopping) {
            if (m_pending.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_pending.begin();
            // A copy: cancel() may erase the entry while this thread waits.
            const timing::Clock::time_point due = first->first;
            if (timing::Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            // Copied out before the erase, which destroys the entry.
            Task task = first->second;
            m_pending.erase(first);
            // Switched with the lock held, so that once cancel() returns no step of that
            // device runs any more.
            if (m_generations[{task.device, task.pdu, task.outlet}] == task.generation)
                switchOutlet(*task.device, task.pdu, task.outlet, task.state);
        }
    }

    static void switchOutlet(SimDevice& device, int pdu, int outlet, const std::string& state)
    {
        // Runs with m_lock held and takes the device state inside it. Code that already holds the
        // state must therefore not call into the scheduler; handleSnmpDatagram does so only after
        // its withState has returned.
        bool done =
            device.withState([&](Json& s) { return mib::setOutletState(s, pdu, outlet, state); });
        if (done)
            device.record(
                "snmp", {{"event", "outlet"}, {"pdu", pdu}, {"outlet", outlet}, {"state", state}});
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Sorted by deadline, so the front is the next step due. A multimap because steps may share a
    // deadline; equal ones keep the order in which they were scheduled.
    std::multimap<timing::Clock::time_point, Task> m_pending;
    std::map<Key, std::uint64_t> m_generations;
    bool m_stopping = false;
    std::thread m_thread;
};

OutletScheduler& scheduler()
{
    static OutletScheduler instance;
    return instance;
}

// ---- uptime ----

// sysUpTime counts from the agent's start and again from each return of the device
// after a reboot.
class UptimeClock
{
public:
    std::uint32_t ticks(SimDevice& device)
    {
        timing::Clock::time_point started;
        bool added = false;
        {
            std::lock_guard lock(m_lock);
            // A device seen for the first time gets the agent's start, not the time of this
            // request; for a known device the stored start is left alone.
            auto [it, inserted] = m_started.try_emplace(&device, m_agentStart);
            started = it->second;
            added = inserted;
        }
        // True once per device, so the callback is registered once. It is registered after m_lock
        // is released because the callback takes that mutex itself through restart().
        if (added)
            device.onAvailabilityChange([this, d = &device](Availability a) {
                if (a == Availability::Up)
                    restart(*d);
            });
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(timing::Clock::now() - started);
        // Milliseconds to hundredths of a second: 12345 ms gives 1234 ticks. The cast wraps to 0
        // after 2^32 ticks, about 497 days, as TimeTicks do.
        return static_cast<std::uint32_t>(elapsed.count() / 10);
    }

private:
    void restart(SimDevice& device)
    {
        std::lock_guard lock(m_lock);
        m_started[&device] = timing::Clock::now();
    }

    std::mutex m_lock;
    timing::Clock::time_point m_agentStart = timing::Clock::now();
    std::map<const SimDevice*, timing::Clock::time_point> m_started;
};

UptimeClock& uptimeClock()
{
    static UptimeClock instance;
    return instance;
}

// ---- access and faults ----

const Json* member(const Json& object, const char* name)
{
    // A value that is not an object counts as having no members, so lookups in a malformed state
    // end in "missing". The pointer returned points into the state and is valid only while that
    // state is held and unchanged.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isTrue(const Json* value)
{
    // Numbers count too: 1 is true, 0 is false. Text such as "true" is not, and neither is a
    // missing member.
    return value && ((value->is_boolean() && value->get<bool>()) ||
                     (value->is_number() && value->get<double>() != 0));
}

std::string textOf(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool addressMatches(const Json& entry, const std::string& peer)
{
    const Json* address = member(entry, "v4IP");
    if (!address || !address->is_string())
        return false; // null: no host at all
    return *address == "0.0.0.0" || *address == peer;
}

Access accessFor(const Json& state, const std::string& community, const std::string& peer)
{
    const Json* snmp = member(state, "snmp");
    // An empty community is refused before the entries are searched, because textOf gives an empty
    // string for a missing name and the two would compare equal.
    if (!snmp || !isTrue(member(*snmp, "v1v2c")) || community.empty())
        return Access::None;
    const Json* users = member(*snmp, "v1Users");
    if (!users || !users->is_array())
        return Access::None;
    Access best = Access::None;
    for (const Json& entry : *users) {
        if (!isTrue(member(entry, "enable")) || !addressMatches(entry, peer))
            continue;
        // Write is the highest access, so the search can stop. A read match goes on, since a later
        // entry may grant write to the same community.
        if (textOf(entry, "write") == community)
            return Access::Write;
        if (textOf(entry, "read") == community)
            best = Access::Read;
    }
    return best;
}

const Json* fault(const Json& state, const char* name)
{
    const Json* faults = member(state, "faults");
    return faults ? member(*faults, name) : nullptr;
}

int faultErrorStatus(const Json& state)
{
    const Json* status = fault(state, faultName::kSnmpErrorStatus);
    return status && status->is_number_integer() ? status->get<int>() : 0;
}

Value wrongTypeOf(const Value& value)
{
    // Numbers turn into text and texts, OIDs and addresses into the integer 0, so the type sent
    // always differs from the one expected. Exception values pass unchanged, which lets this fault
    // combine with snmpNoSuchInstance.
    switch (value.type) {
    case Type::Integer:
    case Type::Counter32:
    case Type::Gauge32:
    case Type::TimeTicks:
        return Value::text("not a number");
    case Type::OctetString:
    case Type::ObjectId:
    case Type::IpAddress:
        return Value::integer(0);
    default:
        return value;
    }
}

// ---- requests ----

struct Outcome
{
    // Empty means that the request gets no answer at all.
    std::optional<Message> response;
    // Filled for a SET, refused or not, and recorded by the caller once the state has been
    // released.
    std::optional<Json> journal;
    std::vector<mib::OutletCommand> commands;
};

void answerGet(const Json& state, Message& response, const mib::ReadContext& context)
{
    bool noSuchInstance = isTrue(fault(state, faultName::kSnmpNoSuchInstance));
    bool wrongType = isTrue(fault(state, faultName::kSnmpWrongType));
    for (VarBind& binding : response.bindings) {
        binding.value = noSuchInstance ? Value::exception(Type::NoSuchInstance)
                                       : mib::get(state, binding.name, context);
        if (wrongType)
            binding.value = wrongTypeOf(binding.value);
    }
}

VarBind nextBinding(const Json& state, const ber::Oid& after, const mib::ReadContext& context)
{
    auto next = mib::getNext(state, after, context);
    // At the end of the MIB the OID asked for is returned with endOfMibView, so asking again from
    // that binding ends in the same way.
    return next ? *next : VarBind{after, Value::exception(Type::EndOfMibView)};
}

void answerGetNext(const Json& state, Message& response, const mib::ReadContext& context)
{
    for (VarBind& binding : response.bindings)
        binding = nextBinding(state, binding.name, context);
}

void answerGetBulk(const Json& state, Message& response, const mib::ReadContext& context)
{
    std::vector<VarBind> request = std::move(response.bindings);
    auto size = static_cast<std::int32_t>(request.size());
    // In a GetBulk request these two fields hold non-repeaters and max-repetitions, so they are
    // read before being reset for the answer. Negative values become 0. Three bindings with 1 and
    // 10 give 1 + 2 * 10 = 21 bindings, unless the MIB ends sooner.
    std::int32_t nonRepeaters = std::clamp(response.errorStatus, 0, size);
    std::int32_t repetitions = std::clamp(response.errorIndex, 0, kMaxBulkRepetitions);
    response.errorStatus = 0;
    response.errorIndex = 0;
    response.bindings.clear();
    for (std::int32_t i = 0; i < nonRepeaters; ++i)
        response.bindings.push_back(nextBinding(state, request[i].name, context));
    // One position per repeating column. Each round advances every position and appends it, so the
    // answer is ordered row by row.
    std::vector<VarBind> cursor(request.begin() + nonRepeaters, request.end());
    for (std::int32_t r = 0; r < repetitions && !cursor.empty(); ++r) {
        bool allEnded = true;
        for (VarBind& binding : cursor) {
            binding = nextBinding(state, binding.name, context);
            // A finished column goes on contributing endOfMibView while others still have rows,
            // which keeps the rounds equally wide; the loop ends once a whole round has none left.
            allEnded = allEnded && binding.value.type == Type::EndOfMibView;
            response.bindings.push_back(binding);
        }
        if (allEnded || response.bindings.size() >= kMaxBulkBindings)
            break;
    }
}

Json valueJson(const Value& value)
{
    switch (value.type) {
    case Type::OctetString:
        // JSON text must be UTF-8, so other bytes are journaled as a fixed marker.
        return mib::isValidUtf8(value.bytes) ? Json(value.bytes) : Json("(binary)");
    case Type::ObjectId:
        return ber::oidText(value.oid);
    case Type::Null:
    case Type::NoSuchObject:
    case Type::NoSuchInstance:
    case Type::EndOfMibView:
        return nullptr;
    default:
        return value.number;
    }
}

Json setJournal(const Message& request, const std::string& peer, int status, int index)
{
    Json bindings = Json::array();
    for (const VarBind& binding : request.bindings)
        bindings.push_back({{"oid", ber::oidText(binding.name)},
                            {"type", ber::typeName(binding.value.type)},
                            {"value", valueJson(binding.value)}});
    // The braces build an object because each element is a pair that starts with a string.
    return {{"event", "set"},
            {"from", peer},
            {"bindings", bindings},
            {"errorStatus", ber::errorStatusName(status)},
            {"errorIndex", index}};
}

void applyImmediateSteps(Json& state, mib::OutletCommand& command)
{
    // Applies the leading steps up to the first delayed one, so undelayed steps have to come
    // first. With "off" at 0 s and "on" at 5 s, only "off" is applied here; the scheduler does the
    // rest.
    auto immediate = std::find_if(command.steps.begin(), command.steps.end(),
                                  [](const mib::OutletStep& s) { return s.afterSeconds > 0; });
    for (auto step = command.steps.begin(); step != immediate; ++step)
        mib::setOutletState(state, command.pdu, command.outlet, step->state);
}

void answerSet(Json& state, Message& response, Access access, const std::string& peer,
               Outcome& outcome)
{
    // Missing write access takes precedence over the configured fault. Either one skips mib::set,
    // so the state stays as it was and the error points at binding 1.
    int status = access == Access::Write ? faultErrorStatus(state) : int{ber::kNoAccess};
    int index = status ? 1 : 0;
    if (status == 0) {
        mib::SetResult result = mib::set(state, response.bindings);
        status = result.errorStatus;
        index = result.errorIndex;
        // Done under the same hold on the state as the SET itself, so the next request already
        // sees the outlet switched.
        for (mib::OutletCommand& command : result.commands)
            applyImmediateSteps(state, command);
        outcome.commands = std::move(result.commands);
    }
    response.errorStatus = status;
    response.errorIndex = index;
    // The journal gets the status as decided here, before downgradeToV1 maps it for a v1 manager.
    outcome.journal = setJournal(response, peer, status, index);
}

int v1ErrorStatus(int status)
{
    // v1 knows only the codes up to genErr. A bad value of any kind becomes badValue, a refused or
    // unknown name becomes noSuchName, and anything else genErr.
    switch (status) {
    case ber::kNoError:
    case ber::kTooBig:
    case ber::kNoSuchName:
    case ber::kBadValue:
    case ber::kReadOnly:
    case ber::kGenErr:
        return status;
    case ber::kWrongType:
    case ber::kWrongLength:
    case ber::kWrongEncoding:
    case ber::kWrongValue:
    case ber::kInconsistentValue:
        return ber::kBadValue;
    case ber::kNoAccess:
    case ber::kNoCreation:
    case ber::kNotWritable:
    case ber::kInconsistentName:
    case ber::kAuthorizationError:
        return ber::kNoSuchName;
    default:
        return ber::kGenErr;
    }
}

// SNMP v1 has no exception values: a missing instance is the error noSuchName, and
// an error answer carries the request's bindings.
void downgradeToV1(Message& response, const Message& request)
{
    // Stops at the first exception value, or at once when an error is already set. With the second
    // of three bindings missing, the answer is noSuchName with index 2.
    for (std::size_t i = 0; i < response.bindings.size() && response.errorStatus == 0; ++i) {
        Type type = response.bindings[i].value.type;
        if (type == Type::NoSuchObject || type == Type::NoSuchInstance ||
            type == Type::EndOfMibView) {
            response.errorStatus = ber::kNoSuchName;
            response.errorIndex = static_cast<std::int32_t>(i + 1);
        }
    }
    response.errorStatus = v1ErrorStatus(response.errorStatus);
    if (response.errorStatus != 0)
        response.bindings = request.bindings;
}

Outcome answer(Json& state, const Message& request, const std::string& peer,
               const mib::ReadContext& context)
{
    Outcome outcome;
    if (isTrue(fault(state, faultName::kSnmpSilent)))
        return outcome;
    Access access = accessFor(state, request.community, peer);
    if (access == Access::None)
        return outcome;
    Message response = request;
    response.type = PduType::Response;
    response.errorStatus = 0;
    response.errorIndex = 0;
    switch (request.type) {
    case PduType::Get:
        answerGet(state, response, context);
        break;
    case PduType::GetNext:
        answerGetNext(state, response, context);
        break;
    case PduType::GetBulk:
        response.errorStatus = request.errorStatus;
        response.errorIndex = request.errorIndex;
        answerGetBulk(state, response, context);
        break;
    case PduType::Set:
        answerSet(state, response, access, peer, outcome);
        break;
    case PduType::Response:
        return outcome;
    }
    if (int status = faultErrorStatus(state); status != 0 && request.type != PduType::Set) {
        response.errorStatus = status;
        response.errorIndex = 1;
    }
    if (request.version == ber::Version::V1)
        downgradeToV1(response, request);
    outcome.response = std::move(response);
    return outcome;
}

// A state that a control patch made unreadable must not take the agent down.
Outcome answerSafely(Json& state, const Message& request, const std::string& peer,
                     const mib::ReadContext& context)
{
    try {
        return answer(state, request, peer, context);
    } catch (const std::exception&) {
        Outcome outcome;
        // Access is checked again so that a failure does not draw an answer for a peer or
        // community that would otherwise get silence.
        if (accessFor(state, request.community, peer) == Access::None)
            return outcome;
        Message response = request;
        response.type = PduType::Response;
        // genErr exists in v1 as well, so this answer needs no downgrade for either version.
        response.errorStatus = ber::kGenErr;
        response.errorIndex = request.bindings.empty() ? 0 : 1;
        outcome.response = std::move(response);
        return outcome;
    }
}

std::string encodeWithinLimit(Message response)
{
    std::string bytes = ber::encodeMessage(response);
    if (bytes.size() <= kMaxResponseBytes)
        return bytes;
    if (response.type == PduType::Response && response.bindings.size() > 1 &&
        response.errorStatus == 0) {
        // A bulk answer may simply carry fewer rows.
        while (response.bindings.size() > 1 && bytes.size() > kMaxResponseBytes) {
            // Halving cuts from the end, so what remains is an unbroken start of the answer: 1000
            // bindings become 500, then 250, until the encoding fits or one is left.
            response.bindings.resize(response.bindings.size() / 2);
            bytes = ber::encodeMessage(response);
        }
        if (bytes.size() <= kMaxResponseBytes)
            return bytes;
    }
    // Without bindings the message is small enough to send.
    response.bindings.clear();
    response.errorStatus = ber::kTooBig;
    response.errorIndex = 0;
    return ber::encodeMessage(response);
}

std::string peerText(const sockaddr_in& from)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

double answerDelaySeconds(SimDevice& device)
{
    return device.withState([](Json& state) {
        const Json* delay = fault(state, faultName::kSnmpAnswerDelaySeconds);
        return delay && delay->is_number() ? delay->get<double>() : 0.0;
    });
}

// Sends the answer after the delay from a thread of its own: the datagram loop serves
// every other address meanwhile.
void answerLater(std::string answer, const sockaddr_in& to, double seconds)
{
    // The thread gets its own duplicate of the socket, so it can send and close without depending
    // on how long the agent keeps the original open. If there is no socket or the duplication
    // fails, the answer is dropped.
    const int agent = currentDatagramSocket();
    const int fd = agent < 0 ? -1 : fcntl(agent, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Everything is captured by value, the address included, because the caller has returned long
    // before the send.
    std::thread([fd, answer = std::move(answer), to, seconds] {
        timing::sleepFor(
            std::chrono::duration_cast<timing::Duration>(std::chrono::duration<double>(seconds)));
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
        close(fd);
    }).detach();
}

// With "snmp.traceRequests" set, every request that reached the agent goes into the
// journal (channel "snmptrace"): what a benchmark counts beside the tool's own work.
void traceRequest(SimDevice& device, const Message& request)
{
    const bool tracing = device.withState([](Json& state) {
        const auto snmp = state.find("snmp");
        if (snmp == state.end() || !snmp->is_object())
            return false;
        // Unlike isTrue, this takes only the boolean true; the number 1 does not turn tracing on.
        const auto trace = snmp->find("traceRequests");
        return trace != snmp->end() && *trace == true;
    });
    if (tracing)
        device.record("snmptrace", {{"set", request.type == PduType::Set}});
}

} // namespace

std::optional<std::string> handleSnmpDatagram(SimDevice& device, const std::string& datagram,
                                              const sockaddr_in& from)
{
    // Undecodable datagrams, responses and a v1 GetBulk, which that version does not have, are
    // dropped before anything is journaled.
    auto request = ber::decodeMessage(datagram);
    if (!request || request->type == PduType::Response ||
        (request->version == ber::Version::V1 && request->type == PduType::GetBulk))
        return std::nullopt;
    std::string peer = peerText(from);
    mib::ReadContext context{uptimeClock().ticks(device)};
    // The access check, the faults and the reads or writes happen in one hold on the state, so an
    // answer never mixes two versions of it. Journal and timers follow after the release.
    Outcome outcome =
        device.withState([&](Json& state) { return answerSafely(state, *request, peer, context); });
    if (outcome.journal)
        device.record("snmp", std::move(*outcome.journal));
    // Also reached by requests that get no answer, such as those with an unknown community.
    traceRequest(device, *request);
    for (const mib::OutletCommand& command : outcome.commands) {
        // Called even when the command has no delayed step, because a plain "on" must also cancel
        // what an earlier command left pending.
        std::uint64_t generation = scheduler().restart(device, command);
        for (const mib::OutletStep& step : command.steps) {
            if (step.afterSeconds > 0)
                scheduler().schedule(device, command, step, generation);
            else
                device.record("snmp", {{"event", "outlet"},
                                       {"pdu", command.pdu},
                                       {"outlet", command.outlet},
                                       {"state", step.state}});
        }
    }
    if (!outcome.response)
        return std::nullopt;
    std::string answer = encodeWithinLimit(std::move(*outcome.response));
    // The delayed answer is sent by its own thread, so the empty return keeps it from going out
    // twice.
    if (double delay = answerDelaySeconds(device); delay > 0) {
        answerLater(std::move(answer), from, delay);
        return std::nullopt;
    }
    return answer;
}

void cancelOutletTimers(SimDevice& device)
{
    // After this returns no pending step touches the device any more, so call it before the device
    // is destroyed.
    scheduler().cancel(device);
}

void registerSnmpService()
{
    // The clock is built on first use; without this call the uptime would count from the first
    // request instead.
    uptimeClock(); // the agent's start, for sysUpTime
    registerUdpService(kSnmpPort, handleSnmpDatagram);
}

} // namespace ostrel::sim
