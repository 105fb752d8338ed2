// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelJsonInterface.h"

#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"
#include "ostrel/interface/jsonWire.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace ostrel {

namespace {

using namespace std::chrono_literals;
using jsonwire::cookieBody;

// Everything in which the two variants differ, side by side. The requests and bodies
// are the same; which operations a variant has is marked on each operation.
struct JsonPolicy
{
    // Names the variant in the error that requireVariant() throws.
    const char* name;
    std::chrono::seconds JSON_TIMEOUT; // connecting and each wait for an answer
    bool printAlways;                  // diagnostics regardless of `verbose`
    bool missingVerboseIsDebug;        // a missing `verbose` takes the debug switch
    bool unauthorizedIsRefusal;        // a login answered 401 gives -3 rather than -1
    const char* loginFailed;           // {} is the answer's status
    const char* logoutFailed;          // {} is the HTTP status
    const char* eventLogUnparsed;      // followed by the event log on the next lines
    // Both variants reach their output through these two pointers, so the session code has no
    // branch on the variant for printing. Only debug is given the device's address.
    void (*print)(const std::string& text);
    void (*debug)(const std::optional<std::string>& device, const std::string& text);
};

struct JsonPolicies
{
    JsonPolicy bulk;
    JsonPolicy logicalBuild;
};

// The two Failed texts are format strings used at run time, so a literal brace in them would have
// to be doubled. A text without {} is fine: the format library ignores an argument that is not
// used, so "Login failed" just leaves the status out.
const JsonPolicies kPolicies{
    .bulk = {.name = "bulk",
             .JSON_TIMEOUT = 30s,
             .printAlways = false,
             .missingVerboseIsDebug = false,
             .unauthorizedIsRefusal = true,
             .loginFailed = "loginIntoToPDU:Login failed: {}",
             .logoutFailed = "logoutOfPDU:Logout failed: {}",
             .eventLogUnparsed = "Event Log parsing error. Falling back to 0.0.0.0. Contents:",
             .print = [](const std::string& text) { utils::myPrint(text); },
             .debug = utils::logDebug},
    .logicalBuild = {.name = "logical-build",
                     .JSON_TIMEOUT = 50s,
                     .printAlways = true,
                     .missingVerboseIsDebug = true,
                     .unauthorizedIsRefusal = false,
                     .loginFailed = "Login failed",
                     .logoutFailed = "Logout failed. Status: {}",
                     .eventLogUnparsed = "Event Log parsing error. Contents:",
                     .print = [](const std::string& text) { lbt::myPrint(text); },
                     .debug = lbt::logDebug},
};

const JsonPolicy& policyOf(Variant variant)
{
    return variant == Variant::Bulk ? kPolicies.bulk : kPolicies.logicalBuild;
}

// Each key leads to a pair of page names, the reading page first. Keys may share a page: pduPower
// and pduEnergy both read pdu_alarm_get but write to different pages, so neither can be derived
// from the other.
const OperateTable kOperateTable{
    {"pwpolicy", {"xhrpwpolicyget.jsp", "xhrpwpolicyset.jsp"}},
    {"user", {"xhrusersgetgrid.jsp", "xhrusersgetgrid.jsp"}},
    {"phaseCurrent", {"xhripscurrentalarmget.jsp", "xhripscurrentalarmset.jsp"}},
    {"phaseVolt", {"xhripsvoltagealarmget.jsp", "xhripsvoltagealarmset.jsp"}},
    {"phaseActPower", {"xhripactpwralarmget", "xhripactpwralarmset"}},
    {"phaseAppPower", {"xhripapppwralarmget", "xhripapppwralarmset"}},
    {"pduPower", {"pdu_alarm_get", "xhrpdualarmset.jsp"}},
    {"pduEnergy", {"pdu_alarm_get", "xhrpduKWHalarmset.jsp"}},
    {"sysInfo", {"sys_info_get.jsp", "sys_info_set.jsp"}},
    {"ipConfig", {"xhrnetworkget.jsp", "xhrnetworkset.jsp"}},
    {"datetime", {"xhrdatetimeget.jsp", "xhrdatetimepost.jsp"}},
    {"sensorInfo", {"sensors_get", ""}},
    {"sensorAlarmInfo", {"sensors_alarm_get", ""}},
    {"powershare", {"xhrpowershareget.jsp", "xhrpowershareset.jsp"}},
    {"harnesscfg", {"xhrgetharnessconf", "xhrsetharnessconf"}},
    {"tempUnits", {"", "xhrchangeTemperature.jsp"}},
    {"rackaccess", {"xhrihidget.jsp", "xhrihidset.jsp"}},
    {"syslog", {"xhrsyslogget.jsp", "xhrsyslogpost.jsp"}},
    {"snmp", {"xhrsnmpget.jsp", "xhrsnmppost.jsp"}},
    {"emailAddr", {"smtp_get", "smtp_set"}},
    {"emailServer", {"xhrsmtpget.jsp", "xhrsetsmtppost.jsp"}},
};

// Compared as a prefix in discoverOwnAddress(), so an answer with a line end or more text after it
// still counts as no log.
constexpr const char* kNoEventLog = "No event log found";
// More outlets than any PDU has: a larger count is a broken answer, not a PDU to work on.
constexpr long long kMaxOutlets = 1024;
// Answers nest a few levels; deeper ones are refused before anything walks them.
constexpr int kMaxAnswerDepth = 32;
// Each try contains one kEventLogPause, so a login that uses up its three tries spends at least 9
// s waiting.
constexpr int kEventLogTries = 3;
constexpr auto kEventLogPause = 3s;

// ---- reading answers: a missing or mistyped member is the PDU's fault ----

[[noreturn]] void badAnswer(const std::string& page, const std::string& what)
{
    // Being [[noreturn]], it lets the helpers below go on after a failed check without an else
    // branch or a dummy return value.
    throw ProtocolError("answer of " + page + ": " + what);
}

// The reference returned points into value, so the caller must keep value alive while using it. A
// temporary is fine within one full expression, as in loginIntoToPDU().
const JsonValue& memberOf(const JsonValue& value, const char* name, const std::string& page)
{
    if (!value.is_object())
        badAnswer(page, std::string("not an object where member ") + name + " was expected");
    auto found = value.find(name);
    if (found == value.end())
        badAnswer(page, std::string("no member ") + name);
    return *found;
}

JsonValue& memberOf(JsonValue& value, const char* name, const std::string& page)
{
    // as_const selects the overload above; without it this function would call itself without end.
    // Casting const away is allowed here because value came in as non-const.
    return const_cast<JsonValue&>(memberOf(std::as_const(value), name, page));
}

const JsonValue& arrayOf(const JsonValue& value, const std::string& page)
{
    if (!value.is_array())
        badAnswer(page, "not an array where one was expected");
    return value;
}

// Counts from 0. The index is signed so that "last element" of an empty array arrives as -1 and is
// refused here, where an unsigned index would have wrapped to a huge number.
JsonValue& elementOf(JsonValue& array, long long index, const std::string& page)
{
    if (!array.is_array() || index < 0 || static_cast<std::size_t>(index) >= array.size())
        badAnswer(page, "no element " + std::to_string(index));
    return array[static_cast<std::size_t>(index)];
}

const JsonValue& elementOf(const JsonValue& array, long long index, const std::string& page)
{
    // The range check in the other overload is what keeps this cast harmless: the library's
    // non-const operator[] extends an array when the index is past its end, and the check means
    // that it is not reached with such an index.
    return elementOf(const_cast<JsonValue&>(array), index, page);
}

// A value as it appears in an error message: short, whatever the PDU sent.
std::string shortText(const JsonValue& value)
{
    constexpr std::size_t kShown = 80;
    std::string text = jsonwire::wireText(value);
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// The integer a value holds: a JSON integer, a float without a fraction or decimal text;
// unset for anything else and for integers beyond long long.
std::optional<long long> exactInteger(const JsonValue& value)
{
    // Has to come before the is_number_integer() test, which is true for unsigned numbers as well.
    // Taken that way, a value above 2^63-1 would turn into a wrong, negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<unsigned long long>();
        if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        // 2^63 is exact in a double; beyond it the conversion would be undefined.
        constexpr double kLimit = 9223372036854775808.0;
        const double number = value.get<double>();
        // The trunc comparison lets 5.0 through as 5 and refuses 5.5. The lower limit is inclusive
        // and the upper one exclusive because long long runs from -2^63 to 2^63-1.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -kLimit ||
            number >= kLimit)
            return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::size_t used = 0;
        // stoll stops at the first character it can't use, so the count of used characters must
        // match the length: "12" gives 12, while "12a" uses two of three characters and is unset.
        // Its two exceptions, for text without a number and for a number out of range, both derive
        // from logic_error and also end as unset.
        try {
            const long long number = std::stoll(text, &used);
            if (used == text.size())
                return number;
        } catch (const std::logic_error&) {
        }
    }
    // Booleans, null, arrays and objects end up here too, which is why flagValue() has to look at
    // booleans itself.
    return std::nullopt;
}

// Every number the tool takes from a PDU comes through here, checked against the range
// its use allows; anything else is the PDU's fault.
long long integerIn(const JsonValue& value, long long lowest, long long highest,
                    const std::string& page)
{
    // Both limits are inclusive. The test for an unset number must stay first in the condition
    // below, since the comparisons dereference it.
    const std::optional<long long> number = exactInteger(value);
    if (!number || *number < lowest || *number > highest)
        badAnswer(page, fmt::format("not an integer from {} to {}: {}", lowest, highest,
                                    shortText(value)));
    return *number;
}

// A flag as the PDU writes one: true/false, or a number or its text (non-zero is on).
// Unset for anything else. The one reader of every flag the PDU sends.
std::optional<int> flagValue(const JsonValue& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // The number is kept, not reduced to 0 or 1: a PDU that sends 2 gets 2 back when the saved
    // outlet control record is written again.
    const std::optional<long long> number = exactInteger(value);
    if (!number || *number < std::numeric_limits<int>::min() ||
        *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

// The strict reader: what is no flag throws, where flagIsOn() quietly takes it as off. Use it
// where a wrong guess would be saved as the PDU's state.
int flagOf(const JsonValue& value, const std::string& page)
{
    const std::optional<int> flag = flagValue(value);
    if (!flag)
        badAnswer(page, "not a flag: " + shortText(value));
    return *flag;
}

// A member flag of a settings object: a missing member, or one that is no flag, is off.
bool flagIsOn(const JsonValue& object, const char* name)
{
    auto found = object.find(name);
    return found != object.end() && flagValue(*found).value_or(0) != 0;
}

const std::string& textOf(const JsonValue& value, const std::string& page)
{
    // A number is refused rather than turned into text. The reference points into value, so it
    // must be copied before value goes away, as v1UserOf() does.
    if (!value.is_string())
        badAnswer(page, "not a text: " + jsonwire::wireText(value));
    return value.get_ref<const std::string&>();
}

SnmpV1User v1UserOf(const JsonValue& entry, const std::string& page)
{
    // The member v4IP has to be present, but may be null, which becomes an unset address.
    // setV1User() writes an unset address as null again, so an entry that is read and written back
    // keeps its meaning.
    const JsonValue& address = memberOf(entry, "v4IP", page);
    return {.name = textOf(memberOf(entry, "name", page), page),
            .ipaddr = address.is_null() ? std::nullopt
                                        : std::optional<std::string>(textOf(address, page)),
            .readStr = textOf(memberOf(entry, "read", page), page),
            .writeStr = textOf(memberOf(entry, "write", page), page),
            .enable = flagOf(memberOf(entry, "enable", page), page) != 0};
}

} // namespace

// ---- the own-address cache ----

std::optional<std::string> OwnAddressCache::find(const std::string& pduAddress) const
{
    // The address is copied while the lock is held, so the caller has no reference into a map that
    // another thread may be changing.
    std::lock_guard lock(m_mutex);
    auto found = m_addresses.find(pduAddress);
    return found == m_addresses.end() ? std::nullopt : std::optional(found->second);
}

// A later address for the same PDU replaces the earlier one.
void OwnAddressCache::store(const std::string& pduAddress, const std::string& ownAddress)
{
    std::lock_guard lock(m_mutex);
    m_addresses[pduAddress] = ownAddress;
}

// Each variant has its own cache, so an address found by one is not seen by the other. The objects
// are created on the first call, which the language makes safe between threads, and live until the
// program ends.
OwnAddressCache& IP_CACHE(Variant variant)
{
    static OwnAddressCache bulk;
    static OwnAddressCache logicalBuild;
    return variant == Variant::Bulk ? bulk : logicalBuild;
}

// ---- session ----

struct ostrelJsonInterface::Answer : HttpAnswer
{};

ostrelJsonInterface::ostrelJsonInterface(Variant variant, const std::string& ipAddr,
                                         bool isHttpsMode, std::string username,
                                         std::string password, std::optional<bool> verbose,
                                         const ChannelSettings& channels)
    : ostrelJsonInterface(variant, ipAddr, isHttpsMode, std::move(username), std::move(password),
                          verbose,
                          std::make_unique<JsonTransport>(ipAddr, isHttpsMode,
                                                          policyOf(variant).JSON_TIMEOUT, channels))
{}

// Takes the transport from outside and owns it from then on. Verbosity is settled here for the
// life of the session: when none is given, bulk is quiet and logical build takes the debug switch
// as it stands at this moment, so turning the switch later has no effect on an existing session.
ostrelJsonInterface::ostrelJsonInterface(Variant variant, std::string ipAddr, bool isHttpsMode,
                                         std::string username, std::string password,
                                         std::optional<bool> verbose,
                                         std::unique_ptr<JsonPoster> transport)
    : m_variant(variant), m_ipAddr(std::move(ipAddr)), m_isHttpsMode(isHttpsMode),
      m_username(std::move(username)), m_password(std::move(password)),
      m_verbose(verbose.value_or(policyOf(variant).missingVerboseIsDebug && lbt::getDebugEnable())),
      m_transport(std::move(transport))
{}

ostrelJsonInterface::~ostrelJsonInterface()
{
    if (m_transport)
        endSession();
}

ostrelJsonInterface::ostrelJsonInterface(ostrelJsonInterface&&) noexcept = default;
ostrelJsonInterface& ostrelJsonInterface::operator=(ostrelJsonInterface&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_transport)
        endSession(); // the session held here would be forgotten, not ended
    m_variant = other.m_variant;
    m_ipAddr = std::move(other.m_ipAddr);
    m_isHttpsMode = other.m_isHttpsMode;
    m_username = std::move(other.m_username);
    m_password = std::move(other.m_password);
    m_verbose = other.m_verbose;
    m_cookie = std::exchange(other.m_cookie, std::nullopt);
    m_myIPaddress = std::move(other.m_myIPaddress);
    m_transport = std::move(other.m_transport);
    return *this;
}

// The page name goes in as it is, without escaping, and must not begin with a slash, since one is
// added here.
std::string ostrelJsonInterface::createUrl(const std::string& pageName) const
{
    return (m_isHttpsMode ? "https://" : "http://") + m_ipAddr + "/" + pageName;
}

// In the bulk variant a message is dropped unless the session is verbose, so a failure must also
// be told by a status or an exception; the text alone may never be seen.
void ostrelJsonInterface::printMessage(const std::string& msg) const
{
    const JsonPolicy& policy = policyOf(m_variant);
    if (policy.printAlways || m_verbose)
        policy.print(msg);
}

// Unlike printMessage() this does not look at m_verbose; whether the text is shown is left to the
// variant's debug function.
void ostrelJsonInterface::debug(const std::string& message) const
{
    policyOf(m_variant).debug(m_ipAddr, message);
}

// A logic_error marks a mistake in the calling code, as opposed to the ProtocolError for a bad
// answer. Operations call this first, so a wrong call fails before a request goes out.
void ostrelJsonInterface::requireVariant(Variant variant, const char* operation) const
{
    if (m_variant != variant)
        throw std::logic_error(std::string(operation) + " is not an operation of the " +
                               policyOf(m_variant).name + " web API session");
}

// Whether there is a login is told by the optional, not by the number: login accepts any long long
// as a cookie, 0 and negatives included, so no value may be used to mean "none".
long long ostrelJsonInterface::heldCookie(const char* operation) const
{
    if (!m_cookie)
        throw std::logic_error(std::string(operation) + " needs a login to " + m_ipAddr);
    return *m_cookie;
}

// The one way from this class to the transport. An answer other than 200 is recorded as the
// failure cause but still returned, so the calling method decides what it means; an exception of
// the transport passes through.
ostrelJsonInterface::Answer ostrelJsonInterface::post(const std::string& page,
                                                      const std::string& body)
{
    Answer answer{m_transport->post(createUrl(page), body)};
    if (answer.status != 200)
        record::setCause(record::FailureClass::RefusedByPdu,
                         m_ipAddr + ": the PDU answered " + page + " with " + answer.summary);
    return answer;
}

JsonValue ostrelJsonInterface::parsed(const Answer& answer, const std::string& page) const
{
    // Once set, it stays set: the callback then rejects whatever follows, so the parser reads on
    // but keeps nothing more of the answer. The exception comes after parsing, so text that is
    // both too deep and malformed is reported as not JSON.
    bool tooDeep = false;
    const JsonValue::parser_callback_t depthLimit = [&tooDeep](int depth, JsonValue::parse_event_t,
                                                               JsonValue&) {
        tooDeep = tooDeep || depth > kMaxAnswerDepth;
        return !tooDeep;
    };
    JsonValue value;
    try {
        value = JsonValue::parse(answer.body, depthLimit);
    } catch (const JsonValue::exception& e) {
        // The parser quotes the offending text, which may be most of the answer.
        constexpr std::size_t kShown = 200;
        const std::string what = e.what();
        const std::string message = "answer of " + page + " from " + m_ipAddr + " is not JSON: " +
                                    (what.size() <= kShown ? what : what.substr(0, kShown) + "...");
        record::setCause(record::FailureClass::Other, m_ipAddr + ": " + message);
        throw ProtocolError(message);
    }
    if (tooDeep)
        throw ProtocolError(fmt::format("answer of {} from {} nests deeper than {} levels", page,
                                        m_ipAddr, kMaxAnswerDepth));
    return value;
}

int ostrelJsonInterface::loginIntoToPDU()
{
    return login(true);
}

int ostrelJsonInterface::loginWithoutOwnAddress()
{
    return login(false);
}

int ostrelJsonInterface::login(bool discover)
{
    const JsonPolicy& policy = policyOf(m_variant);
    const std::string page = "xhrlogin.jsp";
    endSession();
    m_myIPaddress.reset();
    Answer answer;
    try {
        answer = post(page, jsonwire::loginBody(m_username, m_password));
    } catch (const TransportError& e) {
        printMessage("loginIntoToPDU:Login post threw exception");
        if (m_verbose)
            printMessage(exceptionTrace(e));
        return kStatusWebLoginNotSent;
    }
    if (answer.status == 401 || answer.status == 403)
        record::setCause(record::FailureClass::LoginRefused,
                         m_ipAddr + ": the PDU refused the web login of user " + m_username + ": " +
                             answer.summary);
    if (answer.status == 401 && policy.unauthorizedIsRefusal) {
        printMessage(fmt::format(
            "loginIntoToPDU:Login Unauthorized. ipAddr:{} user:{}. Try different credentials: {}",
            m_ipAddr, m_username, answer.summary));
        return kStatusWebLoginUnauthorized;
    }
    if (answer.status != 200) {
        printMessage(fmt::format(fmt::runtime(policy.loginFailed), answer.summary));
        return -1;
    }
    m_cookie = integerIn(memberOf(parsed(answer, page), "cookie", page),
                         std::numeric_limits<long long>::min(),
                         std::numeric_limits<long long>::max(), page);
    if (discover)
        discoverOwnAddress();
    return 0;
}

void ostrelJsonInterface::discoverOwnAddress()
{
    // A hit spares the login the event log reads and their pauses.
    if (auto cached = IP_CACHE(m_variant).find(m_ipAddr)) {
        m_myIPaddress = std::move(cached);
        return;
    }
    Result<std::string> read{-1, {}};
    for (int attempt = 0; attempt < kEventLogTries; ++attempt) {
        read = getEventLog();
        // Goes straight to the next try, as the pause is inside getEventLog(). The failed result
        // has replaced an earlier one, so the last try decides: "no log" twice and then a failure
        // leaves the address unset.
        if (read.status != 0)
            continue;
        // rfind with position 0 can match at the very start only, which makes this a test for the
        // prefix.
        if (read.value.rfind(kNoEventLog, 0) != 0)
            break;
        debug("Trying EventLog again");
    }
    if (read.status != 0)
        return; // nothing read: the own address stays unknown
    if (auto host = jsonwire::loggedInHost(read.value, m_username)) {
        m_myIPaddress = *host;
        debug(fmt::format("Discovered logged IP address: {} for {}", *host, m_ipAddr));
        IP_CACHE(m_variant).store(m_ipAddr, *host);
        return;
    }
    m_myIPaddress = "0.0.0.0";
    debug(std::string(policyOf(m_variant).eventLogUnparsed) + "\n" + read.value);
}

int ostrelJsonInterface::logoutOfPDU()
{
    return logout(true);
}

int ostrelJsonInterface::logout(bool reportRefusal)
{
    if (!m_cookie)
        return 0;
    const std::string body = cookieBody(*m_cookie, "\"timeout\":0");
    m_cookie.reset(); // the session counts as ended whatever the PDU answers
    const Answer answer = post("xhrlogout.jsp", body);
    if (answer.status == 200)
        return 0;
    if (reportRefusal)
        printMessage(fmt::format(fmt::runtime(policyOf(m_variant).logoutFailed), answer.summary));
    return -1;
}

void ostrelJsonInterface::endSession() noexcept
{
    endSession(true);
}

void ostrelJsonInterface::endSessionQuietly() noexcept
{
    endSession(false);
}

void ostrelJsonInterface::endSession(bool reportRefusal) noexcept
{
    if (!m_cookie)
        return;
    const std::optional<record::Failure> cause = record::lastCause();
    try {
        (void)logout(reportRefusal);
    } catch (...) {
        m_cookie.reset(); // the PDU ends the session at its own time limit
    }
    if (cause)
        record::setCause(cause->kind, cause->message);
    else
        record::clearCause();
}

// Forgets the cookie without telling the PDU, for a session the PDU may no longer know.
// logoutOfPDU() is the one that sends a request.
int ostrelJsonInterface::invalidateSession()
{
    requireVariant(Variant::Bulk, "invalidateSession");
    m_cookie.reset();
    return 0;
}

// A held cookie is taken as good without asking the PDU. One that has gone stale shows up only
// when a request fails, which is what readWithLogin() is built around.
int ostrelJsonInterface::autoLogin()
{
    requireVariant(Variant::Bulk, "autoLogin");
    return m_cookie ? 0 : loginIntoToPDU();
}

Result<std::string> ostrelJsonInterface::getEventLog()
{
    // Taken first so that a call without a login throws before the reads and the wait. The
    // statuses of the two reads are dropped on purpose, but an exception from them still ends the
    // call.
    const long long cookie = heldCookie("getEventLog");
    // The PDU writes its latest events out only after these reads and a pause.
    (void)getOstrelGeometery(false, true);
    (void)getJsonData("load_segment_detail", "\"pdu_id\":0", false);
    // Blocks the calling thread, on each call.
    timing::sleepFor(kEventLogPause);
    Answer answer = post("latestetlog.txt", cookieBody(cookie));
    if (answer.status != 200) {
        printMessage("getEventLog failed. Status: " + answer.summary);
        return {-1, {}};
    }
    return {0, std::move(answer.body)};
}

// data is JSON text for members that follow the cookie, such as "pdu_id":0 with its quotes, not a
// complete object. On failure the value is a plain 0, so check the status before looking inside.
// verboseErrors affects the message only; post() records the cause either way.
Result<JsonValue> ostrelJsonInterface::getJsonData(const std::string& page, const std::string& data,
                                                   bool verboseErrors)
{
    const Answer answer = post(page, cookieBody(heldCookie("getJsonData"), data));
    if (answer.status != 200) {
        if (verboseErrors)
            printMessage(fmt::format("getJsonData({}): Get the data returned an error: {}.", page,
                                     answer.summary));
        return {-1, 0};
    }
    return {0, parsed(answer, page)};
}

// Sends the object exactly as given. The session's cookie is not added, so a page that wants one
// needs it in the object already.
int ostrelJsonInterface::sendJsonData(const std::string& page, const JsonValue& object)
{
    requireVariant(Variant::LogicalBuild, "sendJsonData");
    const Answer answer = post(page, jsonwire::wireText(object));
    if (answer.status == 200)
        return 0;
    printMessage(fmt::format("JSON set failure {}", answer.status));
    return -1;
}

// Returns the HTTP status itself, so success is 200 here, not 0 as in the neighbouring operations.
int ostrelJsonInterface::postJsonText(const std::string& page, const std::string& body)
{
    requireVariant(Variant::LogicalBuild, "postJsonText");
    return static_cast<int>(post(page, body).status);
}

const OperateTable& ostrelJsonInterface::operateTable() const
{
    requireVariant(Variant::LogicalBuild, "operateTable");
    return kOperateTable;
}

// Success means HTTP status 200; the body of the answer is not looked at.
int ostrelJsonInterface::postWrite(const std::string& page, const std::string& body,
                                   const char* failure)
{
    const Answer answer = post(page, body);
    if (answer.status == 200)
        return 0;
    printMessage(std::string(failure) + ": Failure " + answer.summary);
    return -1;
}

// ---- counts and versions ----

OstrelGeometry ostrelJsonInterface::getOstrelGeometery(bool verboseErrors, bool ignoreErrors)
{
    OstrelGeometry geometry;
    // Returns a copy of what has been gathered so far with status -1: when the third read fails,
    // the PDU and phase counts may already be filled in.
    auto fail = [&](const char* message) {
        if (verboseErrors)
            printMessage(message);
        geometry.status = -1;
        return geometry;
    };
    const auto energy = getJsonData("energy_get", "", verboseErrors);
    if (energy.status != 0)
        return fail("getOstrelGeomtery1: Get the data returned an error.");
    geometry.pduCount = static_cast<long long>(arrayOf(energy.value, "energy_get").size());

    // ignoreErrors covers a failed status of this read alone, leaving phaseCount as it was. A
    // failure of the other two still ends in -1, and a malformed answer throws for any of the
    // three.
    const auto phases = getJsonData("xhrgetphasedata", "", verboseErrors);
    if (phases.status != 0) {
        if (!ignoreErrors)
            return fail("getOstrelGeomtery2: Get the data returned an error.");
        if (verboseErrors)
            printMessage("getOstrelGeomtery2: Get the data returned an error.");
    } else {
        const std::string page = "xhrgetphasedata";
        // Counts the phases in the first element of the answer only.
        geometry.phaseCount =
            static_cast<long long>(arrayOf(elementOf(phases.value, 0, page), page).size());
    }

    const std::string page = "load_segment_get";
    const auto segments = getJsonData(page, "", verboseErrors);
    if (segments.status != 0)
        return fail("getOstrelGeomtery3: Get the data returned an error.");
    const JsonValue& list = arrayOf(elementOf(segments.value, 0, page), page);
    // A single segment means that the outlets are not split up, which counts as no breakers; four
    // segments count as four.
    geometry.breakerCount = list.size() == 1 ? 0 : static_cast<long long>(list.size());
    // The last segment's end is taken as the number of outlets: segments ending at 8, 16 and 24
    // give 24. For an empty list the index is 0 - 1 = -1, which elementOf() refuses with an
    // exception.
    geometry.outletCount = integerIn(
        memberOf(elementOf(list, static_cast<long long>(list.size()) - 1, page), "end", page), 0,
        kMaxOutlets, page);
    geometry.status = 0;
    return geometry;
}

// Two tries, the second with a new login: a PDU that has rebooted since the login no
// longer knows the cookie.
Result<JsonValue> ostrelJsonInterface::readWithLogin(const std::string& page)
{
    Result<JsonValue> read{-1, 0};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const int login = autoLogin();
        if (login == kStatusWebLoginUnauthorized && attempt == 2)
            return {kStatusWebLoginUnauthorized, 0};
        if (login == 0) {
            read = getJsonData(page);
            if (read.status == 0)
                return read;
        } else {
            read.status = login;
        }
        // A PDU that rebooted no longer knows the session; one that refused the read
        // still holds it.
        endSession();
    }
    return read;
}

// Needs no login beforehand, unlike getOstrelGeometery(), and leaves the session logged in when it
// succeeds.
Result<long long> ostrelJsonInterface::getPduCount()
{
    requireVariant(Variant::Bulk, "getPduCount");
    const auto read = readWithLogin("energy_get");
    if (read.status != 0)
        return {read.status, 0};
    return {0, static_cast<long long>(arrayOf(read.value, "energy_get").size())};
}

Result<std::string> ostrelJsonInterface::getFirmwareVersion(int pduNum)
{
    requireVariant(Variant::Bulk, "getFirmwareVersion");
    const std::string page = "sys_info_get";
    const auto read = readWithLogin(page);
    if (read.status != 0)
        return {read.status, {}};
    // pduNum counts from 1 and the array from 0, so PDU 1 is element 0. A pduNum of 0 becomes -1
    // and is refused as a bad answer.
    const JsonValue& unit = elementOf(memberOf(read.value, "pdu", page), pduNum - 1, page);
    return {0, textOf(memberOf(unit, "firmware_version", page), page)};
}

// ---- SNMP settings ----

Result<JsonValue> ostrelJsonInterface::getSnmpStatus()
{
    requireVariant(Variant::Bulk, "getSnmpStatus");
    const std::string page = "xhrsnmpget.jsp";
    const Answer answer =
        post(page, cookieBody(heldCookie("getSnmpStatus"), "\"req_type\":\"main\""));
    if (answer.status != 200) {
        printMessage("getSnmpStatus: Get the data returned an error: " + answer.summary);
        return {-1, nullptr};
    }
    return {0, parsed(answer, page)};
}

// Adds to main the two members derived from its flags and leaves the rest alone. v12 alone gives
// "V1/2c" and v3 alone gives "V3"; both on and both off give "V1/2c&V3", and in the last case it
// is snmp_enable = false that says SNMP is off.
JsonValue& ostrelJsonInterface::convertSnmpMainGetToPost(JsonValue& formdata)
{
    JsonValue& main = memberOf(formdata, "main", "xhrsnmpget.jsp");
    if (!main.is_object())
        badAnswer("xhrsnmpget.jsp", "member main is not an object");
    const bool v12 = flagIsOn(main, "v12_enable");
    const bool v3 = flagIsOn(main, "v3_enable");
    main["snmp_version"] = v12 && !v3 ? "V1/2c" : (v3 && !v12 ? "V3" : "V1/2c&V3");
    main["snmp_enable"] = v12 || v3;
    return formdata;
}

// Reads the settings, changes one flag and writes the whole back, so the v3 setting stays: with v3
// on already, the version sent is "V1/2c&V3".
int ostrelJsonInterface::enableSnmpv12()
{
    auto settings = getSnmpStatus();
    if (settings.status != 0)
        return -1;
    JsonValue& main = memberOf(settings.value, "main", "xhrsnmpget.jsp");
    // Not an object, main would be made one (null) or refused by the library (anything
    // else): a broken answer must not become the settings written back.
    if (!main.is_object())
        badAnswer("xhrsnmpget.jsp", "member main is not an object");
    // Has to be set before the call below, which derives the version and the enable member from
    // the flags.
    main["v12_enable"] = true;
    return setSnmpStatus(settings.value);
}

// Changes the caller's object: afterwards it holds the derived members and the cookie. The login
// is checked before that, so a call without one leaves formdata untouched.
int ostrelJsonInterface::setSnmpStatus(JsonValue& formdata)
{
    requireVariant(Variant::Bulk, "setSnmpStatus");
    const long long cookie = heldCookie("setSnmpStatus");
    convertSnmpMainGetToPost(formdata);
    // Replaces a cookie that may already be in the data, so settings saved in one session can be
    // written back in a later one.
    formdata["cookie"] = cookie;
    return postWrite("xhrsnmppost.jsp", jsonwire::wireText(formdata), "setSnmpStatus");
}

// ---- SNMP v1 users ----

Result<JsonValue> ostrelJsonInterface::readV1Users(const char* operation)
{
    const std::string page = "xhrsnmpget.jsp";
    const Answer answer = post(page, cookieBody(heldCookie(operation), "\"req_type\":\"v1_user\""));
    if (answer.status != 200) {
        printMessage(std::string(operation) +
                     ": Get the data returned an error: " + answer.summary);
        return {-1, nullptr};
    }
    return {0, parsed(answer, page)};
}

// userNumber is the position in v1_users, counted from 0; one outside the list throws.
Result<SnmpV1User> ostrelJsonInterface::getV1User(int userNumber)
{
    const auto users = readV1Users("getV1User");
    if (users.status != 0)
        return {-1, {}};
    const std::string page = "xhrsnmpget.jsp";
    return {0,
            v1UserOf(elementOf(memberOf(users.value, "v1_users", page), userNumber, page), page)};
}

// The write takes the whole answer, so the table is read first and one entry replaced in it; the
// other entries go back as the PDU just sent them.
int ostrelJsonInterface::setV1User(int userNumber, const SnmpV1User& record)
{
    auto users = readV1Users("setV1User");
    if (users.status != 0)
        return -1;
    const std::string page = "xhrsnmpget.jsp";
    JsonValue& entry = elementOf(memberOf(users.value, "v1_users", page), userNumber, page);
    // Assigning members to a null entry would silently turn it into an object, and to any other
    // type would throw the library's own exception instead of a ProtocolError.
    if (!entry.is_object())
        badAnswer(page, "v1 user entry " + std::to_string(userNumber) + " is not an object");
    entry["name"] = record.name;
    entry["v4IP"] = record.ipaddr ? JsonValue(*record.ipaddr) : JsonValue(nullptr);
    entry["read"] = record.readStr;
    entry["write"] = record.writeStr;
    entry["enable"] = record.enable;
    // Left in, it would put the key into the body twice, because cookieBody() adds one itself.
    users.value.erase("cookie"); // the session's own cookie goes first
    const std::string body =
        cookieBody(heldCookie("setV1User"), jsonwire::membersText(users.value));
    return postWrite("xhrsnmppost.jsp", body, "setV1User");
}

// ---- outlet control ----

Result<OutletControlRecord> ostrelJsonInterface::getOutletControlEnable()
{
    requireVariant(Variant::Bulk, "getOutletControlEnable");
    const std::string page = "outlet_control_enable_get";
    const Answer answer = post(page, cookieBody(heldCookie("getOutletControlEnable")));
    if (answer.status != 200) {
        printMessage("getOutletControlEnable: Get the data returned an error: " + answer.summary);
        return {-1, {}};
    }
    // flagOf() returns a number, not a reference, so nothing points into the parsed answer once
    // this statement ends.
    return {0, {.enable = flagOf(memberOf(parsed(answer, page), "enable", page), page)}};
}

// The flag is sent as the number held in the record, so a saved value goes back unchanged.
int ostrelJsonInterface::setOutletControlEnable(const OutletControlRecord& record)
{
    requireVariant(Variant::Bulk, "setOutletControlEnable");
    const std::string body = cookieBody(heldCookie("setOutletControlEnable"),
                                        "\"enable\":" + std::to_string(record.enable));
    return postWrite("outlet_control_enable_set", body, "setOutletControlEnable");
}

} // namespace ostrel
