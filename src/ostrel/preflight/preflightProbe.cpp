// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/preflight/preflightProbe.h"

#include "logical_build_tool/defines.h"
#include "logical_build_tool/parseOstrelCsv.h"
#include "logical_build_tool/workbookCheck.h"
#include "ostrel/clients/ftpsGreeting.h"
#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/serviceGreeting.h"
#include "ostrel/clients/sshClient.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/ostrelJsonInterface.h"
#include "ostrel/interface/ostrelSnmpInterface.h"
#include "ostrel/namecfg/namesCsv.h"
#include "ostrel/preflight/preflightPlan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace ostrel::preflight {

namespace {

using namespace std::chrono_literals;

// Used for the SSH greeting and again for the FTPS one, each with its own full limit.
constexpr std::chrono::seconds kGreetingLimit{10};
constexpr std::chrono::seconds kWebLimit{20};

// One command over the open session; unset when it got no answer with a status word.
std::optional<CliAnswer> ask(mySshClient& session, const std::string& command)
{
    const SshReply reply = session.sendCmd(command, SshPrompt::command());
    if (reply.status != 0 || !reply.value)
        return std::nullopt;
    return splitCliAnswer(*reply.value);
}

// Reads one data line, counted from 0 after the status word. Unset means the answer failed or was
// too short; any text other than "Status: ON" reads as false. Callers rely on the difference
// between off and unknown.
std::optional<bool> statusOn(const std::optional<CliAnswer>& answer, std::size_t line)
{
    if (!answer || answer->status != "SUCCESS" || answer->data.size() <= line)
        return std::nullopt;
    return answer->data[line] == "Status: ON";
}

// SSH: the login, the host key, the web settings and the chain's firmware.
void probeSsh(PduFindings& found, const std::string& user, const std::string& password)
{
    found.sshAnswers = greetingLine(found.address, 22, kGreetingLimit).has_value();
    mySshClient session = mySshClient::readOnlyProbe(found.address, user, password);
    found.sshLogin = session.initConnection();
    found.hostKey = trust::lastSeen(trust::Kind::SshHostKey, found.address);
    if (*found.sshLogin != 0) {
        found.sshError = session.getLastError();
        return;
    }
    SshSessionScope scope(session);
    (void)session.clear_buffer(SshPrompt::command());
    const auto versions = ask(session, "sys ver");
    if (versions && versions->status == "SUCCESS")
        found.chainFirmware = chainReleases(*versions);
    found.https = statusOn(ask(session, "net https"), 1);
    found.restApi = statusOn(ask(session, "net redfish"), 0);
}

// The web server on the scheme in use, asked without a login: whether it answers and,
// over HTTPS, the certificate.
void probeWebServer(PduFindings& found)
{
    // When SSH could not tell the scheme, HTTPS is assumed, here and in probeWebPages.
    const bool https = found.https.value_or(true);
    found.webScheme = https ? "https" : "http";
    try {
        JsonTransport transport(found.address, https, kWebLimit);
        // The status is kept whatever its value, since an error status also shows that the server
        // answers. An exception leaves webStatus unset and becomes a note, so the probe goes on.
        found.webStatus =
            transport.post(found.webScheme + "://" + found.address + "/", "{}").status;
    } catch (const std::exception& error) {
        found.notes.push_back(std::string("web: ") + error.what());
    }
    if (https)
        found.certificate = trust::lastSeen(trust::Kind::TlsCertificate, found.address);
}

// A community the PDU already grants this host for reading, from its SNMP v1 users. The
// tool's own address as the PDU sees it (an event-log read after a 3 s pause) is looked
// up only for an entry that names a host.
std::optional<std::string> grantedCommunity(ostrelJsonInterface& web)
{
    bool looked = false;
    for (int entry = 0; entry <= SNMP_USER_INDEX; ++entry) {
        const Result<SnmpV1User> user = web.getV1User(entry);
        if (user.status != 0)
            return std::nullopt;
        const SnmpV1User& u = user.value;
        if (!u.enable || u.readStr.empty() || !u.ipaddr)
            continue;
        if (*u.ipaddr != "0.0.0.0" && !std::exchange(looked, true))
            web.discoverOwnAddress();
        if (*u.ipaddr == "0.0.0.0" || *u.ipaddr == web.myIPaddress())
            return u.readStr;
    }
    return std::nullopt;
}

// The chain's firmware as the upgrade job reads it, for a PDU whose CLI did not list it;
// empty when a read fails.
std::vector<std::string> webChainFirmware(ostrelJsonInterface& web)
{
    // A failed count skips the loop and gives an empty list. A failed release read drops those
    // already collected, because a partial list would pass for a shorter chain and be planned as
    // such.
    const Result<long long> count = web.getPduCount();
    std::vector<std::string> releases;
    for (int pdu = 1; count.status == 0 && pdu <= count.value; ++pdu) {
        const Result<std::string> release = web.getFirmwareVersion(pdu);
        if (release.status != 0)
            return {};
        releases.push_back(release.value);
    }
    return releases;
}

// The web pages a job reads before it switches anything: outlet control, the SNMP
// settings. Returns a read community the PDU already grants, when there is one.
std::optional<std::string> probeWebPages(PduFindings& found, const std::string& user,
                                         const std::string& password)
{
    if (found.restApi == false) {
        found.wouldNeed.push_back("the REST API (web login, outlet control and SNMP settings)");
        return std::nullopt;
    }
    ostrelJsonInterface web(Variant::Bulk, found.address, found.https.value_or(true), user,
                            password);
    std::optional<std::string> community;
    try {
        found.webLogin = web.loginWithoutOwnAddress();
        if (*found.webLogin != 0)
            return std::nullopt;
        if (const auto outlets = web.getOutletControlEnable(); outlets.status == 0)
            found.outletControl = outlets.value.enable != 0;
        if (const auto snmp = web.getSnmpStatus(); snmp.status == 0 && snmp.value.contains("main"))
            found.snmpV12 = snmp.value["main"].value("v12_enable", false) == true;
        if (found.snmpV12 == true)
            community = grantedCommunity(web);
        if (found.chainFirmware.empty())
            found.chainFirmware = webChainFirmware(web);
    } catch (const std::exception& error) {
        found.notes.push_back(std::string("web pages: ") + error.what());
    }
    try {
        (void)web.logoutOfPDU();
    } catch (const std::exception&) {
        // The session ends with the PDU's own time limit.
    }
    return community;
}

// Any value other than 1 or 2 is shown as its number, so 3 gives "3".
std::string stateWord(long long state)
{
    return state == 2 ? "on" : state == 1 ? "off" : std::to_string(state);
}

// The outlet state the name configuration leaves; unset when it leaves it alone.
std::optional<long long> targetState(const std::string& outletState, const std::string& name)
{
    // In "Specified_On_Others_Off" the name decides: an outlet with a name goes on, and one with
    // an empty name goes off, as does one without a row because the caller passes an empty name
    // for it. Other texts leave the state alone.
    if (outletState == "All_On")
        return 2;
    if (outletState == "All_Off")
        return 1;
    if (outletState == "Specified_On_Others_Off")
        return name.empty() ? 1 : 2;
    return std::nullopt;
}

// Compares name and state separately for each outlet of one PDU. A value that cannot be read gives
// no change, so the list may be shorter than what the job would do.
void outletChanges(PduFindings& found, const ostrelSnmpInterface& snmp,
                   const namecfg::NamesFile& file, const std::string& outletState, int pdu)
{
    const Result<long long> outlets = snmp.getOutletCount(pdu);
    for (int outlet = 1; outlets.status == 0 && outlet <= outlets.value; ++outlet) {
        const std::string where = fmt::format("outlet {}.{}", pdu, outlet);
        const auto wanted = file.outletName(pdu, outlet);
        // A row with an empty name still counts: "A" on the PDU and an empty name in the file is a
        // change to empty. An outlet without a row keeps its name, though its state may still
        // change.
        if (wanted) {
            const auto name = snmp.getOutletName(pdu, outlet);
            if (name.status == 0 && name.value != *wanted)
                found.changes.push_back({where + " name", name.value, *wanted});
        }
        const auto target = targetState(outletState, wanted.value_or(""));
        const auto state = snmp.getOutletState(pdu, outlet);
        if (target && state.status == 0 && state.value != *target)
            found.changes.push_back({where + " state", stateWord(state.value), stateWord(*target)});
    }
}

// What the name configuration would change, read with the community the PDU grants.
void nameChanges(PduFindings& found, const std::string& community, const Request& request)
{
    const ostrelSnmpInterface snmp(Variant::Bulk, found.address, community, "", false);
    const Result<long long> count = snmp.getPduCount();
    // The PDU count doubles as the test of whether the community works. It is made for every
    // operation, and the comparison follows for the name configuration alone.
    found.snmpReadable = count.status == 0;
    if (!found.snmpReadable || request.operation != Request::Operation::NameCfg)
        return;
    namecfg::NamesFile file;
    try {
        file = namecfg::readNamesCsvFile(request.file);
    } catch (const namecfg::NamesCsvError& error) {
        // Sets the error but leaves errorClass at Other; planFor then reports the text as the
        // reason.
        found.error = error.what();
        return;
    }
    for (int pdu = 1; pdu <= count.value; ++pdu) {
        // PDU names go by position, not by a number in the file: the first "NAME" row is for PDU
        // 1, the second for PDU 2. Rows beyond the end of the chain are not looked at.
        const auto index = static_cast<std::size_t>(pdu - 1);
        const auto name = snmp.getPDUName(pdu);
        if (index < file.pduNames.size() && name.status == 0 && name.value != file.pduNames[index])
            found.changes.push_back(
                {fmt::format("PDU {} name", pdu), name.value, file.pduNames[index]});
        outletChanges(found, snmp, file, request.outletState, pdu);
    }
}

// The sections and subsections the workbook's column for the PDU sets, with the number
// of fields of each; values are not shown (they hold passwords). The column's problems,
// as the push prints them before its first connection, fail the plan.
void readWorkbook(PduFindings& found, const std::string& workbook, const std::string& user)
{
    const auto columns = lbt::getCsvCabinetNumber(workbook);
    if (columns.status != 0) {
        found.error = "the workbook " + workbook + " cannot be read";
        return;
    }
    const auto column = std::find_if(columns.value.begin(), columns.value.end(),
                                     [&](const auto& c) { return c.text == found.address; });
    if (column == columns.value.end()) {
        found.error = "the workbook has no column for " + found.address;
        return;
    }
    lbt::Conversion converted;
    try {
        converted = lbt::convertCSVtoJSON(workbook, column->column, lbt::OverlongValues::List);
    } catch (const lbt::WorkbookError& error) {
        converted.message = error.what();
    }
    if (converted.status != 0) {
        found.error = "the workbook's column cannot be read: " + converted.message;
        return;
    }
    for (const auto& [section, subsections] : converted.cabinet)
        for (const auto& [subsection, fields] : subsections)
            if (!fields.empty()) {
                ++found.workbookSections;
                found.notes.push_back(fmt::format("the workbook sets {}{}{}: {} field{}", section,
                                                  subsection.empty() ? "" : "/", subsection,
                                                  fields.size(), fields.size() == 1 ? "" : "s"));
            }
    found.notes.push_back("the workbook's values are not compared with the PDU's settings");
    const auto problems =
        lbt::checkCabinet(converted.cabinet, column->column, user, converted.overlong);
    for (const lbt::WorkbookFinding& problem : problems)
        found.notes.push_back(lbt::findingLine(problem));
    if (!problems.empty()) {
        found.error = fmt::format("{} problem(s) in the workbook's column {}", problems.size(),
                                  column->column);
        found.errorClass = record::FailureClass::InvalidWorkbook;
    }
}

using record::FailureClass;

// The refusal with both fingerprints, as a run would word it, so that the recorded key can
// be forgotten from the preflight's report as from a run's.
std::string changedKeyProblem(trust::Kind kind, const std::string& address)
{
    if (auto refusal = trust::lastRefusal(kind, address))
        return *std::move(refusal);
    return std::string("the ") + trust::keyName(kind) + " has changed (see " +
           trust::storeFile(kind) + ")";
}

// The first reason the PDU cannot be planned, from what the channels gave.
std::optional<std::pair<std::string, FailureClass>> blockingProblem(const PduFindings& found)
{
    using Problem = std::pair<std::string, FailureClass>;
    for (const auto& [status, kind] : {std::pair{found.hostKey, trust::Kind::SshHostKey},
                                       std::pair{found.certificate, trust::Kind::TlsCertificate}})
        if (status == trust::PeerStatus::Changed)
            return Problem{changedKeyProblem(kind, found.address), FailureClass::KeyChanged};
    if (found.sshLogin == kStatusRefusedLogin)
        return Problem{"the SSH login was refused", FailureClass::LoginRefused};
    if (found.sshLogin != 0)
        return Problem{"no SSH session: " + (found.sshError.empty() ? "no answer" : found.sshError),
                       FailureClass::Unreachable};
    if (found.webLogin && *found.webLogin != 0)
        return Problem{fmt::format("the web login failed ({})", *found.webLogin),
                       *found.webLogin == kStatusWebLoginUnauthorized ? FailureClass::LoginRefused
                                                                      : FailureClass::Other};
    if (found.chainFirmware.empty())
        return Problem{"the firmware versions could not be read (SSH sys ver, web API)",
                       FailureClass::Other};
    return std::nullopt;
}

} // namespace

PduFindings probePdu(const std::string& address, const std::string& user,
                     const std::string& password, const Request& request)
{
    PduFindings found;
    found.address = address;
    probeSsh(found, user, password);
    if (found.sshLogin == 0) {
        probeWebServer(found);
        if (const auto community = probeWebPages(found, user, password))
            nameChanges(found, *community, request);
    }
    if (request.operation == Request::Operation::LbtConf)
        readWorkbook(found, request.file, user);
    // The transfers check the same certificate as the web pages over HTTPS.
    const FtpsGreeting ftps = readFtpsGreeting(address, kGreetingLimit);
    found.ftpsBanner = ftps.banner;
    if (const auto seen = trust::lastSeen(trust::Kind::TlsCertificate, address))
        found.certificate = seen;
    if (ftps.banner && !ftps.tlsCompleted && !ftps.error.empty())
        found.notes.push_back("FTPS: " + ftps.error);
    const bool switchesRestApi = request.operation == Request::Operation::Upgrade ||
                                 request.operation == Request::Operation::LbtConf;
    if (found.restApi == false && switchesRestApi)
        found.notes.push_back("the job would switch the REST API on and back off");
    if (request.operation == Request::Operation::NameCfg && !found.snmpReadable)
        found.wouldNeed.push_back("SNMP (a temporary community) to read the names");
    if (const auto problem = blockingProblem(found); problem && !found.error) {
        found.error = problem->first;
        found.errorClass = problem->second;
    }
    return found;
}

} // namespace ostrel::preflight
