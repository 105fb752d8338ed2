// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH shell session of both variants reading a PDU's output: the real session over a
// backend that plays the input (see scriptedSshBackend.h; the first byte's top bit picks
// the variant). It logs in, waits for the prompt and runs a command, a confirmation and a
// line read. A read that succeeds holds its prompt (bulk) or is one escaped byte string
// (logical build); a failure leaves a message; only TransportError leaves the session.

#include "fuzzSupport.h"
#include "fuzzTargets.h"
#include "scriptedSshBackend.h"

#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"

#include <algorithm>

namespace ostrel::fuzz {

namespace {

bool printableAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void checkReply(mySshClient& session, const SshReply& reply, const SshPrompt& prompt)
{
    if (reply.status != 0) {
        require(!session.getLastError().empty() || session.variant() == Variant::LogicalBuild,
                "a failed read without a message");
        return;
    }
    require(reply.value.has_value(), "a read without its text");
    require(reply.value->size() <= 8 * (kMaxReplyBytes + 1024), "a read beyond its size cap");
    if (session.variant() == Variant::Bulk) {
        require(prompt.foundIn(*reply.value), "a read that ended without its prompt");
    } else {
        require(reply.value->rfind("b'", 0) == 0 || reply.value->rfind("b\"", 0) == 0,
                "a logical-build read that is not an escaped byte string");
        require(printableAscii(*reply.value), "an escaped read with unprintable characters");
    }
}

void converse(mySshClient& session)
{
    if (session.initConnection() != 0)
        return;
    const SshPrompt command = SshPrompt::command();
    (void)session.clear_buffer(command);
    checkReply(session, session.sendCmd("net https", command), command);
    const SshPrompt question = SshPrompt("(Y/N):").orCommand();
    checkReply(session, session.sendCmd("sys upd conf", question, 5), question);
    const SshPrompt lineEnd = SshPrompt::anyOf({"\r\n", "\n"}, "line end");
    checkReply(session, session.readResp(lineEnd, 1), lineEnd);
    if (session.variant() == Variant::Bulk)
        (void)session.sendCmd("y", "y", std::nullopt, false);
    (void)session.closeChan();
}

void checkByteForms(std::string_view bytes)
{
    require(printableAscii(escapedBytes(bytes)), "escaped bytes with unprintable characters");
    if (const auto complete = completeUtf8Length(bytes))
        require(*complete <= bytes.size() && bytes.size() - *complete < 4,
                "a complete UTF-8 prefix that leaves more than one sequence out");
}

} // namespace

int fuzzOneSshAnswers(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    const std::string_view input = asText(data, size);
    const Variant variant =
        !input.empty() && (input[0] & 0x80) != 0 ? Variant::LogicalBuild : Variant::Bulk;
    SshScript script(input);
    mySshClient session(variant, "127.0.0.1", "admin", "fuzz-pass", std::nullopt, script.factory());
    try {
        converse(session);
    } catch (const TransportError&) {
        require(variant == Variant::LogicalBuild, "the bulk session threw");
    }
    checkByteForms(input);
    return 0;
}

} // namespace ostrel::fuzz
