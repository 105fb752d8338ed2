// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/bulk/readinessProbe.h"

#include "ostrel/common/consoleOutput.h"

#include <fmt/format.h>

#include <thread>

namespace ostrel {

namespace {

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
                        utils::getDebugEnable());
}

ProbeResult probeReadiness(const ostrelInterface& ostrelpdu, const std::string& module)
{
    const std::string& ip = ostrelpdu.ipAddr;
    utils::logDebug(ip, module + "Waiting for PDU to become ready.");
    const worker::Job job = sshJob(ostrelpdu, "isRestfulEnabled_direct");
    const auto deadline = timing::deadlineIn(MAX_PDU_BOOT_TIME);
    worker::Outcome outcome;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const timing::Duration left = deadline - timing::Clock::now();
        if (left <= timing::Duration::zero())
            break;
        outcome = worker::runWorker(job, unscaled(left));
        if (outcome.ending == worker::Ending::Overran)
            break;
        // -1 is a connection that failed or a prompt that did not come: ask again.
        if (outcome.ending == worker::Ending::Finished && outcome.result.status != -1) {
            utils::logDebug(ip, module + "ssh is answering commands. PDU is ready. status=" +
                                    answerText(outcome));
            return ProbeResult::Answered;
        }
    }
    if (outcome.ending == worker::Ending::Overran || timing::Clock::now() >= deadline) {
        utils::logError(ip, module + "ssh timed out...");
        return ProbeResult::TimedOut;
    }
    utils::logDebug(ip, module + "ssh is not answering yet. status=" + answerText(outcome));
    return ProbeResult::NotAnswering;
}

bool probeUntilReady(const ostrelInterface& ostrelpdu, const std::string& module, int retries)
{
    for (int attempt = 1; attempt <= retries; ++attempt) {
        utils::logDebug(ostrelpdu.ipAddr,
                        module + "Wait for PDU to reboot. Try " + std::to_string(attempt));
        const auto slotEnd = timing::deadlineIn(MAX_PDU_BOOT_TIME);
        const ProbeResult result = probeReadiness(ostrelpdu, module);
        if (result == ProbeResult::Answered) {
            utils::logDebug(ostrelpdu.ipAddr, module + "ssh is ready");
            return true;
        }
        // A PDU that refuses connections while it boots would use up every probe at once.
        if (result == ProbeResult::NotAnswering && attempt < retries)
            std::this_thread::sleep_until(slotEnd);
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

} // namespace ostrel
