// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU command-line commands the tool uses. Every operation opens its own SSH shell
// session to the PDU, waits for the prompt, sends one command (answering "y" where the
// PDU asks), reads the answer and closes the session; nothing stays open in between.
//
// Bulk variant: the plain names are guarded. Each runs its `_direct` form in a child
// process of this program (ostrel/common/worker.h) with a time limit per attempt and
// a fixed number of attempts, because an SSH library call can block longer than its
// own limits; an overrun child is killed and counts as a failed attempt. Logical-build
// variant: the plain names run the direct form in the calling thread, one attempt, and
// errors of the session reach the caller.
//
// An object holds only its four fields; it belongs to one thread. Objects for different
// PDUs may be used on different threads at once.
#pragma once

#include "ostrel/clients/channelSettings.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/variant.h"
#include "ostrel/common/result.h"
#include "ostrel/common/worker.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

namespace detail {
struct SshCommand;
} // namespace detail

// One command's answer split into lines: the status word ("SUCCESS" when the PDU
// accepted the command) and the data lines between it and the prompt line.
struct OstrelResponse
{
    std::string status;
    std::vector<std::string> data;
};

// How far a confirmed command (the reboot family) got, for callers that must know
// whether the PDU took it.
enum class ConfirmStage {
    NotAsked,  // no "(Y/N):" came: the session failed, or the PDU answered without asking
    NotSent,   // the question came and the "y" could not be sent
    Confirmed, // the "y" went out; the PDU's answer to it was not read (a PDU that
               // reboots at once may drop the session first)
    Accepted,  // the PDU answered the "y" with "SUCCESS"
    Refused,   // the PDU answered the "y" with another status word
};

struct ConfirmOutcome
{
    int status = -1; // what the direct form returns
    ConfirmStage stage = ConfirmStage::NotAsked;
    std::string answer; // the status word, when one was read (also of an answer that
                        // came without a question)
};

// "not asked", "not sent", "confirmed", "accepted", "refused": the value a worker gives
// for a confirmed command; absent for any other text.
[[nodiscard]] const char* confirmStageName(ConfirmStage stage);
[[nodiscard]] std::optional<ConfirmStage> confirmStageFromName(const std::string& name);

class ostrelSshInterface
{
public:
    // verbose absent: off in the bulk variant, the logical-build debug switch (read now)
    // in the other. `backend` makes the backend of each session of the direct forms
    // (empty: makeSshBackend); a guarded form's child makes its own.
    ostrelSshInterface(Variant variant, std::string ipAddr, std::string username,
                       std::string password, std::optional<bool> verbose = std::nullopt,
                       SshBackendFactory backend = {}, ChannelSettings channels = {});

    // ---- the plain names: guarded (bulk) or direct (logical build) ----
    // Questions: (0, answer); (-1 or -2, false) on failure; (kStatusTimedOut, false) when every
    // guarded attempt failed.
    [[nodiscard]] Result<bool> isHttpsMode();
    [[nodiscard]] Result<bool> isRestfulEnabled();
    // Switches and the reboot family: 0, -1, -2 or kStatusTimedOut.
    [[nodiscard]] int enableRestfulApi();
    [[nodiscard]] int disableRestfulApi();
    [[nodiscard]] int rebootPDU();
    [[nodiscard]] int fixfilesys();
    // Logical-build variant only ("sys dualinput set na" for "NA", else "... emea"); 0
    // also for a PDU already in that region, which answers without asking;
    // std::logic_error in the bulk variant.
    [[nodiscard]] int setRegion(const std::string& region);
    // setRegion with how far it got (the echo of the "y" is awaited).
    [[nodiscard]] ConfirmOutcome setRegion_outcome(const std::string& region);

    // ---- direct forms, in the calling thread ----
    [[nodiscard]] Result<bool> isHttpsMode_direct();
    [[nodiscard]] Result<bool> isRestfulEnabled_direct();
    [[nodiscard]] int enableRestfulApi_direct();
    [[nodiscard]] int disableRestfulApi_direct();
    [[nodiscard]] int rebootPDU_direct();
    // "sys upd all": the callers run it in a stoppable worker of their own.
    [[nodiscard]] int upgradePDU_direct();
    // upgradePDU_direct with how far it got (the "y" is not awaited: Confirmed at best).
    [[nodiscard]] ConfirmOutcome upgradePDU_outcome();
    // "sys upd conf": likewise.
    [[nodiscard]] int putconfPDU_direct();
    // putconfPDU_direct with how far it got; bulk variant: after the echo of the "y" it
    // also reads the status word of the PDU's answer, when the PDU sends one.
    [[nodiscard]] ConfirmOutcome putconfPDU_outcome();
    [[nodiscard]] int fixfilesys_direct();

    // Runs the direct operation named `command` ("isHttpsMode_direct", ...) that gives
    // `nres` results (1 or 2) in a child process, `timeout` seconds (scaled) per attempt,
    // `retries` further attempts after the first. Ends at the first status other than -1;
    // kStatusTimedOut (value false) when every attempt failed or overran. Bulk variant only.
    // std::invalid_argument for an nres other than 1 or 2 or an unknown command.
    [[nodiscard]] Result<bool> runCommandInThread(const std::string& command, int nres,
                                                  int timeout = 30, int retries = 4);

    // Splits a response as the variant's session delivers it. Absent when it has fewer
    // than two lines (no status word).
    [[nodiscard]] std::optional<OstrelResponse> parseOstrelData(const std::string& data) const;

    // The last progress step of isHttpsMode or fixfilesys run in this thread.
    [[nodiscard]] const std::string& breadcrumb() const { return m_breadcrumb; }

    [[nodiscard]] Variant variant() const { return m_variant; }
    [[nodiscard]] const std::string& address() const { return ipAddr; }
    // What the run changes of each session's channel, guarded children included.
    [[nodiscard]] const ChannelSettings& channels() const { return m_channels; }

private:
    [[nodiscard]] Result<bool> askDirect(const detail::SshCommand& command, const char* name);
    [[nodiscard]] int switchDirect(const detail::SshCommand& command);
    [[nodiscard]] ConfirmOutcome confirmDirect(const detail::SshCommand& command);
    void progress(const char* prefix, const std::string& step);
    void print(const std::string& text) const;

    Variant m_variant;
    std::string ipAddr;
    std::string username;
    std::string password;
    bool verbose;
    SshBackendFactory m_backend;
    ChannelSettings m_channels;
    std::string m_breadcrumb;
};

// The answer to a question from its parsed response: (0, true) when the status word is
// "SUCCESS" and data line `dataLine` is exactly "Status: ON", (0, false) for any other
// such line, (-1, false) when there is no response, the status word is another, or the
// line is missing.
[[nodiscard]] Result<bool> statusOnAnswer(const std::optional<OstrelResponse>& response,
                                          std::size_t dataLine);

// The direct operations by name, for the worker process: a job with the fields
// "address", "user", "password" and "verbose" ("1" or "0") runs the named operation of a
// bulk-variant interface. The value of a question is "true" or "false", that of a
// confirmed command the name of its ConfirmStage.
[[nodiscard]] std::span<const worker::Tool> ostrelSshWorkerTools();

// The job of one direct operation for a worker process: the operation, the PDU's login,
// and what the child must take over from this process: whether the external SSH library
// is in use, the host-key change the job now in progress allows for the address, and the
// run's channel settings.
[[nodiscard]] worker::Job sshWorkerJob(const std::string& operation, const std::string& address,
                                       const std::string& user, const std::string& password,
                                       bool verbose, const ChannelSettings& channels = {});

// In the worker process, before its tool runs: takes over what sshWorkerJob sent along
// and removes it from the job. True when the parent used the external SSH library, which
// the worker must then load before any session.
[[nodiscard]] bool takeSshWorkerContext(worker::Job& job);

} // namespace ostrel
