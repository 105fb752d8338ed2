// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/snmpClient.h"

#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/statuses.h"
#include "ostrel/common/timing.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Everything in which the two variants differ.
struct SnmpPolicy
{
    bool fixedTiming;                  // ignore the constructor's time-out and resend count
    std::chrono::milliseconds timeout; // per send, when fixed
    int retries;                       // library resends, when fixed
    int attempts;                      // whole requests while the status is not 0
    bool integerErrorsToStatus;        // getCmdInteger turns other errors into (-1, 0)
    bool reportIntegerNotFound;        // getCmdInteger says so on noSuchInstance
    bool defaultVerboseIsDebug;        // a missing verbose takes the debug switch
};

struct SnmpPolicies
{
    SnmpPolicy bulk;
    SnmpPolicy logicalBuild;
};

// With logicalBuild a silent PDU costs 4 requests of one 3 s send each, 12 s before scaling. The
// bulk variant makes one request and leaves resending to the library, with the time-out and count
// given to the constructor.
constexpr SnmpPolicies kPolicies{
    //           fixedTiming timeout retries attempts intErrors notFound debugVerbose
    .bulk = {false, 5000ms, 5, 1, true, false, false},
    .logicalBuild = {true, 3000ms, 0, 4, false, true, true},
};

// Any variant other than Bulk gets the logicalBuild policy. The reference points to a constant and
// stays valid for the whole run.
const SnmpPolicy& policyOf(Variant variant)
{
    return variant == Variant::Bulk ? kPolicies.bulk : kPolicies.logicalBuild;
}

// Indexed by the numeric error-status, so the order must not change: 0 is "noError", 17 is
// "notWritable".
constexpr std::array<const char*, 19> kErrorStatusNames{"noError",
                                                        "tooBig",
                                                        "noSuchName",
                                                        "badValue",
                                                        "readOnly",
                                                        "genErr",
                                                        "noAccess",
                                                        "wrongType",
                                                        "wrongLength",
                                                        "wrongEncoding",
                                                        "wrongValue",
                                                        "noCreation",
                                                        "inconsistentValue",
                                                        "resourceUnavailable",
                                                        "commitFailed",
                                                        "undoFailed",
                                                        "authorizationError",
                                                        "notWritable",
                                                        "inconsistentName"};

// Frees a response together with its bindings. References to a binding, as in getIntegerOnce, hold
// just as long as the Exchange that owns the response.
struct PduFree
{
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFree>;

// This build of the library does not lock its own counters (session and request
// numbers), so opening, closing and building take this lock; the wait for the response
// runs without it, one session per worker.
std::mutex& libraryLock()
{
    static std::mutex lock;
    return lock;
}

// Takes the library lock itself. The mutex is not recursive, so a thread that already holds it
// must not let a SessionPtr go.
struct SessionClose
{
    void operator()(void* session) const
    {
        std::lock_guard lock(libraryLock());
        snmp_sess_close(session);
    }
};
using SessionPtr = std::unique_ptr<void, SessionClose>;

// Reads the error of an open session. The library returns an allocated text, which is copied and
// freed here; free accepts the null case too.
std::string sessionError(void* session)
{
    int libError = 0;
    int snmpError = 0;
    char* text = nullptr;
    snmp_sess_error(session, &libError, &snmpError, &text);
    std::string result = text != nullptr ? text : "unknown SNMP library error";
    free(text); // allocated by the library
    return result;
}

// For a failed open there is no session handle, so the error is read through the settings.
// request() calls this while it still holds the library lock.
std::string openError(netsnmp_session& settings)
{
    int libError = 0;
    int snmpError = 0;
    char* text = nullptr;
    snmp_error(&settings, &libError, &snmpError, &text);
    std::string result = text != nullptr ? text : "cannot open an SNMP session";
    free(text);
    return result;
}

// The two overloads let repeat() test a plain int from a SET and the Result of a GET in the same
// way.
int status(int s)
{
    return s;
}
template <class T> int status(const Result<T>& r)
{
    return r.status;
}

// A template because parseOid delivers 32-bit numbers while the library's `oid` is a wider type on
// common 64-bit platforms. {1, 3, 6} becomes "1.3.6"; a count of 0 gives an empty text.
template <class Id> std::string joinSubIds(const Id* subIds, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(subIds[i]);
    }
    return text;
}

// "<error-status name> at <object identifier>", "?" when the error-index is 0 or points
// past the bindings.
std::string errorStatusText(const netsnmp_pdu& response)
{
    std::string where = "?";
    const netsnmp_variable_list* binding = response.variables;
    // The error-index counts from 1: with 1 the loop does not run and the first binding is meant.
    // With 2 and a single binding the walk ends at null and "?" stays.
    for (long i = 1; binding != nullptr && i < response.errindex; ++i)
        binding = binding->next_variable;
    if (response.errindex > 0 && binding != nullptr)
        where = joinSubIds(binding->name, binding->name_length);
    return snmp::errorStatusName(response.errstat) + " at " + where;
}

// The three named types are the exceptions with which SNMPv2c marks a binding that has no value;
// the text goes into the ProtocolError messages.
std::string typeName(u_char type)
{
    switch (type) {
    case SNMP_NOSUCHOBJECT:
        return "noSuchObject";
    case SNMP_NOSUCHINSTANCE:
        return "noSuchInstance";
    case SNMP_ENDOFMIBVIEW:
        return "endOfMibView";
    default:
        return "ASN.1 type " + std::to_string(type);
    }
}

std::optional<long long> parseDecimal(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // from_chars does not accept a leading plus sign, so it is removed here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: " 42 " gives 42, while "4 2", "12.5", an empty text and a
    // value too large for long long give no result.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The agent's address and port: as the session's UDP transport keeps it where that is a
// sockaddr_in (net-snmp 5.9), else `host`:161 for a dotted IPv4 host. Unset otherwise.
std::optional<sockaddr_in> agentAddress(const netsnmp_transport& transport, const std::string& host)
{
    sockaddr_in agent{};
    if (transport.remote != nullptr && transport.remote_length == static_cast<int>(sizeof agent)) {
        std::memcpy(&agent, transport.remote, sizeof agent);
        if (agent.sin_family == AF_INET)
            return agent;
    }
    agent = sockaddr_in{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(161);
    if (inet_pton(AF_INET, host.c_str(), &agent.sin_addr) != 1)
        return std::nullopt;
    return agent;
}

// Connects the session's UDP socket to the agent's address and port, so that the kernel
// drops datagrams from anywhere else: the library itself takes the first answer that
// carries the request's id, whoever sent it. False when that cannot be done.
bool answersOnlyFromAgent(void* session, const std::string& host)
{
    const netsnmp_transport* transport = snmp_sess_transport(session);
    if (transport == nullptr || transport->sock < 0)
        return false;
    const std::optional<sockaddr_in> agent = agentAddress(*transport, host);
    return agent && ::connect(transport->sock, reinterpret_cast<const sockaddr*>(&*agent),
                              sizeof *agent) == 0;
}

} // namespace

// Run by each snmpClient constructor; call_once makes the threads that arrive meanwhile wait until
// the first has finished, so none opens a session on a half-prepared library.
void initSnmpLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The tool talks numbers only: no configuration files, MIB modules or
        // persistent store of the user's, and nothing logged to the console.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
        // Without any handler the library writes to standard error; this one drops all.
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        // Comes last because init_snmp reads the configuration and loads the MIBs according to the
        // options set above.
        init_snmp("ostrel");
    });
}

namespace snmp {

// Accepts ".1.3.6" and "1.3.6" alike. Rejects an empty text, fewer than two numbers, more than
// MAX_OID_LEN, signs, and numbers above 4294967295.
std::optional<std::vector<std::uint32_t>> parseOid(const std::string& text)
{
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '.')
        rest.remove_prefix(1);
    std::vector<std::uint32_t> subIds;
    while (!rest.empty()) {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc() || end == rest.data())
            return std::nullopt;
        subIds.push_back(value);
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (rest.empty())
            break;
        // After a number there must be a dot with something behind it, so "1.3." fails here;
        // "1..3" fails at the next from_chars, which finds no digit.
        if (rest.front() != '.' || rest.size() == 1)
            return std::nullopt;
        rest.remove_prefix(1);
    }
    if (subIds.size() < 2 || subIds.size() > MAX_OID_LEN)
        return std::nullopt;
    return subIds;
}

std::string formatOid(const std::vector<std::uint32_t>& subIds)
{
    return joinSubIds(subIds.data(), subIds.size());
}

// Numbers outside the table, negative ones included, keep their value in the text: 19 gives
// "unknownError(19)".
std::string errorStatusName(long status)
{
    if (status >= 0 && static_cast<std::size_t>(status) < kErrorStatusNames.size())
        return kErrorStatusNames[static_cast<std::size_t>(status)];
    return "unknownError(" + std::to_string(status) + ")";
}

// No result means that the type has no text form here, as for noSuchObject; getStringOnce turns
// that into a ProtocolError.
std::optional<std::string> valueText(const variable_list& binding)
{
    const auto& v = binding.val;
    switch (binding.type) {
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        // The length comes from the binding, since an octet string may contain zero bytes and
        // needs no terminator.
        return std::string(reinterpret_cast<const char*>(v.string), binding.val_len);
    case ASN_OBJECT_ID:
        // val_len counts bytes, not numbers: with an 8-byte oid, 80 bytes are 10 sub-identifiers.
        return joinSubIds(v.objid, binding.val_len / sizeof(oid));
    case ASN_IPADDRESS:
        if (binding.val_len != 4)
            return std::nullopt;
        return std::to_string(v.string[0]) + "." + std::to_string(v.string[1]) + "." +
               std::to_string(v.string[2]) + "." + std::to_string(v.string[3]);
    case ASN_COUNTER64:
        // The library splits the counter into two 32-bit halves: high 1 and low 5 give 4294967301.
        return std::to_string((static_cast<unsigned long long>(v.counter64->high) << 32) |
                              v.counter64->low);
    default:
        // INTEGER, Counter, Gauge and TimeTicks arrive here and share their conversion with
        // valueInteger.
        if (auto number = valueInteger(binding); number && binding.type != ASN_OCTET_STR)
            return std::to_string(*number);
        return std::nullopt;
    }
}

std::optional<long long> valueInteger(const variable_list& binding)
{
    switch (binding.type) {
    case ASN_INTEGER:
        return static_cast<long long>(*binding.val.integer);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        // The library keeps these 32-bit unsigned values in a long.
        return static_cast<long long>(static_cast<std::uint32_t>(*binding.val.integer));
    // A number sent as text counts as an integer as well: the string "42" gives 42, "abc" gives no
    // result.
    case ASN_OCTET_STR:
        return parseDecimal(
            std::string_view(reinterpret_cast<const char*>(binding.val.string), binding.val_len));
    default:
        return std::nullopt;
    }
}

} // namespace snmp

// The outcome of one request, after the library's own resends.
struct snmpClient::Exchange
{
    enum class Outcome { Answered, TimedOut, Failed, ErrorStatus };
    // Starts as Failed, so the paths in request() that set no outcome, a session that does not
    // open and a send error, report a failure.
    Outcome outcome = Outcome::Failed;
    std::string description; // what went wrong, for the verbose print
    PduPtr response;
};

snmpClient::snmpClient(Variant variant, std::string host, std::string rdStr, std::string wrStr,
                       std::optional<bool> verbose, int timeout, int retries)
    : m_variant(variant), m_ipAddr(std::move(host)), m_readString(std::move(rdStr)),
      m_writeString(std::move(wrStr)), m_timeout(std::chrono::seconds(timeout)), m_retries(retries)
{
    const SnmpPolicy& policy = policyOf(variant);
    // An explicit verbose wins. Without one, Bulk is silent and the other variant follows the
    // debug switch as it stands at construction; later changes of the switch have no effect on
    // this object.
    m_verbose = verbose.value_or(policy.defaultVerboseIsDebug && lbt::getDebugEnable());
    // Replaces what the initializer list took from the arguments, so for this variant the caller's
    // timeout and retries do not matter.
    if (policy.fixedTiming) {
        m_timeout = policy.timeout;
        m_retries = policy.retries;
    }
    initSnmpLibrary();
}

// True when the PDU answered noSuchInstance, that is, when the instance is missing. noSuchObject
// and endOfMibView are not matched and run into the ProtocolError of the callers.
bool snmpClient::instanceExist(const variable_list& binding)
{
    return binding.type == SNMP_NOSUCHINSTANCE;
}

void snmpClient::say(const std::string& text) const
{
    if (!m_verbose)
        return;
    if (m_variant == Variant::Bulk)
        utils::myPrint(text);
    else
        lbt::myPrint(text);
}

// The count includes the first try: 4 attempts are one request and up to three more, with no pause
// added between them. The last result is returned. An exception from an attempt leaves at once and
// is not retried.
template <class T, class Fn> T snmpClient::repeat(Fn&& attempt)
{
    const int attempts = policyOf(m_variant).attempts;
    T result = attempt();
    for (int i = 1; i < attempts && status(result) != 0; ++i)
        result = attempt();
    return result;
}

namespace {

// Adds the one variable binding of the request: a null value for a GET.
void bind(netsnmp_pdu* pdu, std::vector<oid>& name,
          const std::variant<std::monostate, long long, std::string>& value)
{
    // The value's type selects the SNMP type: nothing gives null, a number INTEGER, a string OCTET
    // STRING. The cast to long loses nothing, as request() has already checked the 32-bit range.
    if (std::holds_alternative<std::monostate>(value)) {
        snmp_add_null_var(pdu, name.data(), name.size());
    } else if (const auto* number = std::get_if<long long>(&value)) {
        long integer = static_cast<long>(*number);
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &integer,
                              sizeof(integer));
    } else {
        const auto& text = std::get<std::string>(value);
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, text.data(),
                              text.size());
    }
}

} // namespace

snmpClient::Exchange snmpClient::request(const std::string& oidText, const Value& value)
{
    const auto subIds = snmp::parseOid(oidText);
    if (!subIds)
        throw TransportError("not a dotted-decimal object identifier: \"" + oidText + "\"");
    if (const auto* number = std::get_if<long long>(&value);
        number && (*number < INT32_MIN || *number > INT32_MAX))
        throw TransportError(std::to_string(*number) + " does not fit an SNMP INTEGER");
    Exchange exchange;
    // net-snmp would read a numeric host in any other form as some other PDU's address.
    if (const auto problem = addressProblem(m_ipAddr)) {
        exchange.description = *problem;
        record::setCause(record::FailureClass::Other, m_ipAddr + ": " + *problem);
        return exchange;
    }
    const bool isGet = std::holds_alternative<std::monostate>(value);
    const std::string& community = isGet ? m_readString : m_writeString;
    const std::string peer = "udp:" + m_ipAddr + ":161";

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    settings.peername = const_cast<char*>(peer.c_str());
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    settings.community_len = community.size();
    settings.timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(timing::scaled(m_timeout)).count();
    settings.retries = m_retries;

    std::unique_lock lock(libraryLock());
    SessionPtr session(snmp_sess_open(&settings));
    if (!session) {
        exchange.description = openError(settings) + " (" + m_ipAddr + ")";
        return exchange;
    }
    if (!answersOnlyFromAgent(session.get(), m_ipAddr)) {
        exchange.description = "cannot limit the SNMP session to the agent at " + peer;
        lock.unlock(); // closing the session takes the lock itself
        return exchange;
    }
    netsnmp_pdu* pdu = snmp_pdu_create(isGet ? SNMP_MSG_GET : SNMP_MSG_SET);
    std::vector<oid> name(subIds->begin(), subIds->end());
    bind(pdu, name, value);
    lock.unlock();

    netsnmp_pdu* response = nullptr;
    record::clearCause();
    // The library waits on its large descriptor sets (snmp_sess_select_info2_flags with a
    // netsnmp_large_fd_set, grown to the socket's number), not on a plain fd_set: with
    // hundreds of PDUs at once the socket may be numbered past FD_SETSIZE.
    const int result = snmp_sess_synch_response(session.get(), pdu, &response);
    exchange.response.reset(response);
    if (result == STAT_TIMEOUT) {
        exchange.outcome = Exchange::Outcome::TimedOut;
        exchange.description = sessionError(session.get()) + ": no response from " + m_ipAddr;
        record::setCause(record::FailureClass::TimedOut, m_ipAddr + ": " + exchange.description);
    } else if (result != STAT_SUCCESS || !response) {
        exchange.description = sessionError(session.get()) + " (" + m_ipAddr + ")";
        record::setCause(record::FailureClass::Other, m_ipAddr + ": " + exchange.description);
    } else if (response->errstat != SNMP_ERR_NOERROR) {
        exchange.outcome = Exchange::Outcome::ErrorStatus;
        exchange.description = errorStatusText(*response);
        record::setCause(record::FailureClass::RefusedByPdu,
                         m_ipAddr + ": the PDU answered with " + exchange.description);
    } else if (response->variables == nullptr) {
        throw ProtocolError("the response of " + m_ipAddr + " carries no variable binding");
    } else {
        exchange.outcome = Exchange::Outcome::Answered;
    }
    return exchange;
}

Result<long long> snmpClient::getIntegerOnce(const std::string& oid)
{
    Exchange exchange = request(oid, std::monostate{});
    if (exchange.outcome != Exchange::Outcome::Answered) {
        say(exchange.description);
        return {-1, 0};
    }
    const variable_list& binding = *exchange.response->variables;
    // Under SNMPv2c a missing instance comes in a normal response without an error-status, so it
    // has to be looked for after Answered, and before the value is converted.
    if (instanceExist(binding)) {
        if (policyOf(m_variant).reportIntegerNotFound)
            say(oid + " not found in getCmdInteger\n");
        return {kStatusNoSuchInstance, 0};
    }
    const auto number = snmp::valueInteger(binding);
    if (!number) {
        const auto text = snmp::valueText(binding);
        // Names the text when the value has one and the type otherwise, for example "<oid> holds
        // noSuchObject".
        throw ProtocolError(oid + " holds " +
                            (text ? "\"" + *text + "\", not an integer" : typeName(binding.type)));
    }
    return {0, *number};
}

// Works like getIntegerOnce, but the value beside a nonzero status is a single space, not an empty
// string.
Result<std::string> snmpClient::getStringOnce(const std::string& oid)
{
    Exchange exchange = request(oid, std::monostate{});
    if (exchange.outcome != Exchange::Outcome::Answered) {
        say(exchange.description);
        return {-1, " "};
    }
    const variable_list& binding = *exchange.response->variables;
    if (instanceExist(binding))
        return {kStatusNoSuchInstance, " "};
    auto text = snmp::valueText(binding);
    if (!text)
        throw ProtocolError(oid + " holds " + typeName(binding.type) + ", which has no text form");
    return {0, std::move(*text)};
}

// Looks at the outcome alone; the bindings that the PDU sends back are not compared with the value
// set.
int snmpClient::setOnce(const std::string& oid, const Value& value)
{
    Exchange exchange = request(oid, value);
    if (exchange.outcome == Exchange::Outcome::Answered)
        return 0;
    say(exchange.description);
    return -1;
}

Result<long long> snmpClient::getCmdInteger(const std::string& oid)
{
    auto attempt = [&] { return getIntegerOnce(oid); };
    if (!policyOf(m_variant).integerErrorsToStatus)
        return repeat<Result<long long>>(attempt);
    // Around all attempts, not each one: a std::exception ends the repetition, is printed when
    // verbose and becomes (-1, 0). The other variant has returned above and lets it reach the
    // caller.
    try {
        return repeat<Result<long long>>(attempt);
    } catch (const std::exception& e) {
        say(e.what());
        return {-1, 0};
    }
}

// Exceptions reach the caller in both variants, unlike in getCmdInteger: a value without a text
// form or a malformed identifier is thrown.
Result<std::string> snmpClient::getCmdString(const std::string& oid)
{
    return repeat<Result<std::string>>([&] { return getStringOnce(oid); });
}

// When a response gets lost, a further attempt sends the same SET again, so the PDU may receive
// the value more than once.
int snmpClient::setCmdInteger(const std::string& oid, long long value)
{
    return repeat<int>([&] { return setOnce(oid, Value{value}); });
}

int snmpClient::setCmdString(const std::string& oid, const std::string& value)
{
    return repeat<int>([&] { return setOnce(oid, Value{value}); });
}

} // namespace ostrel
