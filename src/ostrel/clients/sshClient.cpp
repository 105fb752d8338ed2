// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/sshClient.h"

#include "ostrel/clients/sshBackendDebugLog.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace ostrel {

// Every difference between the two variants, and the bulk variant's read-only probe.
struct SshPolicy
{
    bool verboseFollowsDebug;  // verbose when not given
    int connectAttempts;       // failures other than a rejected login
    bool printConnectSteps;    // "Server IDstring", "Set initial keep alive"
    int defaultTimeoutSeconds; // clear_buffer, readResp, sendCmd
    std::chrono::milliseconds pauseBeforeReceive;
    bool escapedText;        // reads return escapedBytes of what came
    bool failuresThrow;      // other than the receive time-out
    bool sendWithoutReading; // readResponse off allowed
    std::chrono::milliseconds pauseAfterSend;
    bool announceCleanup; // "sshClient cleanup" when leaving a scope
};

namespace {

using namespace std::chrono_literals;

constexpr SshPolicy kBulkPolicy{
    .verboseFollowsDebug = false,
    .connectAttempts = 1,
    .printConnectSteps = true,
    .defaultTimeoutSeconds = 20,
    .pauseBeforeReceive = 50ms,
    .escapedText = false,
    .failuresThrow = false,
    .sendWithoutReading = true,
    .pauseAfterSend = 100ms,
    .announceCleanup = false,
};

constexpr SshPolicy kLogicalBuildPolicy{
    .verboseFollowsDebug = true,
    .connectAttempts = 2,
    .printConnectSteps = false,
    .defaultTimeoutSeconds = 10,
    .pauseBeforeReceive = 0ms,
    .escapedText = true,
    .failuresThrow = true,
    .sendWithoutReading = false,
    .pauseAfterSend = 0ms,
    .announceCleanup = true,
};

// The bulk variant for reads only (a preflight). A read waits for the prompt anyway, and
// the PDU takes a typed line without pauses, as every logical-build session shows; the
// pause after a send serves a command sent without reading (a reboot-type command, the
// connection dropped right after), which this session refuses.
constexpr SshPolicy kReadOnlyProbePolicy{
    .verboseFollowsDebug = false,
    .connectAttempts = 1,
    .printConnectSteps = true,
    .defaultTimeoutSeconds = 20,
    .pauseBeforeReceive = 0ms,
    .escapedText = false,
    .failuresThrow = false,
    .sendWithoutReading = false,
    .pauseAfterSend = 0ms,
    .announceCleanup = false,
};

const SshPolicy& policyOf(Variant v)
{
    return v == Variant::Bulk ? kBulkPolicy : kLogicalBuildPolicy;
}

constexpr int kPort = 22;
constexpr auto kConnectTimeout = 300s;
constexpr auto kBannerTimeout = 10s;
constexpr auto kAuthTimeout = 10s;
constexpr auto kKeepAlive = 500s;
constexpr std::size_t kReceiveSize = 500;
constexpr const char* kTerminal = "vt100";
constexpr int kColumns = 80;
constexpr int kRows = 24;

std::chrono::milliseconds scaledLimit(std::chrono::seconds limit)
{
    return std::chrono::milliseconds(timing::scaledMillis(limit));
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// The received text as an error message quotes it: its start (the echo of the command
// and the first lines), cut at a UTF-8 sequence boundary.
std::string quoted(std::string_view text)
{
    if (text.size() <= kMaxQuotedBytes)
        return std::string(text);
    std::size_t end = kMaxQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "[" + std::to_string(text.size() - end) +
           " bytes not shown]";
}

std::string tooLongMessage(std::string_view text)
{
    return "readResp: the PDU sent more than " + std::to_string(kMaxReplyBytes) +
           " bytes without the prompt data=" + quoted(text);
}

std::string connectExceptionMessage(const std::string& ip, const std::string& user,
                                    const std::string& trace)
{
    return "ssh initConnection: EXCEPTION ipAddr:" + ip + " user:" + user + "\n" + trace;
}

std::string authExceptionMessage(const std::string& ip, const std::string& user,
                                 const std::string& trace)
{
    return "initConnection: AuthenticationException ipAddr:" + ip + " user:" + user +
           ". Try different credentials.\n" + trace;
}

// A failure message as one line for the run record: its head without the quoted data,
// and its last line, which names the error, when it has more than one.
std::string causeText(const std::string& message)
{
    std::string head = firstLine(message);
    head = head.substr(0, head.find(" data="));
    if (!head.empty() && head.back() == '.')
        head.pop_back();
    const std::size_t lastBreak = message.find_last_of("\r\n");
    if (lastBreak == std::string::npos || lastBreak + 1 >= message.size())
        return head;
    return head + ": " + message.substr(lastBreak + 1);
}

bool mentions(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

// The class of a failed connection from the backend's status and its library's text,
// which alone tells a refused connection from another failure.
record::FailureClass connectFailureClass(SshStatus status, const std::string& trace)
{
    using record::FailureClass;
    if (status == SshStatus::AuthDenied)
        return FailureClass::LoginRefused;
    if (status == SshStatus::PeerRefused)
        return FailureClass::KeyChanged;
    if (status == SshStatus::Timeout || mentions(trace, {"timed out", "Timeout", "timeout"}))
        return FailureClass::TimedOut;
    if (mentions(trace, {"refused", "No route", "unreachable", "Name or service not known"}))
        return FailureClass::Unreachable;
    return FailureClass::Other;
}

// How many bytes a UTF-8 sequence with this lead byte has; 0 for a byte that cannot lead.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether the second byte is allowed after the lead (no overlong forms, no surrogates,
// nothing beyond U+10FFFF); later bytes need only be continuation bytes.
bool secondByteFits(unsigned char lead, unsigned char second)
{
    if (lead == 0xE0)
        return second >= 0xA0 && second <= 0xBF;
    if (lead == 0xED)
        return second >= 0x80 && second <= 0x9F;
    if (lead == 0xF0)
        return second >= 0x90 && second <= 0xBF;
    if (lead == 0xF4)
        return second >= 0x80 && second <= 0x8F;
    return (second & 0xC0) == 0x80;
}

} // namespace

// ---- prompts ----

SshPrompt::SshPrompt(std::string plainText) : m_texts{plainText}, m_shown(std::move(plainText)) {}

SshPrompt::SshPrompt(const char* plainText) : SshPrompt(std::string(plainText)) {}

SshPrompt SshPrompt::anyOf(std::vector<std::string> alternatives, std::string shownAs)
{
    SshPrompt p;
    p.m_texts = std::move(alternatives);
    p.m_shown = std::move(shownAs);
    return p;
}

SshPrompt SshPrompt::command()
{
    return anyOf({"QUORVEX>", "NORDA-IX>"}, "QUORVEX>");
}

SshPrompt SshPrompt::orCommand() const
{
    SshPrompt either = *this;
    const SshPrompt prompt = command();
    either.m_texts.insert(either.m_texts.end(), prompt.m_texts.begin(), prompt.m_texts.end());
    return either;
}

bool SshPrompt::foundIn(const std::string& received, std::size_t from) const
{
    for (const std::string& text : m_texts) {
        // A prompt that ends at or after `from` starts at most text.size() - 1 before it.
        const std::size_t start = from > text.size() ? from - text.size() + 1 : 0;
        if (received.find(text, start) != std::string::npos)
            return true;
    }
    return false;
}

// ---- text forms ----

std::string escapedBytes(std::string_view bytes)
{
    const bool hasApostrophe = bytes.find('\'') != std::string_view::npos;
    const bool hasDoubleQuote = bytes.find('"') != std::string_view::npos;
    const char quote = hasApostrophe && !hasDoubleQuote ? '"' : '\'';
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "b";
    out += quote;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == quote)
            out += {'\\', ch};
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if (byte >= 0x20 && byte <= 0x7E)
            out += ch;
        else
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
    out += quote;
    return out;
}

std::optional<std::size_t> completeUtf8Length(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        const std::size_t length = sequenceLength(lead);
        if (length == 0)
            return std::nullopt;
        for (std::size_t i = 1; i < length; ++i) {
            if (pos + i == bytes.size())
                return pos; // unfinished: the rest may be in the next receive
            const auto next = static_cast<unsigned char>(bytes[pos + i]);
            if (i == 1 ? !secondByteFits(lead, next) : (next & 0xC0) != 0x80)
                return std::nullopt;
        }
        pos += length;
    }
    return pos;
}

// ---- the session ----

mySshClient::mySshClient(Variant variant, std::string host, std::string userName,
                         std::string password, std::optional<bool> verboseFlag,
                         const SshBackendFactory& backend)
    : mySshClient(policyOf(variant), variant, std::move(host), std::move(userName),
                  std::move(password), verboseFlag, backend)
{}

mySshClient::mySshClient(const SshPolicy& policy, Variant variant, std::string host,
                         std::string userName, std::string password,
                         std::optional<bool> verboseFlag, const SshBackendFactory& backend)
    : m_policy(&policy), m_variant(variant), ipAddr(std::move(host)), user(std::move(userName)),
      passw(std::move(password)),
      verbose(verboseFlag.value_or(policy.verboseFollowsDebug && lbt::getDebugEnable())),
      client(backend ? backend() : makeSshBackend())
{}

mySshClient mySshClient::readOnlyProbe(std::string host, std::string userName, std::string password)
{
    return mySshClient(kReadOnlyProbePolicy, Variant::Bulk, std::move(host), std::move(userName),
                       std::move(password), std::nullopt, {});
}

mySshClient::~mySshClient()
{
    if (client)
        client->close();
}

void mySshClient::print(const std::string& text) const
{
    if (m_variant == Variant::Bulk)
        utils::myPrint(text);
    else
        lbt::myPrint(text);
}

void mySshClient::setLastError(const std::string& message)
{
    crumb = verbose ? message : firstLine(message);
    print(ipAddr + ": " + crumb);
}

std::string mySshClient::getLastError()
{
    return std::exchange(crumb, std::string());
}

std::string mySshClient::checkHostKey(const std::string& keyBlob) const
{
    const trust::Verdict verdict =
        trust::checkPeer(trust::Kind::SshHostKey, ipAddr, trust::sha256Fingerprint(keyBlob));
    return verdict.trusted ? std::string() : verdict.error;
}

SshStatus mySshClient::connectOnce()
{
    SshConnectParams params;
    params.host = ipAddr;
    params.port = kPort;
    params.user = user;
    params.password = passw;
    params.connectTimeout = scaledLimit(connectLimit(kConnectTimeout, m_channels));
    params.bannerTimeout = scaledLimit(kBannerTimeout);
    params.authTimeout = scaledLimit(kAuthTimeout);
    params.keepAlive =
        std::max(1s, std::chrono::duration_cast<std::chrono::seconds>(timing::scaled(kKeepAlive)));
    params.debugLogPath = SSH_DEBUG_LOG;
    params.checkHostKey = [this](const std::string& blob) { return checkHostKey(blob); };
    if (const SshStatus s = client->connect(params); s != SshStatus::Ok)
        return s;
    const bool loud = m_policy->printConnectSteps;
    if (loud)
        print("Server IDstring: " + client->serverBanner());
    if (loud)
        print("Set initial keep alive"); // the keep-alive is part of the connection set-up
    return client->openShell(kTerminal, kColumns, kRows);
}

int mySshClient::connectFailed(SshStatus status)
{
    const std::string trace = client->lastError();
    if (status == SshStatus::AuthDenied)
        setLastError(authExceptionMessage(ipAddr, user, trace));
    else if (status == SshStatus::PeerRefused)
        setLastError(trace); // the trust store's own line: address, both keys, the remedy
    else
        setLastError(connectExceptionMessage(ipAddr, user, trace));
    const std::string head = firstLine(crumb);
    record::setCause(connectFailureClass(status, trace),
                     ipAddr + ": " + head +
                         (trace.empty() || head.find(trace) != std::string::npos
                              ? std::string()
                              : ": " + firstLine(trace)));
    client->close();
    return status == SshStatus::AuthDenied ? kStatusRefusedLogin : -1;
}

int mySshClient::initConnection()
{
    record::clearCause();
    // The resolver, ours or the operator's library's, would read a numeric address in
    // any other form as some other PDU's.
    if (const auto problem = addressProblem(ipAddr)) {
        setLastError(*problem);
        record::setCause(record::FailureClass::Other, ipAddr + ": " + *problem);
        return -1;
    }
    const int attempts = m_policy->connectAttempts;
    for (int attempt = 1;; ++attempt) {
        const SshStatus status = connectOnce();
        if (status == SshStatus::Ok) {
            ChanInit = true;
            return 0;
        }
        const int result = connectFailed(status);
        // A rejected login or key is not cured by asking again.
        const bool final = status == SshStatus::AuthDenied || status == SshStatus::PeerRefused;
        if (final || attempt >= attempts)
            return result;
    }
}

int mySshClient::clear_buffer(const SshPrompt& prompt)
{
    return readResp(prompt, m_policy->defaultTimeoutSeconds).status;
}

SshReply mySshClient::readResp(const SshPrompt& prompt, std::optional<int> timeoutSeconds)
{
    const int timeout = timeoutSeconds.value_or(m_policy->defaultTimeoutSeconds);
    if (m_policy->escapedText)
        return readLogicalBuild(prompt, timeout);
    return readBulk(prompt, timeout);
}

SshReply mySshClient::readFailed(const std::string& message)
{
    return readFailed(message, record::FailureClass::Other);
}

SshReply mySshClient::readFailed(const std::string& message, record::FailureClass kind)
{
    setLastError(message);
    record::setCause(kind, ipAddr + ": " + causeText(message));
    return {-1, std::nullopt};
}

// The progress line after each receive shows the whole text so far, as long as the
// read's echo budget lasts; after that one line says that the rest is not shown, so a
// PDU that talks without end cannot flood the console.
void mySshClient::echoProgress(const SshPrompt& prompt, std::string_view text, std::size_t& echoed)
{
    if (echoed > kMaxEchoBytesPerRead)
        return;
    const std::string head = "Waiting for prompt: " + prompt.shown() + " ; Got data: ";
    if (echoed + text.size() > kMaxEchoBytesPerRead) {
        print(head + "(" + std::to_string(text.size()) +
              " bytes so far; the rest of this read is not shown)");
        echoed = kMaxEchoBytesPerRead + 1;
        return;
    }
    echoed += text.size();
    print(head + "\"\"\"" + std::string(text) + "\"\"\"");
}

SshReply mySshClient::readBulk(const SshPrompt& prompt, int timeoutSeconds)
{
    const SshPolicy& policy = *m_policy;
    if (!ChanInit)
        return readFailed("readResp: ChanInit = False");
    print("ssh settimeout(" + std::to_string(timeoutSeconds) + ")");
    m_receiveTimeoutSeconds = timeoutSeconds;
    const auto receiveLimit = scaledLimit(std::chrono::seconds(m_receiveTimeoutSeconds));
    const auto deadline = timing::deadlineIn(std::chrono::seconds(timeoutSeconds) + 1s);
    std::string raw;
    std::size_t decoded = 0;  // raw[0, decoded) is complete UTF-8
    std::size_t searched = 0; // the prompt is not in what ends before raw[searched]
    std::size_t echoed = 0;
    std::array<char, kReceiveSize> buffer{};
    // The text so far as the failure messages quote it; built only when one is printed.
    const auto received = [&] { return std::string_view(raw).substr(0, decoded); };
    const auto data = [&] { return quoted(received()); };
    while (!prompt.foundIn(raw, searched)) {
        searched = raw.size();
        if (raw.size() > kMaxReplyBytes)
            return readFailed(tooLongMessage(received()));
        if (timing::Clock::now() > deadline)
            return readFailed("readResp: timed out waiting for the prompt data=" + data(),
                              record::FailureClass::TimedOut);
        timing::sleepFor(policy.pauseBeforeReceive);
        if (!client->isActive())
            return readFailed("readResp: the SSH transport is not active data=" + data());
        if (client->pending() > 0)
            print("Have some data");
        const auto got = client->read(buffer.data(), buffer.size(), receiveLimit);
        if (got.status == SshStatus::Timeout)
            return readFailed("readResp: Read response failed. data=" + data() +
                                  "\nTimeoutError: no data within " +
                                  std::to_string(timeoutSeconds) + " s",
                              record::FailureClass::TimedOut);
        if (got.status != SshStatus::Ok)
            return readFailed("readResp: Read response failed. data=" + data() +
                              "\nTransportError: " + client->lastError());
        if (got.count == 0)
            return readFailed("readResp: the SSH transport is not active data=" + data());
        raw.append(buffer.data(), got.count);
        const auto complete = completeUtf8Length(raw);
        if (!complete)
            return readFailed("readResp: Read response failed. data=" + data() +
                              "\nUnicodeDecodeError: the PDU sent bytes that are not UTF-8");
        decoded = *complete;
        echoProgress(prompt, received(), echoed);
    }
    return {0, raw};
}

// The prompt is looked for in the bytes as received, and the whole reply is escaped
// once: a prompt or a line end split across two receives is still found and still
// reads as one "\r\n". A PDU that never stops talking ends the read like one that goes
// silent: at the read's time limit (plus a second), or at the size cap, whichever first.
SshReply mySshClient::readLogicalBuild(const SshPrompt& prompt, int timeoutSeconds)
{
    if (!ChanInit)
        throw TransportError("readResp: ChanInit = False");
    m_receiveTimeoutSeconds = timeoutSeconds;
    const auto receiveLimit = scaledLimit(std::chrono::seconds(m_receiveTimeoutSeconds));
    const auto deadline = timing::deadlineIn(std::chrono::seconds(timeoutSeconds) + 1s);
    std::string raw;
    std::size_t searched = 0;
    std::array<char, kReceiveSize> buffer{};
    while (!prompt.foundIn(raw, searched)) {
        searched = raw.size();
        if (raw.size() > kMaxReplyBytes)
            return readFailed(tooLongMessage(escapedBytes(raw)));
        if (timing::Clock::now() > deadline)
            return readFailed("readResp: timed out waiting for the prompt data=" +
                                  quoted(std::string_view(escapedBytes(raw))),
                              record::FailureClass::TimedOut);
        const auto got = client->read(buffer.data(), buffer.size(), receiveLimit);
        if (got.status == SshStatus::Timeout)
            return {-1, std::nullopt};
        if (got.status != SshStatus::Ok)
            throw TransportError("readResp: " + client->lastError());
        if (got.count == 0)
            throw TransportError("readResp: the PDU closed the connection");
        raw.append(buffer.data(), got.count);
    }
    return {0, escapedBytes(raw)};
}

bool mySshClient::typeCommand(const std::string& command)
{
    for (const char ch : command)
        if (!client->write(&ch, 1))
            return false;
    return true;
}

SshReply mySshClient::sendCmd(const std::string& command, const SshPrompt& prompt,
                              std::optional<int> timeoutSeconds, bool readResponse)
{
    const SshPolicy& policy = *m_policy;
    m_sent = false;
    if (!readResponse && !policy.sendWithoutReading)
        throw std::invalid_argument("sendCmd: readResponse off needs a bulk-variant job session");
    if (!ChanInit) {
        if (policy.failuresThrow)
            throw TransportError("sendCmd: ChanInit = False");
        return readFailed("sendCmd: ChanInit = False");
    }
    bool sent = typeCommand(command);
    if (sent && !readResponse) {
        print("ssh: switch to non-blocking, expect the connection to stop abruptly.");
        m_receiveTimeoutSeconds = 0;
    }
    sent = sent && client->write("\r", 1);
    if (!sent && policy.failuresThrow)
        throw TransportError("sendCmd: Send failed: " + client->lastError());
    if (!sent)
        return readFailed("sendCmd: Send failed\nTransportError: " + client->lastError());
    m_sent = true;
    timing::sleepFor(policy.pauseAfterSend);
    if (!readResponse)
        return {0, std::nullopt};
    return readResp(prompt, timeoutSeconds);
}

int mySshClient::closeChan()
{
    if (!ChanInit) {
        setLastError("closeChan: ChanInit = False");
        return -1;
    }
    ChanInit = false;
    if (!client->close()) {
        setLastError("closeChan: EXCEPTION\nTransportError: " + client->lastError());
        return -1;
    }
    return 0;
}

SshSessionScope::~SshSessionScope()
{
    if (m_session.m_policy->announceCleanup)
        lbt::myPrint("sshClient cleanup");
    m_session.closeChan();
}

} // namespace ostrel
