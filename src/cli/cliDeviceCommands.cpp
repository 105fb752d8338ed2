// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/cliDeviceCommands.h"

#include "cli/addressWords.h"
#include "cli/cliPrompt.h"
#include "cli/cliScan.h"
#include "cli/cliTargets.h"
#include "cli/interruptGuard.h"
#include "cli/requestChecks.h"
#include "cli/workFolderLock.h"
#include "ostrel/clients/curlLibrary.h"
#include "ostrel/clients/snmpClient.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/fileAccess.h"

#include <array>
#include <cstdlib>
#include <optional>

namespace ostrel::cmdline {

namespace {

struct Question
{
    const char* prompt;
    bool secret = false;
};

const Question kUser{"User name: "};
const Question kPassword{"Password: ", true};

// The command's words with the missing ones asked for, in order. Empty when the operator
// ended the input or interrupted a prompt; the command is then abandoned.
std::optional<Words> completeWords(const Words& given, const std::vector<Question>& questions)
{
    Words words = given;
    for (std::size_t i = words.size(); i <= questions.size(); ++i) {
        PromptResult result = ask(questions[i - 1].prompt, questions[i - 1].secret);
        if (result.answer != Answer::Line) {
            say("");
            say(abandonedAt(result.answer, given.front()));
            return std::nullopt;
        }
        words.push_back(result.line);
    }
    return words;
}

std::optional<std::uint32_t> addressOf(const std::string& word)
{
    auto address = parseDottedIpv4(word);
    if (!address)
        say("Error: '" + word + "' is not a dotted IPv4 address");
    return address;
}

// Enough addresses at once that a /24 of hosts that answer ping but not SNMP takes about
// one SNMP time limit.
constexpr std::size_t kScanInFlight = 256;

// The test rig's way back to one address after the other, for comparison.
bool sequentialScan()
{
    const char* value = std::getenv("OSTREL_SCAN_SEQUENTIAL");
    return value != nullptr && std::string(value) == "1";
}

const LargeSetWording kScanWording{
    .holds = "range holds",
    .refusal = "a range that large is scanned only when confirmed at a terminal",
    .question = "Scan them all?",
    .abandoned = "Scan abandoned",
};

// The checks of the request before any PDU is contacted, then the working folder held for
// the command; unset after saying why the command cannot run. The lines go through the
// console output, so that the window shows them too.
std::optional<WorkFolderHold> readyToRun(const RunRequest& request)
{
    const std::vector<std::string> problems = requestProblems(request);
    for (const std::string& line : problems)
        utils::myPrint(line, true);
    if (!problems.empty())
        return std::nullopt;
    return holdWorkFolder();
}

RunRequest readingRequest(const char* label, const std::string& path, std::uintmax_t maxBytes)
{
    RunRequest request;
    request.reads.push_back({label, path, maxBytes});
    return request;
}

int scanWith(const Words& words, const AddressTest& isPdu)
{
    auto first = addressOf(words[1]);
    auto last = first ? addressOf(words[2]) : std::nullopt;
    if (!last)
        return 1;
    const std::uint64_t count = *last < *first ? 0 : std::uint64_t{*last} - *first + 1;
    if (count > kLargestUnconfirmedSet && !largeSetConfirmed(count, kScanWording))
        return 1;
    RunRequest request;
    if (utils::storesToFile())
        request.writes.push_back({utils::IP_FILE, utils::IP_FILE});
    const auto hold = readyToRun(request);
    if (!hold)
        return 1;
    auto found = sequentialScan() ? discover(*first, *last, ping, isPdu)
                                  : discoverConcurrently(*first, *last, ping, isPdu, kScanInFlight);
    if (utils::storeDeviceTable(found) != 0) {
        say("Store Table Failed");
        return 1;
    }
    return 0;
}

// The device table for a bulk command: empty with the status when it cannot run.
std::optional<DeviceList> bulkTable(int& status)
{
    auto [loaded, list] = utils::loadDeviceTable();
    if (loaded != 0) {
        say("Load Table Failed");
        status = 1;
        return std::nullopt;
    }
    if (list.empty()) {
        say("Error: no IP addresses were specified");
        status = 2;
        return std::nullopt;
    }
    if (!addressesUsable(list, utils::deviceTableName())) {
        status = 1;
        return std::nullopt;
    }
    return list;
}

void debugByItemCount(const CommandCall& call, std::size_t above)
{
    if (call.command.itemCount() > above)
        utils::debugEnable(true);
}

// Asks until one of the four states is typed; empty when the input ends.
std::optional<std::string> askOutletState()
{
    for (;;) {
        PromptResult result =
            ask("New Outlet State [None|All_On|All_Off|Specified_On_Others_Off]: ");
        if (result.answer != Answer::Line) {
            say("");
            say(abandonedAt(result.answer, "namecfg"));
            return std::nullopt;
        }
        if (isOutletState(result.line))
            return result.line;
        say("\tnew_outlet_state: None = No change. All_On = Set all on. All_Off = Set all off. "
            "Specified_On_Others_Off = If a name is given, set to on, else set outlet off.");
    }
}

// A bulk command of a file, a user and a password: putconf and putlbtconf. `fileLabel`
// names the file in the problem lines.
int fileJobCommand(const CommandCall& call, const char* filePrompt, const char* fileLabel,
                   std::uintmax_t maxBytes, const PutconfDriver& driver)
{
    auto words = completeWords(call.command.words, {{filePrompt}, kUser, kPassword});
    if (!words)
        return 1;
    debugByItemCount(call, 4);
    const auto hold = readyToRun(readingRequest(fileLabel, (*words)[1], maxBytes));
    if (!hold)
        return 1;
    int status = 0;
    auto table = bulkTable(status);
    if (!table)
        return status;
    const InterruptGuard interrupts;
    return driver(*table, (*words)[1], (*words)[2], (*words)[3], call.failed, call.passed,
                  call.context.run);
}

} // namespace

bool isOutletState(const std::string& state)
{
    static const std::array<const char*, 4> kStates{"None", "All_On", "All_Off",
                                                    "Specified_On_Others_Off"};
    for (const char* known : kStates)
        if (state == known)
            return true;
    return false;
}

// With --community-file the community comes from the file and is neither asked for nor
// taken from the command's words.
int scanCommand(const CommandCall& call)
{
    const std::optional<std::string>& fromFile = call.context.community;
    if (fromFile && call.command.words.size() > 3) {
        say("Error: the community string is given both as a word of scan and by "
            "--community-file; give it one way only");
        return 1;
    }
    std::vector<Question> questions{{"Start IP address: "}, {"End IP address: "}};
    if (!fromFile)
        questions.push_back({"Community String: "});
    auto words = completeWords(call.command.words, questions);
    if (!words)
        return 1;
    const std::string community = fromFile ? *fromFile : (*words)[3];
    initSnmpLibrary(); // once, before the scan's threads
    return scanWith(*words,
                    [&](const std::string& address) { return isOstrelBySnmp(address, community); });
}

int scanhttpsCommand(const CommandCall& call)
{
    auto words = completeWords(call.command.words,
                               {{"Start IP address: "}, {"End IP address: "}, kUser, kPassword});
    if (!words)
        return 1;
    const std::string& user = (*words)[3];
    const std::string& password = (*words)[4];
    initCurlLibrary(); // once, before the scan's threads
    return scanWith(*words, [&](const std::string& address) {
        return isOstrelByHttps(address, user, password);
    });
}

int upgradeCommand(const CommandCall& call, const UpgradeDriver& driver)
{
    auto words = completeWords(call.command.words, {{"Version to upgrade to: "}, kUser, kPassword});
    if (!words)
        return 1;
    debugByItemCount(call, 4);
    RunRequest request;
    request.release = (*words)[1];
    const auto hold = readyToRun(request);
    if (!hold)
        return 1;
    if (const auto notice = missingImageNotice((*words)[1]))
        utils::myPrint(*notice, true);
    const bool allowDowngrade = call.command.flag.value_or(words->size() > 4);
    int status = 0;
    auto table = bulkTable(status);
    if (!table)
        return status;
    const InterruptGuard interrupts;
    return driver(*table, (*words)[1], (*words)[2], (*words)[3], allowDowngrade, call.failed,
                  call.passed, call.context.run);
}

int putconfCommand(const CommandCall& call, const PutconfDriver& driver)
{
    return fileJobCommand(call, "conf.ini to upload: ", "the conf.ini file",
                          utils::kConfIniMaxBytes, driver);
}

int putlbtconfCommand(const CommandCall& call, const PutconfDriver& driver)
{
    return fileJobCommand(call, "config.csv to apply: ", "the config.csv file",
                          utils::kWorkbookMaxBytes, driver);
}

int namecfgCommand(const CommandCall& call, const NamecfgDriver& driver)
{
    auto words = completeWords(call.command.words, {{"names.csv to apply: "}, kUser, kPassword});
    if (!words)
        return 1;
    if (words->size() < 5) {
        auto state = askOutletState();
        if (!state)
            return 1;
        words->push_back(*state);
    }
    debugByItemCount(call, 6);
    const auto hold =
        readyToRun(readingRequest("the names.csv file", (*words)[1], utils::kNamesCsvMaxBytes));
    if (!hold)
        return 1;
    int status = 0;
    auto table = bulkTable(status);
    if (!table)
        return status;
    const InterruptGuard interrupts;
    return driver(*table, (*words)[2], (*words)[3], (*words)[1], (*words)[4], call.context.run);
}

} // namespace ostrel::cmdline
