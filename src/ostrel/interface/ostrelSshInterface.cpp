// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelSshInterface.h"

#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/statuses.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace ostrel {
namespace {

// Every difference between the two variants.
struct SshInterfacePolicy
{
    // When false, the plain names call their _direct forms in this process, and runCommandInThread
    // throws std::logic_error.
    bool guarded;                   // the plain names run in a stoppable child process
    bool printProgress;             // isHttpsMode / fixfilesys steps on the console
    // Consulted only for a command marked EndUnlessPolicy; switchDirect is the one place that
    // reads it.
    bool enableGoesOnWithoutPrompt; // enableRestfulApi sends even when no first prompt came
    // Selects splitEscaped or splitAtCrLf in splitResponse. The wrong choice would leave a whole
    // reply as one line, which parses as no response.
    bool escapedReplies;            // replies come in the session's escaped form
    bool printRawResponse;          // "parseOstrelData: """...""""
    bool confirmWithoutReading;     // an unawaited "y" is sent without reading (see below)
    // Has an effect only when the echo of the "y" was read at all, so under the bulk policy it
    // concerns AwaitEcho commands alone.
    bool readsConfirmAnswer;        // after an awaited echo, the status word of the answer
    bool hasSetRegion;
};

constexpr SshInterfacePolicy kBulkPolicy{
    .guarded = true,
    .printProgress = true,
    .enableGoesOnWithoutPrompt = true,
    .escapedReplies = false,
    .printRawResponse = true,
    .confirmWithoutReading = true,
    .readsConfirmAnswer = true,
    .hasSetRegion = false,
};

// The logical-build session cannot send without reading, so there an unawaited "y" is
// followed by a read of its echo, as for the configuration load.
constexpr SshInterfacePolicy kLogicalBuildPolicy{
    .guarded = false,
    .printProgress = false,
    .enableGoesOnWithoutPrompt = false,
    .escapedReplies = true,
    .printRawResponse = false,
    .confirmWithoutReading = false,
    .readsConfirmAnswer = false,
    .hasSetRegion = true,
};

const SshInterfacePolicy& policyOf(Variant v)
{
    return v == Variant::Bulk ? kBulkPolicy : kLogicalBuildPolicy;
}

// Compared with the whole status line, so a differing case or an extra blank counts as a refusal.
constexpr const char* kSuccess = "SUCCESS";
constexpr const char* kStatusOn = "Status: ON";
constexpr const char* kConfirmPrompt = "(Y/N):";
constexpr const char* kConfirmAnswer = "y";
constexpr const char* kLineEnd = "\r\n";

// The wait for the question also ends at the command prompt: a PDU that shows its prompt
// has answered the command without asking, and will not ask any more.
SshPrompt questionPrompt()
{
    // Because the wait can end in two ways, a status of 0 does not prove that the question came.
    // confirmDirect therefore searches the reply for kConfirmPrompt before it sends the "y".
    return SshPrompt(kConfirmPrompt).orCommand();
}

struct StageName
{
    ConfirmStage stage;
    const char* name;
};
// Read in both directions, by confirmStageName and confirmStageFromName, so the names must stay
// distinct. They also serve as the result text that a worker sends back for upgrade and putconf,
// and a stage without a row here would travel as an empty name.
constexpr std::array<StageName, 5> kStageNames{{{ConfirmStage::NotAsked, "not asked"},
                                                {ConfirmStage::NotSent, "not sent"},
                                                {ConfirmStage::Confirmed, "confirmed"},
                                                {ConfirmStage::Accepted, "accepted"},
                                                {ConfirmStage::Refused, "refused"}}};

// Guarded limits: results, seconds per attempt, further attempts.
struct GuardedLimits
{
    // Must equal the nres of the operation's row in kDirectOperations, or runCommandInThread
    // throws.
    int nres;
    int timeout;
    // Counts the runs after the first: 4 allows five runs, so with 30 seconds each a guarded call
    // can take about 150 seconds before it gives up.
    int retries;
};
constexpr GuardedLimits kQuestionLimits{2, 30, 4};
constexpr GuardedLimits kSwitchLimits{1, 30, 4};
// No further attempts: a reformat that overran or failed is not started a second time by the retry
// loop.
constexpr GuardedLimits kMkfsLimits{1, 500, 0};

// The result is never empty: n line ends give n + 1 pieces. "a\r\nb\r\n" becomes "a", "b" and "",
// while "a\r\nb" becomes "a" and "b".
std::vector<std::string> splitAtCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // The rest after the last line end is kept even when it is empty. Its presence is what tells
    // confirmAnswerWord that the line before it is complete.
    lines.push_back(text.substr(start));
    return lines;
}

// The status word of the PDU's answer to a confirmation: the line after the echo of the
// "y", once that line is complete.
std::optional<std::string> confirmAnswerWord(const std::string& text)
{
    // "y\r\nSUCCESS\r\n" gives three pieces and the word SUCCESS. "y\r\nSUCC" gives only two, so
    // the cut-off word is not mistaken for a refusal.
    const std::vector<std::string> lines = splitAtCrLf(text);
    if (lines.size() < 3)
        return std::nullopt;
    return lines[1];
}

// After the echo of the "y": at most two more reads, each up to a line end, complete the
// status line. A PDU that ends the session first leaves the answer unknown.
ConfirmOutcome readConfirmAnswer(mySshClient& session, std::string text)
{
    // The first read may already hold the complete answer, in which case the loop below reads
    // nothing. Otherwise, starting from "y", one read can add "\r\n" and the next "SUCCESS\r\n".
    std::optional<std::string> word = confirmAnswerWord(text);
    for (int read = 0; !word && read < 2; ++read) {
        const SshReply more = session.readResp(kLineEnd);
        if (more.status != 0)
            break;
        text += *more.value;
        word = confirmAnswerWord(text);
    }
    // Still status 0: the "y" did go out, and only the PDU's verdict is unknown. Confirmed stands
    // for exactly that.
    if (!word)
        return {0, ConfirmStage::Confirmed, {}};
    if (*word != kSuccess)
        record::setCause(record::FailureClass::RefusedByPdu,
                         session.address() + ": the PDU answered the confirmation with " + *word);
    // A refusal also carries status 0, since the status describes the exchange and the stage
    // describes the verdict. A caller that looks only at the status cannot tell Accepted from
    // Refused.
    return {0, *word == kSuccess ? ConfirmStage::Accepted : ConfirmStage::Refused, *word};
}

// The escaped form turns CR LF into the four characters \r\n and a TAB into \t. An
// escaped backslash (\\) is taken as one unit, so the two characters after it are never
// read as an escape of their own.
std::vector<std::string> splitEscaped(const std::string& text)
{
    // Starts with one empty line so that back() is valid from the first character on; empty text
    // gives a single empty line.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Ordinary characters are copied as they are, and so is a lone backslash at the very end,
        // which has no partner to form an escape.
        if (text[i] != '\\' || i + 1 == text.size()) {
            lines.back() += text[i];
        } else if (text[i + 1] == 't') {
            lines.back() += '\t';
            ++i;
        } else if (text.compare(i, 4, "\\r\\n") == 0) {
            lines.emplace_back();
            // Three here plus the loop's own increment skip the four characters of the escaped
            // line end.
            i += 3;
        } else {
            // Any other pair is kept undecoded, with its backslash. The three characters \\t thus
            // stay as they are: the first two are consumed together, and the t that follows is
            // plain text, not a TAB.
            lines.back() += text.substr(i, 2);
            ++i;
        }
    }
    return lines;
}

// ['a', 'b']: the data lines as a failure message shows them.
std::string listText(const std::vector<std::string>& lines)
{
    std::string text = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? ", '" : "'") + lines[i] + "'";
    return text + "]";
}

// A status word other than SUCCESS: the PDU refused the command line.
void noteRefusal(const std::string& ipAddr, const std::string& command,
                 const OstrelResponse& response)
{
    // Only the first data line is added, after a colon, to keep the cause short. The function just
    // records the cause; the caller still has to return its own failure status.
    std::string text = ipAddr + ": the PDU answered \"" + command + "\" with " + response.status;
    if (!response.data.empty())
        text += ": " + response.data.front();
    record::setCause(record::FailureClass::RefusedByPdu, text);
}

} // namespace

namespace detail {

// One command: what is sent, what ends its read, how failures and progress are shown.
struct SshCommand
{
    // Only switchDirect evaluates this. askDirect gives up on a missing first prompt and
    // confirmDirect goes on without it, whatever is set here.
    enum class PromptMiss { End, GoOn, EndUnlessPolicy };
    // AwaitEcho reads the echo in both variants; for Unawaited the policy's confirmWithoutReading
    // decides. Questions and switches keep None, as they never reach confirmDirect.
    enum class Confirm { None, Unawaited, AwaitEcho };

    const char* prefix = ""; // "isHttpsMode: "
    std::string text{};
    PromptMiss promptMiss = PromptMiss::GoOn;
    Confirm confirm = Confirm::None;
    // Applied by confirmDirect to the wait for the (Y/N) question only, not to the login, the
    // first prompt or the "y".
    std::optional<int> promptTimeout{}; // seconds; absent: the session's default
    // Index into OstrelResponse::data, so 0 is the line directly after the status word.
    int dataLine = 0;                   // questions: the tested data line
    // Progress lines, where the operation has them: the text before each step.
    const char* progressPrefix = nullptr;
    // Indexed by Step, so the order of the texts must follow that enum. A null entry is a step
    // without a message.
    std::array<const char*, 6> steps{};
    bool detailedSendFailure = false; // "Send %s failed. Status: %s Response: %s"
    bool reportsAnswer = false;       // "<name> response parse is bad", "<name> success FALSE"
};

} // namespace detail

namespace {

using Command = detail::SshCommand;

// The values are indexes into SshCommand::steps, which has six places. A new step needs a larger
// array and a matching text in each command that shows progress.
enum Step { kSetup, kStart, kWait, kSend, kVerify, kCheck };

const Command& httpsQuestion()
{
    // With dataLine 1, the state is expected in the second line after the status word; a reply
    // with fewer data lines is a failure (-1), not an "off". The object is built on the first call
    // and lives until the program ends, so the returned reference stays valid.
    static const Command c{
        .prefix = "isHttpsMode: ",
        .text = "net https",
        .promptMiss = Command::PromptMiss::End,
        .dataLine = 1,
        .progressPrefix = "isHttpsMode: : ",
        .steps = {"Setup SSH", "Start SSH", "Wait for Prompt", "Send command: net https",
                  "Verify response", "Check HTTP status"},
        .reportsAnswer = true,
    };
    return c;
}

const Command& restQuestion()
{
    // Here the first data line holds the state. Without a progressPrefix the steps neither print
    // nor change m_breadcrumb.
    static const Command c{.prefix = "isRestfulEnabled: ",
                           .text = "net redfish",
                           .promptMiss = Command::PromptMiss::End,
                           .dataLine = 0};
    return c;
}

const Command& restSwitch(bool on)
{
    static const Command enable{.prefix = "enableRestfulApi: ",
                                .text = "net redfish on",
                                .promptMiss = Command::PromptMiss::EndUnlessPolicy};
    // Keeps the default GoOn, so switching off is attempted in both variants even when the first
    // prompt is missing, unlike switching on.
    static const Command disable{.prefix = "disableRestfulApi: ", .text = "net redfish off"};
    return on ? enable : disable;
}

const Command& rebootCommand()
{
    static const Command c{
        .prefix = "rebootPDU: ", .text = "sys rst", .confirm = Command::Confirm::Unawaited};
    return c;
}

const Command& upgradeCommand()
{
    // The 1500 seconds bound the wait for the question, which replaces the session's default limit
    // for this one read.
    static const Command c{.prefix = "upgradePDU: ",
                           .text = "sys upd all",
                           .confirm = Command::Confirm::Unawaited,
                           .promptTimeout = 1500};
    return c;
}

const Command& putconfCommand()
{
    // AwaitEcho makes this the command whose verdict the bulk variant reads: after the echo,
    // readConfirmAnswer looks for the status word.
    static const Command c{.prefix = "putconfPDU: ",
                           .text = "sys upd conf",
                           .confirm = Command::Confirm::AwaitEcho,
                           .promptTimeout = 1500};
    return c;
}

const Command& mkfsCommand()
{
    // The last step stays null because confirmDirect has five steps and never reaches kCheck.
    static const Command c{
        .prefix = "fixfilesys: ",
        .text = "sys mkfs",
        .confirm = Command::Confirm::Unawaited,
        .promptTimeout = 500,
        .progressPrefix = "fixfilesys: ",
        .steps = {"Setup SSH", "Start SSH", "Wait for prompt 1", "Send command: sys mkfs",
                  "Confirm reboot after sys mkfs", nullptr},
        .detailedSendFailure = true,
    };
    return c;
}

// The confirmation is the fifth progress step of the reformat.
constexpr Step kConfirmStep = kVerify;

} // namespace

ostrelSshInterface::ostrelSshInterface(Variant variant, std::string ip, std::string user,
                                       std::string pass, std::optional<bool> verboseFlag,
                                       SshBackendFactory backend, ChannelSettings channels)
    : m_variant(variant), ipAddr(std::move(ip)), username(std::move(user)),
      password(std::move(pass)),
      verbose(verboseFlag.value_or(variant == Variant::LogicalBuild && lbt::getDebugEnable())),
      m_backend(std::move(backend)), m_channels(channels)
{}

void ostrelSshInterface::print(const std::string& text) const
{
    if (m_variant == Variant::Bulk)
        utils::myPrint(text);
    else
        lbt::myPrint(text);
}

void ostrelSshInterface::progress(const char* prefix, const std::string& step)
{
    if (prefix == nullptr || step.empty())
        return;
    // Set before the policy is asked, so the last step reached is recorded in both variants, even
    // where nothing is printed.
    m_breadcrumb = step;
    if (policyOf(m_variant).printProgress)
        print(prefix + step);
}

// ---- response parse ----

namespace {

// Takes the reply by position: piece 0 is the echoed command, piece 1 the status word, the last
// piece the unfinished prompt line, and what lies between is data. "net
// redfish\r\nSUCCESS\r\nStatus: ON\r\n>" gives status SUCCESS and the single data line "Status:
// ON". Without a line end there is no status word and the result is empty.
std::optional<OstrelResponse> splitResponse(const SshInterfacePolicy& policy,
                                            const std::string& data)
{
    std::vector<std::string> lines = policy.escapedReplies ? splitEscaped(data) : splitAtCrLf(data);
    if (lines.size() < 2)
        return std::nullopt;
    OstrelResponse response{std::move(lines[1]), {}};
    // The bound i + 1 leaves out the last piece. With exactly two pieces the loop does not run,
    // and the response has a status but no data.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i)
        response.data.push_back(std::move(lines[i]));
    return response;
}

} // namespace

std::optional<OstrelResponse> ostrelSshInterface::parseOstrelData(const std::string& data) const
{
    const SshInterfacePolicy& policy = policyOf(m_variant);
    // Printed before the split, so a reply that cannot be parsed is still visible on the console.
    if (policy.printRawResponse)
        print("parseOstrelData: \"\"\"" + data + "\"\"\"");
    return splitResponse(policy, data);
}

// Keeps "off" apart from "unknown": {0, false} means that the PDU answered with something other
// than "Status: ON", {-1, false} that there was no usable answer. With one data line and dataLine
// 1 the result is the latter.
Result<bool> statusOnAnswer(const std::optional<OstrelResponse>& response, std::size_t dataLine)
{
    if (!response || response->status != kSuccess || response->data.size() <= dataLine)
        return {-1, false};
    return {0, response->data[dataLine] == kStatusOn};
}

// ---- direct forms ----

Result<bool> ostrelSshInterface::askDirect(const Command& c, const char* name)
{
    auto step = [&](Step s) { progress(c.progressPrefix, c.steps[s] ? c.steps[s] : ""); };
    step(kSetup);
    mySshClient session(m_variant, ipAddr, username, password, verbose, m_backend);
    session.setChannels(m_channels);
    SshSessionScope scope(session);
    step(kStart);
    if (const int status = session.initConnection(); status != 0) {
        print(std::string(c.prefix) + "initConnection failed");
        return {status, false};
    }
    step(kWait);
    if (const int status = session.clear_buffer(SshPrompt::command()); status != 0) {
        print(std::string(c.prefix) + "clear_buffer status: " + std::to_string(status));
        return {status, false};
    }
    step(kSend);
    const SshReply reply = session.sendCmd(c.text, SshPrompt::command());
    if (reply.status != 0 || !reply.value) {
        print(std::string(c.prefix) + "Send " + c.text + " failed");
        return {reply.status != 0 ? reply.status : -1, false};
    }
    step(kVerify);
    const auto response = parseOstrelData(*reply.value);
    if (response && response->status != kSuccess)
        noteRefusal(ipAddr, c.text, *response);
    if (!response || response->status != kSuccess) {
        if (c.reportsAnswer)
            print(std::string(name) +
                  " response parse is bad: " + (response ? response->status : std::string()) +
                  ", " + listText(response ? response->data : std::vector<std::string>{}));
        return {-1, false};
    }
    step(kCheck);
    const Result<bool> answer = statusOnAnswer(response, c.dataLine);
    if (answer.status == 0 && !answer.value && c.reportsAnswer)
        print(std::string(name) + " success FALSE");
    return answer;
}

int ostrelSshInterface::switchDirect(const Command& c)
{
    mySshClient session(m_variant, ipAddr, username, password, verbose, m_backend);
    session.setChannels(m_channels);
    SshSessionScope scope(session);
    if (const int status = session.initConnection(); status != 0) {
        print(std::string(c.prefix) + "initConnection failed");
        return status;
    }
    if (const int status = session.clear_buffer(SshPrompt::command()); status != 0) {
        print(std::string(c.prefix) + "clear_buffer status: " + std::to_string(status));
        const bool goOn = c.promptMiss == Command::PromptMiss::GoOn ||
                          (c.promptMiss == Command::PromptMiss::EndUnlessPolicy &&
                           policyOf(m_variant).enableGoesOnWithoutPrompt);
        if (!goOn)
            return status;
    }
    const SshReply reply = session.sendCmd(c.text, SshPrompt::command());
    if (reply.status != 0 || !reply.value) {
        print(std::string(c.prefix) + "Send " + c.text + " failed");
        return reply.status != 0 ? reply.status : -1;
    }
    const auto response = parseOstrelData(*reply.value);
    if (response && response->status != kSuccess)
        noteRefusal(ipAddr, c.text, *response);
    return response && response->status == kSuccess ? 0 : -1;
}

namespace {

// Every confirmed command reboots the PDU, which may drop the connection before it
// echoes the "y": once the "y" is out, that drop is the expected end, not a failure.
SshReply sendConfirmation(mySshClient& session, bool read)
{
    try {
        return session.sendCmd(kConfirmAnswer, kConfirmAnswer, std::nullopt, read);
    } catch (const TransportError&) {
        // If the "y" never went out, the PDU was not told to go ahead, so the error is a real
        // failure and passes on unchanged to the caller.
        if (!session.sent())
            throw;
        // The missing value tells confirmDirect that there is no echo to examine, so it ends with
        // Confirmed and does not read from the dropped connection.
        return {0, std::nullopt};
    }
}

} // namespace

ConfirmOutcome ostrelSshInterface::confirmDirect(const Command& c)
{
    auto step = [&](Step s) { progress(c.progressPrefix, c.steps[s] ? c.steps[s] : ""); };
    step(kSetup);
    mySshClient session(m_variant, ipAddr, username, password, verbose, m_backend);
    session.setChannels(m_channels);
    SshSessionScope scope(session);
    step(kStart);
    if (const int status = session.initConnection(); status != 0) {
        print(std::string(c.prefix) + "initConnection failed");
        return {status, ConfirmStage::NotAsked, {}};
    }
    step(kWait);
    // A missing first prompt is no reason to give up: the question may still come.
    if (const int status = session.clear_buffer(SshPrompt::command()); status != 0)
        print(std::string(c.prefix) + "clear_buffer status: " + std::to_string(status));
    step(kSend);
    const SshReply asked = session.sendCmd(c.text, questionPrompt(), c.promptTimeout);
    if (asked.status != 0 || !asked.value ||
        asked.value->find(kConfirmPrompt) == std::string::npos) {
        const int status = asked.status != 0 ? asked.status : -1;
        // A PDU that has nothing to do (a region already in effect) answers without asking.
        std::string answer;
        if (asked.status == 0 && asked.value)
            if (const auto response = splitResponse(policyOf(m_variant), *asked.value)) {
                answer = response->status;
                if (response->status != kSuccess)
                    noteRefusal(ipAddr, c.text, *response);
            }
        if (c.detailedSendFailure)
            print(std::string(c.prefix) + "Send " + c.text + " failed. Status: " +
                  std::to_string(status) + " Response: " + asked.value.value_or(""));
        else
            print(std::string(c.prefix) + "Send " + c.text + " failed");
        return {status, ConfirmStage::NotAsked, answer};
    }
    step(kConfirmStep);
    const SshInterfacePolicy& policy = policyOf(m_variant);
    const bool read = c.confirm == Command::Confirm::AwaitEcho || !policy.confirmWithoutReading;
    const SshReply answered = sendConfirmation(session, read);
    if (answered.status != 0) {
        print(std::string(c.prefix) + "Send " + kConfirmAnswer + " failed");
        // A "y" typed in full may have reached the PDU even though its echo did not come.
        return {
            answered.status, session.sent() ? ConfirmStage::Confirmed : ConfirmStage::NotSent, {}};
    }
    if (!read || !policy.readsConfirmAnswer || !answered.value)
        return {0, ConfirmStage::Confirmed, {}};
    return readConfirmAnswer(session, *answered.value);
}

Result<bool> ostrelSshInterface::isHttpsMode_direct()
{
    return askDirect(httpsQuestion(), "isHttpsMode_direct");
}

Result<bool> ostrelSshInterface::isRestfulEnabled_direct()
{
    return askDirect(restQuestion(), "isRestfulEnabled_direct");
}

int ostrelSshInterface::enableRestfulApi_direct()
{
    return switchDirect(restSwitch(true));
}

int ostrelSshInterface::disableRestfulApi_direct()
{
    return switchDirect(restSwitch(false));
}

// A status of 0 says that the "y" was sent, not that the PDU has finished its restart.
int ostrelSshInterface::rebootPDU_direct()
{
    return confirmDirect(rebootCommand()).status;
}

int ostrelSshInterface::upgradePDU_direct()
{
    return upgradePDU_outcome().status;
}

ConfirmOutcome ostrelSshInterface::upgradePDU_outcome()
{
    return confirmDirect(upgradeCommand());
}

// Drops the stage, so a configuration load that the PDU refused after the "y" still gives 0 here;
// use putconfPDU_outcome to see Refused.
int ostrelSshInterface::putconfPDU_direct()
{
    return putconfPDU_outcome().status;
}

ConfirmOutcome ostrelSshInterface::putconfPDU_outcome()
{
    return confirmDirect(putconfCommand());
}

int ostrelSshInterface::fixfilesys_direct()
{
    return confirmDirect(mkfsCommand()).status;
}

int ostrelSshInterface::setRegion(const std::string& region)
{
    return setRegion_outcome(region).status;
}

ConfirmOutcome ostrelSshInterface::setRegion_outcome(const std::string& region)
{
    if (!policyOf(m_variant).hasSetRegion)
        throw std::logic_error("setRegion: only the logical-build variant sets the region");
    const Command c{.prefix = "setRegion: ",
                    .text = region == "NA" ? "sys dualinput set na" : "sys dualinput set emea",
                    .confirm = Command::Confirm::AwaitEcho};
    ConfirmOutcome outcome = confirmDirect(c);
    // A PDU already in that region answers SUCCESS without asking, and does not reboot.
    if (outcome.stage == ConfirmStage::NotAsked && outcome.answer == kSuccess)
        outcome.status = 0;
    return outcome;
}

// ---- the plain names ----

namespace {

// The direct operations a worker process can run, with their result count and what
// the child sends back.
struct DirectOperation
{
    // Serves both as the lookup key in runCommandInThread and as the name of the worker tool, so
    // parent and child agree on it through this one table.
    const char* name;
    int nres;
    worker::WorkerResult (*run)(ostrelSshInterface&);
};

// The member function is a template argument, so each instance is an ordinary function whose
// address fits the run field.
template <int (ostrelSshInterface::*Fn)()> worker::WorkerResult statusOnly(ostrelSshInterface& i)
{
    return {(i.*Fn)(), ""};
}

template <Result<bool> (ostrelSshInterface::*Fn)()>
worker::WorkerResult withAnswer(ostrelSshInterface& i)
{
    const Result<bool> result = (i.*Fn)();
    // The answer crosses the process border as text; runCommandInThread turns exactly "true" back
    // into a bool.
    return {result.status, result.value ? "true" : "false"};
}

// The stage tells the job whether the PDU took the command; the guarded runner, which
// gives one result, does not look at it.
template <ConfirmOutcome (ostrelSshInterface::*Fn)()>
worker::WorkerResult withStage(ostrelSshInterface& i)
{
    const ConfirmOutcome outcome = (i.*Fn)();
    return {outcome.status, confirmStageName(outcome.stage)};
}

// The size must match the number of rows: a larger number would leave rows with a null name, which
// findOperation would then compare. The region command has no row, since workers build the bulk
// variant, which refuses it.
constexpr std::array<DirectOperation, 8> kDirectOperations{{
    {"isHttpsMode_direct", 2, withAnswer<&ostrelSshInterface::isHttpsMode_direct>},
    {"isRestfulEnabled_direct", 2, withAnswer<&ostrelSshInterface::isRestfulEnabled_direct>},
    {"enableRestfulApi_direct", 1, statusOnly<&ostrelSshInterface::enableRestfulApi_direct>},
    {"disableRestfulApi_direct", 1, statusOnly<&ostrelSshInterface::disableRestfulApi_direct>},
    {"rebootPDU_direct", 1, statusOnly<&ostrelSshInterface::rebootPDU_direct>},
    {"upgradePDU_direct", 1, withStage<&ostrelSshInterface::upgradePDU_outcome>},
    {"putconfPDU_direct", 1, withStage<&ostrelSshInterface::putconfPDU_outcome>},
    {"fixfilesys_direct", 1, statusOnly<&ostrelSshInterface::fixfilesys_direct>},
}};

const DirectOperation* findOperation(const std::string& name)
{
    for (const DirectOperation& op : kDirectOperations)
        if (name == op.name)
            return &op;
    return nullptr;
}

// A missing field reads as an empty string instead of an exception; for "verbose" that means off.
std::string field(const worker::Job& job, const char* key)
{
    const auto it = job.fields.find(key);
    return it == job.fields.end() ? std::string() : it->second;
}

constexpr const char* kConnectTimeoutField = "channels.connectTimeout";

// The channel settings a job carries for its child: the bound as whole seconds, or none.
ChannelSettings channelsOf(const worker::Job& job)
{
    const std::string seconds = field(job, kConnectTimeoutField);
    if (seconds.empty())
        return {};
    return {.connectTimeout = std::chrono::seconds(std::stoll(seconds))};
}

// The child's side of a guarded call: one attempt of the named direct operation.
template <std::size_t N> worker::WorkerResult sshRunThread(const worker::Job& job)
{
    const DirectOperation& op = kDirectOperations[N];
    ostrelSshInterface ssh(Variant::Bulk, field(job, "address"), field(job, "user"),
                           field(job, "password"), field(job, "verbose") == "1", {},
                           channelsOf(job));
    try {
        return op.run(ssh);
    } catch (const std::exception& e) {
        utils::myPrint("sshRunThread " + std::to_string(op.nres) + " EXCEPTION\n" +
                       exceptionTrace(e));
        return {-1, ""};
    }
}

template <std::size_t... I>
constexpr std::array<worker::Tool, sizeof...(I)> makeTools(std::index_sequence<I...>)
{
    return {{worker::Tool{kDirectOperations[I].name, sshRunThread<I>}...}};
}

constexpr auto kTools = makeTools(std::make_index_sequence<kDirectOperations.size()>{});

std::string resultText(int nres, const worker::WorkerResult& result)
{
    // For the log only: "[0, true]" for an operation with two results, "[0]" for one with a single
    // result, whose value is left out.
    return "[" + std::to_string(result.status) + (nres == 2 ? ", " + result.value : "") + "]";
}

Result<bool> runGuarded(ostrelSshInterface& ssh, const char* direct, const GuardedLimits& limits)
{
    return ssh.runCommandInThread(direct, limits.nres, limits.timeout, limits.retries);
}

} // namespace

const char* confirmStageName(ConfirmStage stage)
{
    for (const StageName& entry : kStageNames)
        if (entry.stage == stage)
            return entry.name;
    return "";
}

// The reverse of confirmStageName, for a stage that comes back as text from a worker. The match is
// exact, and an unknown name gives no stage rather than a default one.
std::optional<ConfirmStage> confirmStageFromName(const std::string& name)
{
    for (const StageName& entry : kStageNames)
        if (name == entry.name)
            return entry.stage;
    return std::nullopt;
}

namespace {
constexpr const char* kExternalLibraryField = "ssh.externalLibrary";
constexpr const char* kKeyChangeField = "ssh.keyChange";
} // namespace

worker::Job sshWorkerJob(const std::string& operation, const std::string& address,
                         const std::string& user, const std::string& password, bool verbose,
                         const ChannelSettings& channels)
{
    worker::Job job{operation,
                    {{"address", address},
                     {"user", user},
                     {"password", password},
                     {"verbose", verbose ? "1" : "0"},
                     {kExternalLibraryField, externalSshLibraryInUse() ? "1" : "0"},
                     {kKeyChangeField, trust::exportPermission(address)}}};
    if (channels.connectTimeout)
        job.fields[kConnectTimeoutField] = std::to_string(channels.connectTimeout->count());
    return job;
}

// The counterpart of sshWorkerJob in the child. It has to run before the operation, because
// sshRunThread does not look at these two fields. The permission is put in place here, while the
// library choice is only returned for the caller to act on.
bool takeSshWorkerContext(worker::Job& job)
{
    trust::importPermission(worker::takeField(job, kKeyChangeField));
    return worker::takeField(job, kExternalLibraryField) == "1";
}

std::span<const worker::Tool> ostrelSshWorkerTools()
{
    return kTools;
}

Result<bool> ostrelSshInterface::runCommandInThread(const std::string& command, int nres,
                                                    int timeout, int retries)
{
    if (nres != 1 && nres != 2)
        throw std::invalid_argument("Invalid nres " + std::to_string(nres));
    const DirectOperation* op = findOperation(command);
    if (op == nullptr || op->nres != nres)
        throw std::invalid_argument("runCommandInThread: no direct operation " + command +
                                    " with " + std::to_string(nres) + " results");
    if (!policyOf(m_variant).guarded)
        throw std::logic_error("runCommandInThread: the logical-build variant runs directly");
    const worker::Job job = sshWorkerJob(command, ipAddr, username, password, verbose, m_channels);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        utils::logDebug(ipAddr, "ThreadedSSH: Run. Try " + std::to_string(attempt));
        const worker::Outcome outcome = worker::runWorker(job, std::chrono::seconds(timeout));
        if (outcome.ending == worker::Ending::Overran) {
            utils::logDebug(ipAddr, "ThreadedSSH: timeout... try again.");
            continue;
        }
        if (outcome.ending == worker::Ending::NoResult) {
            utils::logDebug(ipAddr, "ThreadedSSH: the worker ended without a result (exit " +
                                        std::to_string(outcome.exitStatus) + "), try again.");
            continue;
        }
        if (outcome.result.status == -1) {
            utils::logDebug(ipAddr, "ThreadedSSH: connection error or at least one part of a "
                                    "command failed, try again.");
            continue;
        }
        utils::logDebug(ipAddr, "ThreadedSSH: success: " + std::to_string(outcome.exitStatus) +
                                    " " + resultText(nres, outcome.result));
        return {outcome.result.status,
                outcome.result.status == 0 && outcome.result.value == "true"};
    }
    utils::logError(ipAddr, "ThreadedSSH: timed out. No more retries.");
    return {kStatusTimedOut, false};
}

Result<bool> ostrelSshInterface::isHttpsMode()
{
    if (!policyOf(m_variant).guarded)
        return isHttpsMode_direct();
    return runGuarded(*this, "isHttpsMode_direct", kQuestionLimits);
}

Result<bool> ostrelSshInterface::isRestfulEnabled()
{
    if (!policyOf(m_variant).guarded)
        return isRestfulEnabled_direct();
    return runGuarded(*this, "isRestfulEnabled_direct", kQuestionLimits);
}

int ostrelSshInterface::enableRestfulApi()
{
    if (!policyOf(m_variant).guarded)
        return enableRestfulApi_direct();
    // The switch has no answer of its own, so the bool from runGuarded is dropped.
    return runGuarded(*this, "enableRestfulApi_direct", kSwitchLimits).status;
}

int ostrelSshInterface::disableRestfulApi()
{
    if (!policyOf(m_variant).guarded)
        return disableRestfulApi_direct();
    return runGuarded(*this, "disableRestfulApi_direct", kSwitchLimits).status;
}

int ostrelSshInterface::rebootPDU()
{
    if (!policyOf(m_variant).guarded)
        return rebootPDU_direct();
    return runGuarded(*this, "rebootPDU_direct", kSwitchLimits).status;
}

int ostrelSshInterface::fixfilesys()
{
    if (!policyOf(m_variant).guarded)
        return fixfilesys_direct();
    // Unlike the other guarded calls this is a single run of at most 500 seconds, so even one -1
    // from the worker is reported as kStatusTimedOut.
    return runGuarded(*this, "fixfilesys_direct", kMkfsLimits).status;
}

} // namespace ostrel
