// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/putconf/putconfPDU.h"

#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/clients/ftpInterface.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelInterface.h"

#include <chrono>
#include <exception>
#include <optional>

namespace ostrel {

namespace {

const std::string MODULE = "putconf: ";

// Pause before the first probe: the PDU applies the file while it reboots.
constexpr std::chrono::seconds REBOOT_DELAY{60};
constexpr int MAX_RETRIES_AFTER_PUTCONF = 4;

void update(const ostrelInterface& pdu, const std::string& text)
{
    utils::logUpdate(pdu.ipAddr, MODULE + text);
}
void debug(const ostrelInterface& pdu, const std::string& text)
{
    utils::logDebug(pdu.ipAddr, MODULE + text);
}
void error(const ostrelInterface& pdu, const std::string& text)
{
    utils::logError(pdu.ipAddr, MODULE + text);
}

// The file goes to conf/conf.ini whatever its local name: that is where the PDU looks.
bool uploadConfFile(const ostrelInterface& pdu, const std::string& configFile)
{
    update(pdu, "Sending FTP file " + configFile);
    int status = -1;
    try {
        status = ftpFile(pdu.ipAddr, pdu.username, pdu.password, "conf", configFile, "conf.ini",
                         FTP_TIMEOUT);
    } catch (const std::exception& e) {
        error(pdu, "File FTP EXCEPTION");
        utils::myPrint(exceptionTrace(e));
        return false;
    }
    if (status != 0) {
        error(pdu, "File FTP failed");
        return false;
    }
    return true;
}

// Why a load command that finished in time did not get the PDU to load the file, or
// empty when it did (or may have: see below).
std::string commandFailure(const worker::Outcome& outcome)
{
    if (outcome.ending != worker::Ending::Finished)
        return "the command worker ended without a result";
    const int status = outcome.result.status;
    if (status == kStatusRefusedLogin)
        return "the PDU refused the login. status=-2";
    const std::optional<ConfirmStage> stage = confirmStageFromName(outcome.result.value);
    switch (stage.value_or(ConfirmStage::NotAsked)) {
    case ConfirmStage::NotAsked:
        return "the PDU did not ask to confirm sys upd conf. status=" + std::to_string(status);
    case ConfirmStage::NotSent:
        return "the confirmation could not be sent. status=" + std::to_string(status);
    case ConfirmStage::Refused:
        return "the PDU refused to load the file";
    case ConfirmStage::Confirmed: // a PDU that reboots at once may drop the session first
    case ConfirmStage::Accepted:
        return "";
    }
    return "";
}

// "sys upd conf" in a stoppable worker. True when the PDU confirmed the command and did
// not refuse it: it answered "SUCCESS", or ended the session after the "y" without an
// answer, as a PDU that reboots at once does (whether it comes back decides then).
bool sendLoadCommand(const ostrelInterface& pdu)
{
    update(pdu, "Sending putconf command");
    const worker::Job job = sshJob(pdu, "putconfPDU_direct");
    update(pdu, "Starting putconf command");
    update(pdu, "Joining putconf command");
    const worker::Outcome outcome = worker::runWorker(job, MAX_PDU_UPGRADE_TIME);
    update(pdu, "Checking putconf command");
    if (outcome.ending == worker::Ending::Overran) {
        error(pdu, "putconf ssh command timed out");
        return false;
    }
    const bool finished = outcome.ending == worker::Ending::Finished;
    debug(pdu,
          "Command Sent, wait for putconf. status=" +
              (finished ? std::to_string(outcome.result.status) + " (" + outcome.result.value + ")"
                        : std::string("(none)")));
    if (const std::string failure = commandFailure(outcome); !failure.empty()) {
        error(pdu, "putconf ssh command failed: " + failure);
        return false;
    }
    return true;
}

[[nodiscard]] int putconfWork(const ostrelInterface& pdu, const std::string& configFile)
{
    const auto start = timing::Clock::now();
    if (!uploadConfFile(pdu, configFile) || !sendLoadCommand(pdu))
        return -1;
    debug(pdu, "Delaying " + std::to_string(REBOOT_DELAY.count()) + " seconds for PDU to reboot.");
    timing::sleepFor(REBOOT_DELAY);
    const bool ready = probeUntilReady(pdu, MODULE, MAX_RETRIES_AFTER_PUTCONF);
    debug(pdu, ready ? "PDU is ready." : "PDU is not ready.");
    debug(pdu, "Total Time " + elapsedText(timing::Clock::now() - start));
    if (!ready) {
        // Nothing shows that the PDU loaded the file and is working again.
        error(pdu, "the PDU did not come back after loading the configuration file");
        return -1;
    }
    return 0;
}

} // namespace

int putconfPDU(const std::string& ipAddr, const std::string& username, const std::string& password,
               const std::string& configFile)
{
    utils::logDebug(ipAddr, MODULE + "Creating PDU interfaces");
    ostrelInterface pdu(ipAddr, username, password, "public", "private");
    pdu.snmp.reset(); // the job needs only SSH and FTPS
    debug(pdu, "Starting putconf of " + configFile);
    const int status = putconfWork(pdu, configFile);
    debug(pdu, "Upload of conf.ini to PDU Complete. Status " + std::to_string(status));
    return status;
}

} // namespace ostrel
