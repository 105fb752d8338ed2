// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/putconf/putconfPDU.h"

#include "ostrel/bulk/readinessProbe.h"
#include "ostrel/clients/ftpInterface.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelInterface.h"

#include <chrono>
#include <exception>
#include <filesystem>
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

using record::FailureClass;

// Logs the error that ends the job and notes it: the cause of the failed channel call
// when `fromChannel` and there is one, else `kind` with the logged line.
void fail(const ostrelInterface& pdu, FailureClass kind, const std::string& text,
          bool fromChannel = true)
{
    error(pdu, text);
    if (fromChannel)
        record::noteStepFailure(kind, MODULE + text);
    else
        record::noteFailure(kind, MODULE + text);
}

std::uintmax_t fileBytes(const std::string& path)
{
    std::error_code ignored;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : bytes;
}

// The file goes to conf/conf.ini whatever its local name: that is where the PDU looks.
bool uploadConfFile(const ostrelInterface& pdu, const std::string& configFile)
{
    update(pdu, "Sending FTP file " + configFile);
    int status = -1;
    try {
        status = ftpFile(pdu.ipAddr, pdu.username, pdu.password, "conf", configFile, "conf.ini",
                         FTP_TIMEOUT, pdu.ssh.channels());
    } catch (const std::exception& e) {
        fail(pdu, FailureClass::Other, "File FTP EXCEPTION");
        utils::myPrint(exceptionTrace(e));
        return false;
    }
    if (status != 0) {
        fail(pdu, FailureClass::Other, "File FTP failed");
        return false;
    }
    record::step("upload", {{"file", "conf/conf.ini"}, {"bytes", fileBytes(configFile)}});
    return true;
}

// Why a load command that finished in time did not get the PDU to load the file, with
// its class when the command's own cause does not tell (an empty text when the PDU did
// load it, or may have: see below).
struct CommandFailure
{
    std::string text;
    FailureClass kind = FailureClass::Other;
};

CommandFailure commandFailure(const worker::Outcome& outcome)
{
    if (outcome.ending != worker::Ending::Finished)
        return {"the command worker ended without a result"};
    const int status = outcome.result.status;
    if (status == kStatusRefusedLogin)
        return {"the PDU refused the login. status=-2", FailureClass::LoginRefused};
    const std::optional<ConfirmStage> stage = confirmStageFromName(outcome.result.value);
    switch (stage.value_or(ConfirmStage::NotAsked)) {
    case ConfirmStage::NotAsked:
        return {"the PDU did not ask to confirm sys upd conf. status=" + std::to_string(status)};
    case ConfirmStage::NotSent:
        return {"the confirmation could not be sent. status=" + std::to_string(status)};
    case ConfirmStage::Refused:
        return {"the PDU refused to load the file", FailureClass::RefusedByPdu};
    case ConfirmStage::Confirmed: // a PDU that reboots at once may drop the session first
    case ConfirmStage::Accepted:
        return {};
    }
    return {};
}

// "sys upd conf" in a stoppable worker. True when the PDU confirmed the command and did
// not refuse it: it answered "SUCCESS", or ended the session after the "y" without an
// answer, as a PDU that reboots at once does (whether it comes back decides then).
bool sendLoadCommand(const ostrelInterface& pdu)
{
    update(pdu, "Sending putconf command");
    record::event("installing", {{"file", "conf/conf.ini"}});
    const worker::Job job = sshJob(pdu, "putconfPDU_direct");
    update(pdu, "Starting putconf command");
    update(pdu, "Joining putconf command");
    const worker::Outcome outcome = worker::runWorker(job, MAX_PDU_UPGRADE_TIME);
    update(pdu, "Checking putconf command");
    if (outcome.ending == worker::Ending::Overran) {
        fail(pdu, FailureClass::TimedOut, "putconf ssh command timed out", false);
        return false;
    }
    const bool finished = outcome.ending == worker::Ending::Finished;
    debug(pdu,
          "Command Sent, wait for putconf. status=" +
              (finished ? std::to_string(outcome.result.status) + " (" + outcome.result.value + ")"
                        : std::string("(none)")));
    if (const CommandFailure failure = commandFailure(outcome); !failure.text.empty()) {
        fail(pdu, failure.kind, "putconf ssh command failed: " + failure.text);
        return false;
    }
    record::step("install", {{"file", "conf/conf.ini"}});
    return true;
}

void failNotBack(const ostrelInterface& pdu, const std::optional<record::Failure>& probeCause)
{
    const std::string line = "the PDU did not come back after loading the configuration file";
    if (probeCause)
        fail(pdu, probeCause->kind, line + ": " + probeCause->message, false);
    else
        fail(pdu, FailureClass::TimedOut, line, false);
}

[[nodiscard]] int putconfWork(const ostrelInterface& pdu, const std::string& configFile)
{
    const auto start = timing::Clock::now();
    if (record::stopHere(pdu.ipAddr, "the upload of the configuration file"))
        return -1;
    if (!uploadConfFile(pdu, configFile) || !sendLoadCommand(pdu))
        return -1;
    debug(pdu, "Delaying " + std::to_string(REBOOT_DELAY.count()) + " seconds for PDU to reboot.");
    timing::sleepFor(REBOOT_DELAY);
    const bool ready = probeUntilReady(pdu, MODULE, MAX_RETRIES_AFTER_PUTCONF);
    debug(pdu, ready ? "PDU is ready." : "PDU is not ready.");
    debug(pdu, "Total Time " + elapsedText(timing::Clock::now() - start));
    if (!ready) {
        // Nothing shows that the PDU loaded the file and is working again. The last probe's
        // cause tells why: a PDU that answers with a new key or with garbage did come back.
        failNotBack(pdu, record::lastCause());
        return -1;
    }
    record::step("reboot");
    return 0;
}

// Why the file is not uploaded at all: a FIFO, a device or a file larger than any
// configuration, told before the PDU is reached. A file that cannot be opened fails the
// upload itself.
std::optional<std::string> unfitConfFile(const std::string& configFile)
{
    const utils::OpenedFile file = utils::openInputFile(configFile, utils::kConfIniMaxBytes);
    return file.unfit ? std::optional(file.error) : std::nullopt;
}

} // namespace

int putconfPDU(const std::string& ipAddr, const std::string& username, const std::string& password,
               const std::string& configFile, const bulk::JobSettings& settings)
{
    utils::logDebug(ipAddr, MODULE + "Creating PDU interfaces");
    record::clearCause(); // a cause left by the worker thread's last job is not this one's
    if (const auto unfit = unfitConfFile(configFile)) {
        utils::logError(ipAddr, MODULE + *unfit);
        record::noteFailure(FailureClass::Other, MODULE + *unfit);
        return -1;
    }
    ostrelInterface pdu(ipAddr, username, password, "public", "private", settings.channels);
    pdu.snmp.reset(); // the job needs only SSH and FTPS
    debug(pdu, "Starting putconf of " + configFile);
    const int status = putconfWork(pdu, configFile);
    debug(pdu, "Upload of conf.ini to PDU Complete. Status " + std::to_string(status));
    return status;
}

} // namespace ostrel
