// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The device CLI's reading of a PDU's answers: the real direct operations of both
// variants over the real session, on a backend that plays the input (the first byte
// picks the variant and the operation, the rest is the script of scriptedSshBackend.h),
// and the response parse on every chunk. A question is answered "on" only when the PDU
// said so, a command succeeds only when the PDU said SUCCESS, and how far a confirmed
// command got agrees with its status.

#include "fuzzSupport.h"
#include "fuzzTargets.h"
#include "scriptedSshBackend.h"

#include "ostrel/clients/transportErrors.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <array>

namespace ostrel::fuzz {

namespace {

void question(Result<bool> (ostrelSshInterface::*ask)(), ostrelSshInterface& cli,
              const SshScript& script)
{
    const Result<bool> answer = (cli.*ask)();
    if (answer.status == 0)
        require(script.sends("SUCCESS"), "a question answered without SUCCESS");
    if (answer.status == 0 && answer.value)
        require(script.sends("Status: ON"), "a question answered on without Status: ON");
}

void command(int (ostrelSshInterface::*run)(), ostrelSshInterface& cli, const SshScript& script)
{
    if ((cli.*run)() == 0)
        require(script.sends("SUCCESS"), "a command succeeded without SUCCESS");
}

void confirmed(ConfirmOutcome (ostrelSshInterface::*run)(), ostrelSshInterface& cli,
               const SshScript& script)
{
    const ConfirmOutcome outcome = (cli.*run)();
    const ConfirmStage stage = outcome.stage;
    if (stage == ConfirmStage::NotAsked || stage == ConfirmStage::NotSent)
        require(outcome.status != 0, "a confirmed command that got nowhere reports success");
    if (stage == ConfirmStage::Accepted || stage == ConfirmStage::Refused)
        require(outcome.status == 0, "an answered confirmation reports a failure");
    if (stage != ConfirmStage::NotAsked)
        require(script.sends("(Y/N):"), "a confirmation without the question");
    require(stage != ConfirmStage::Accepted || outcome.answer == "SUCCESS",
            "accepted without SUCCESS");
    require(stage != ConfirmStage::Refused || outcome.answer != "SUCCESS", "refused with SUCCESS");
    const char* name = confirmStageName(stage);
    require(name != nullptr && confirmStageFromName(name) == stage,
            "a stage does not read back from its name");
}

using Run = void (*)(ostrelSshInterface&, const SshScript&);

constexpr std::array<Run, 9> kOperations{
    [](ostrelSshInterface& cli, const SshScript& s) {
        question(&ostrelSshInterface::isHttpsMode_direct, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript& s) {
        question(&ostrelSshInterface::isRestfulEnabled_direct, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript& s) {
        command(&ostrelSshInterface::enableRestfulApi_direct, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript& s) {
        command(&ostrelSshInterface::disableRestfulApi_direct, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript&) { (void)cli.rebootPDU_direct(); },
    [](ostrelSshInterface& cli, const SshScript&) { (void)cli.fixfilesys_direct(); },
    [](ostrelSshInterface& cli, const SshScript& s) {
        confirmed(&ostrelSshInterface::upgradePDU_outcome, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript& s) {
        confirmed(&ostrelSshInterface::putconfPDU_outcome, cli, s);
    },
    [](ostrelSshInterface& cli, const SshScript&) {
        if (cli.variant() == Variant::LogicalBuild)
            (void)cli.setRegion("NA");
    },
};

void checkParse(const ostrelSshInterface& cli, std::string_view text)
{
    const auto response = cli.parseOstrelData(std::string(text));
    if (!response)
        return;
    for (std::size_t line = 0; line < response->data.size() + 1; ++line) {
        const Result<bool> answer = statusOnAnswer(response, line);
        require(answer.status != 0 || response->status == "SUCCESS",
                "an answer read from a response without SUCCESS");
        require(!answer.value || response->data.at(line) == "Status: ON",
                "an answer on without Status: ON");
    }
}

} // namespace

int fuzzOneDeviceCli(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    InputReader input(asText(data, size));
    const std::uint8_t choice = input.byte();
    const Variant variant = choice % 2 == 0 ? Variant::Bulk : Variant::LogicalBuild;
    const SshScript script(input.rest());
    ostrelSshInterface cli(variant, "127.0.0.1", "admin", "fuzz-pass", std::nullopt,
                           script.factory());
    try {
        kOperations[(choice >> 1) % kOperations.size()](cli, script);
    } catch (const TransportError&) {
        require(variant == Variant::LogicalBuild, "a bulk operation threw");
    }
    for (const auto chunk : records(input.rest()))
        checkParse(cli, chunk);
    return 0;
}

} // namespace ostrel::fuzz
