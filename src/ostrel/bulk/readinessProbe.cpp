// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/readinessProbe.h"

#include "ostrel/clients/serviceGreeting.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/jobRecord.h"

#include <fmt/format.h>

#include <thread>

namespace ostrel {

namespace {

constexpr int kSshPort = 22;
constexpr auto kRefusedConnectPause = std::chrono::milliseconds(500);

// Attempts of one probe, as many as the guarded question makes.
constexpr int kProbeAttempts = 5;

std::string answerText(const worker::Outcome& outcome)
{
    if (outcome.ending != worker::Ending::Finished)
        return "(none)";
    return "(" + std::to_string(outcome.result.status) + ", " + outcome.result.value + ")";
}

} // namespace

worker::Job sshJob(const ostrelInterface& ostrelpdu, const std::string& operation)
{
    return sshWorkerJob(operation, ostrelpdu.ipAddr, ostrelpdu.username, ostrelpdu.password,
                        utils::getDebugEnable(), ostrelpdu.ssh.channels());
}

namespace {

// How often a slot whose PDU refuses connections asks again, so that a PDU that comes
// back is seen within this long rather than at the end of the slot.
constexpr std::chrono::seconds kRefusedRetryInterval{2};

struct ProbeOutcome
{
    ProbeResult result;
    worker::Outcome last;
};

// One probe without its log lines: up to kProbeAttempts questions within
// MAX_PDU_BOOT_TIME.
ProbeOutcome probeOnce(const worker::Job& job)
{
    const auto deadline = timing::deadlineIn(MAX_PDU_BOOT_TIME);
    worker::Outcome outcome;
    std::optional<record::Failure> endedCause; // of the last attempt that ended by itself
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const timing::Duration left = deadline - timing::Clock::now();
        if (left <= timing::Duration::zero())
            break;
        outcome = worker::runWorker(job, unscaled(left));
        if (outcome.ending == worker::Ending::Overran)
            break;
        // -1 is a connection that failed or a prompt that did not come: ask again.
        if (outcome.ending == worker::Ending::Finished && outcome.result.status != -1)
            return {ProbeResult::Answered, outcome};
        endedCause = record::lastCause();
    }
    // An attempt stopped because the probe's time ran out tells less than the failure of
    // the attempt before it (a refused key, an answer that is no text).
    if (outcome.ending == worker::Ending::Overran && endedCause)
        record::setCause(endedCause->kind, endedCause->message);
    if (outcome.ending == worker::Ending::Overran || timing::Clock::now() >= deadline)
        return {ProbeResult::TimedOut, outcome};
    return {ProbeResult::NotAnswering, outcome};
}

// The outcome lines of a probe that answered or was stopped.
void logFinalOutcome(const std::string& ip, const std::string& module, const ProbeOutcome& probe)
{
    if (probe.result == ProbeResult::Answered)
        utils::logDebug(ip, module + "ssh is answering commands. PDU is ready. status=" +
                                answerText(probe.last));
    else if (probe.result == ProbeResult::TimedOut)
        utils::logError(ip, module + "ssh timed out...");
}

// Asks again every kRefusedRetryInterval until the slot ends, for as long as the PDU
// is not answering. A probe that connects keeps its own full limit.
ProbeResult reprobeUntil(const ostrelInterface& ostrelpdu, const std::string& module,
                         timing::Clock::time_point slotEnd)
{
    const worker::Job job = sshJob(ostrelpdu, "isRestfulEnabled_direct");
    for (;;) {
        const auto next = std::min(timing::deadlineIn(kRefusedRetryInterval), slotEnd);
        std::this_thread::sleep_until(next);
        if (next >= slotEnd)
            return ProbeResult::NotAnswering;
        const ProbeOutcome probe = probeOnce(job);
        if (probe.result != ProbeResult::NotAnswering) {
            logFinalOutcome(ostrelpdu.ipAddr, module, probe);
            return probe.result;
        }
    }
}

} // namespace

ProbeResult probeReadiness(const ostrelInterface& ostrelpdu, const std::string& module)
{
    const std::string& ip = ostrelpdu.ipAddr;
    utils::logDebug(ip, module + "Waiting for PDU to become ready.");
    const ProbeOutcome probe = probeOnce(sshJob(ostrelpdu, "isRestfulEnabled_direct"));
    if (probe.result == ProbeResult::NotAnswering)
        utils::logDebug(ip, module + "ssh is not answering yet. status=" + answerText(probe.last));
    else
        logFinalOutcome(ip, module, probe);
    return probe.result;
}

bool probeUntilReady(const ostrelInterface& ostrelpdu, const std::string& module, int retries)
{
    for (int attempt = 1; attempt <= retries; ++attempt) {
        utils::logDebug(ostrelpdu.ipAddr,
                        module + "Wait for PDU to reboot. Try " + std::to_string(attempt));
        const auto slotEnd = timing::deadlineIn(MAX_PDU_BOOT_TIME);
        ProbeResult result = probeReadiness(ostrelpdu, module);
        // A PDU that refuses connections while it boots would use up every probe at once.
        if (result == ProbeResult::NotAnswering && attempt < retries)
            result = reprobeUntil(ostrelpdu, module, slotEnd);
        if (result == ProbeResult::Answered) {
            utils::logDebug(ostrelpdu.ipAddr, module + "ssh is ready");
            return true;
        }
    }
    return false;
}

bool sawGoingDown(const std::string& address, timing::Duration pause)
{
    constexpr std::chrono::milliseconds kInterval{500};
    // Counted in asks rather than read from the clock, so that a harness whose pauses
    // return at once is not kept here.
    for (auto left = pause; left > timing::Duration::zero(); left -= kInterval) {
        if (!greetingLine(address, kSshPort, MAX_PDU_BOOT_TIME)) {
            timing::sleepFor(left);
            return true;
        }
        timing::sleepFor(std::min<timing::Duration>(kInterval, left));
    }
    return false;
}

std::string elapsedText(timing::Duration elapsed)
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(elapsed).count();
    const long long seconds = micros / 1000000;
    return fmt::format("{}:{:02}:{:02}.{:06}", seconds / 3600, seconds / 60 % 60, seconds % 60,
                       micros % 1000000);
}

timing::Duration unscaled(timing::Duration scaledDuration)
{
    return std::chrono::duration_cast<timing::Duration>(scaledDuration / timing::scale());
}

bool reachableWithin(const std::string& address, std::chrono::seconds bound)
{
    const auto deadline = timing::deadlineIn(bound);
    int attempts = 0;
    for (;;) {
        ++attempts;
        const auto left = deadline - timing::Clock::now();
        if (tryConnect(address, kSshPort, unscaled(left)) == ConnectResult::Connected)
            return true;
        if (timing::Clock::now() + timing::scaled(kRefusedConnectPause) >= deadline)
            break;
        timing::sleepFor(kRefusedConnectPause);
    }
    const std::string line = fmt::format(
        "the PDU accepted no connection to its SSH port (TCP {}) within {} s (--connect-timeout)",
        kSshPort, bound.count());
    utils::logError(address, line);
    record::event("unreachable", {{"attempts", attempts}, {"connect_timeout_s", bound.count()}});
    record::noteFailure(record::FailureClass::Unreachable, address + ": " + line);
    return false;
}

} // namespace ostrel
