// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelSnmpInterface.h"

#include "ostrel/clients/snmpClient.h"
#include "ostrel/clients/transportErrors.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/interface/snmpObjectMap.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace ostrel {

using namespace snmpmap;

namespace {

// Everything in which the two variants differ, side by side. The requests themselves
// are the same; which accessors a variant has is marked on each accessor.
struct AccessorPolicy
{
    // Goes into the exception text of only(), which names the variant the object has rather than
    // the one the accessor belongs to.
    const char* name;
    // When false, client() leaves the verbosity in the target unset, so the object's own m_verbose
    // never reaches the client.
    bool passVerbose;           // the clients get the accessor's verbosity
    bool missingVerboseIsDebug; // a missing verbosity takes the debug switch
    bool sensorTypesByKey;      // "Temperature" rather than 1
    bool inputTypeAsText;       // getInputType reads text rather than an integer
    // A plain function pointer, which a lambda without captures converts to. That conversion is
    // what lets the whole table be constexpr, so a printer added here must not capture anything.
    void (*print)(const std::string& text);
};

// One policy per variant, as named members rather than an array, so no code depends on the numeric
// values of Variant.
struct AccessorPolicies
{
    AccessorPolicy bulk;
    AccessorPolicy logicalBuild;
};

// Designated initialisers must follow the declaration order of the members. A member that is left
// out silently becomes false or null, so a new policy field needs a value in both entries.
constexpr AccessorPolicies kPolicies{
    .bulk = {.name = "bulk",
             .passVerbose = false,
             .missingVerboseIsDebug = false,
             .sensorTypesByKey = false,
             .inputTypeAsText = false,
             .print = [](const std::string& text) { utils::myPrint(text); }},
    .logicalBuild = {.name = "logical-build",
                     .passVerbose = true,
                     .missingVerboseIsDebug = true,
                     .sensorTypesByKey = true,
                     .inputTypeAsText = true,
                     .print = [](const std::string& text) { lbt::myPrint(text); }},
};

// Every value other than Bulk gets the logical-build policy. The reference points at a constant
// that lives as long as the program, so callers may use it without copying.
const AccessorPolicy& policyOf(Variant variant)
{
    return variant == Variant::Bulk ? kPolicies.bulk : kPolicies.logicalBuild;
}

// Short forms for the calls of only(), where they name the variant that has the accessor. An
// accessor that makes no such call, directly or through a helper, works in both variants.
constexpr Variant B = Variant::Bulk;
constexpr Variant L = Variant::LogicalBuild;

// The text a failed or refused text read carries, as the client gives it.
const std::string kNoText = " ";

// Adapts snmpClient to the SnmpRequests interface by passing each call and its result on
// unchanged. The interface class is what lets a caller of ostrelSnmpInterface put another
// implementation in place through the factory.
class SnmpClientRequests : public SnmpRequests
{
public:
    // The verbosity is handed on still optional, so a missing value arrives at the client as
    // missing and not as false.
    explicit SnmpClientRequests(const SnmpTarget& t)
        : m_client(t.variant, t.host, t.rdStr, t.wrStr, t.verbose)
    {}
    Result<long long> getCmdInteger(const std::string& oid) override
    {
        return m_client.getCmdInteger(oid);
    }
    Result<std::string> getCmdString(const std::string& oid) override
    {
        return m_client.getCmdString(oid);
    }
    int setCmdInteger(const std::string& oid, long long value) override
    {
        return m_client.setCmdInteger(oid, value);
    }
    int setCmdString(const std::string& oid, const std::string& value) override
    {
        return m_client.setCmdString(oid, value);
    }

private:
    // Held by value, so the client is built with the adapter and goes away with it, which is at
    // the end of each request.
    snmpClient m_client;
};

// The column comes before the row indexes, as in every SNMP table: outlet 5 of PDU 1 has the
// indexes {column, 1, 5}. All three parameters are plain int, so a swapped pair compiles and
// addresses a different object.
std::string outletControlOid(int column, int pdu, int outlet)
{
    return composeOid(outletControlBase, {column, pdu, outlet});
}

// Chooses the column for setOutletState, where the column says what to do and the written value is
// the delay. State 1 is off and 2 is on; any other number, 0 and negative ones included, selects
// reboot, so callers must not pass an unchecked state.
int outletCommandColumn(int state)
{
    if (state == 1)
        return pduostrelOutletControlOffCmd;
    if (state == 2)
        return pduostrelOutletControlOnCmd;
    return pduostrelOutletControlRebootCmd;
}

// The command-column code for a state, delayed when the delay is above 0.
int outletCommandCode(int state, long long delay)
{
    // Pairs the two codes of one action so that the state is tested once and the delay once,
    // rather than in six separate cases.
    struct Codes
    {
        int delayed;
        int immediate;
    };
    // The states are read as in outletCommandColumn: 1 is off, 2 is on and everything else is
    // reboot. The two functions have to agree, because setOutletState and oldsetOutletState take
    // the same state numbers.
    const Codes codes = state == 1   ? Codes{delayedOff, immediateOff}
                        : state == 2 ? Codes{delayedOn, immediateOn}
                                     : Codes{delayedReboot, immediateReboot};
    // The delay only selects the code, and its length is not part of the result. State 2 gives
    // delayedOn for a delay of 1 as well as 60, and immediateOn for 0 or a negative delay.
    return delay > 0 ? codes.delayed : codes.immediate;
}

// Strict conversion of the whole text: "12345" gives 12345, while an empty text, a leading blank,
// a trailing unit or a number too large for long long throws ProtocolError.
long long parseTicks(const std::string& text)
{
    long long ticks = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
    // Both tests are needed. from_chars reports success for "123abc" and merely stops at the "a",
    // so only the comparison of the end pointer catches trailing characters.
    if (error != std::errc() || end != text.data() + text.size())
        throw ProtocolError("sysUpTime is not a number: \"" + text + "\"");
    return ticks;
}

} // namespace

// The factory used when the constructor is given none. Each call builds a new client, which the
// caller owns.
std::unique_ptr<SnmpRequests> makeSnmpClient(const SnmpTarget& target)
{
    return std::make_unique<SnmpClientRequests>(target);
}

// Splits the hundredths into days, hours, minutes and seconds by repeated division. For example
// 9006105 is one day (8640000) plus 366105, which is 1 hour, 1 minute and 105 hundredths, giving
// "1 day, 1:01:01.05". Hours carry no leading zero; the other fields have two digits.
std::string uptimeText(long long hundredths)
{
    constexpr long long kDay = 24 * 3600 * 100;
    const long long days = hundredths / kDay;
    long long rest = hundredths % kDay;
    // An hour has 360000 hundredths and a minute 6000. Each remainder must be taken before the
    // next division, since the next unit is computed from what is left over.
    const long long hours = rest / 360000;
    rest %= 360000;
    const long long minutes = rest / 6000;
    rest %= 6000;
    // Hours stay below 24 because whole days are already removed, so the longest usual text is
    // "23:59:59.99" with 11 characters, well within the buffer.
    char clock[48];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld.%02lld", hours, minutes, rest / 100,
                  rest % 100);
    // Below one day the day part is left out altogether, so 12345 gives "0:02:03.45" and not "0
    // days, 0:02:03.45".
    if (days == 0)
        return clock;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

// Verbosity is settled once, here: a given value wins, even when it is false, and a missing one
// takes the debug switch in the logical-build variant and is off in bulk. A later change of the
// switch does not affect an existing object. An empty factory is replaced by makeSnmpClient, so
// m_factory can always be called.
ostrelSnmpInterface::ostrelSnmpInterface(Variant variant, std::string host, std::string rdStr,
                                         std::string wrStr, std::optional<bool> verbose,
                                         SnmpClientFactory factory)
    : m_variant(variant), m_ipAddr(std::move(host)), m_readString(std::move(rdStr)),
      m_writeString(std::move(wrStr)),
      m_verbose(verbose.value_or(policyOf(variant).missingVerboseIsDebug && lbt::getDebugEnable())),
      m_factory(factory ? std::move(factory) : SnmpClientFactory(makeSnmpClient))
{}

// ---- request plumbing: one new client per request ----------------------------------

void ostrelSnmpInterface::only(Variant variant, std::string_view accessor) const
{
    // A call in the wrong variant is a programming error, hence logic_error and not a status.
    // Accessors make this check before their first request, so nothing has been sent to the PDU
    // when it throws.
    if (m_variant != variant)
        throw std::logic_error(std::string(accessor) + " is not an accessor of the " +
                               policyOf(m_variant).name + " variant");
}

// Nothing is kept between requests except the address, the two strings and the verbosity, so one
// request leaves no client state behind for the next. The factory must return a non-null pointer,
// because the callers dereference it without a test.
std::unique_ptr<SnmpRequests> ostrelSnmpInterface::client() const
{
    // Stays unset in the bulk variant, which leaves the choice of verbosity to the client.
    std::optional<bool> verbose;
    if (policyOf(m_variant).passVerbose)
        verbose = m_verbose;
    // The target is filled by position, and the read and write strings are neighbours of the same
    // type. Swapping them would compile, so keep this order in step with the declaration of
    // SnmpTarget.
    return m_factory(SnmpTarget{m_variant, m_ipAddr, m_readString, m_writeString, verbose});
}

// The temporary client lives until the end of the full expression, so it is still there while the
// request runs and is destroyed once the result has been taken. The status is passed on as the
// client gives it.
Result<long long> ostrelSnmpInterface::readInt(const std::string& oid) const
{
    return client()->getCmdInteger(oid);
}

// The value is meaningful only with status 0. After a failure it is the client's filler text, so
// callers must test the status and not whether the text is empty.
Result<std::string> ostrelSnmpInterface::readText(const std::string& oid) const
{
    return client()->getCmdString(oid);
}

// Returns the status of the write alone. The value is neither range-checked before sending nor
// read back afterwards.
int ostrelSnmpInterface::writeInt(const std::string& oid, long long value) const
{
    return client()->setCmdInteger(oid, value);
}

int ostrelSnmpInterface::writeText(const std::string& oid, const std::string& value) const
{
    return client()->setCmdString(oid, value);
}

// ---- identity and counts --------------------------------------------------------------

void ostrelSnmpInterface::identify() const
{
    // The text is printed whatever the status of the read, through the printer of the object's
    // variant. A failed read therefore still produces a line, with the client's filler text on it.
    policyOf(m_variant).print(readText(std::string(sysDescr)).value + "\n");
}

Result<long long> ostrelSnmpInterface::getPduCount() const
{
    // The count is a single object and not a table column, and SNMP addresses such an object with
    // the instance number 0. That is why no PDU number is passed.
    return readInt(composeOid(pduCountPath, {0}));
}

Result<long long> ostrelSnmpInterface::getOutletCount(int pdu) const
{
    // The identification values form a table with one row per PDU, so the column is followed by
    // the PDU number alone. The name, firmware, part and serial number accessors build their OIDs
    // in the same way.
    return readInt(composeOid(identOffset, {pduostrelOutletCount, pdu}));
}

Result<long long> ostrelSnmpInterface::getBreakerCount(int pdu) const
{
    // getCBCount reads the same column. The two names belong to different variants and each is
    // refused in the other, so a change to the OID has to be made in both.
    only(B, "getBreakerCount");
    return readInt(composeOid(identOffset, {pduostrelGroupCount, pdu}));
}

Result<long long> ostrelSnmpInterface::getCBCount(int pdu) const
{
    only(L, "getCBCount");
    return readInt(composeOid(identOffset, {pduostrelGroupCount, pdu}));
}

Result<long long> ostrelSnmpInterface::getPhaseCount(int pdu) const
{
    only(L, "getPhaseCount");
    return readInt(composeOid(identOffset, {pduostrelInputPhaseCount, pdu}));
}

Result<std::string> ostrelSnmpInterface::getFirmwareVersion(int pdu) const
{
    return readText(composeOid(identOffset, {pduostrelFirmwareVersion, pdu}));
}

Result<std::string> ostrelSnmpInterface::getPartNumber(int pdu) const
{
    return readText(composeOid(identOffset, {pduostrelPartNumber, pdu}));
}

Result<std::string> ostrelSnmpInterface::getSerialNumber(int pdu) const
{
    return readText(composeOid(identOffset, {pduostrelSerialNumber, pdu}));
}

// The same object is read in both variants but with a different type: the result holds text in the
// logical-build variant and an integer in bulk. Callers must look for the alternative that matches
// their variant. The status is that of the read in either case.
Result<InputTypeValue> ostrelSnmpInterface::getInputType(int pdu) const
{
    const auto oid = composeOid(pduInputOffset, {pduostrelInputType, pdu});
    if (policyOf(m_variant).inputTypeAsText) {
        auto [status, text] = readText(oid);
        return {status, std::move(text)};
    }
    auto [status, value] = readInt(oid);
    return {status, value};
}

// The model is taken out of sysDescr, which describes the SNMP agent as a whole. The PDU number is
// therefore unused and every PDU behind one address gets the same answer.
Result<std::string> ostrelSnmpInterface::getHardwareModel(int /*pdu*/) const
{
    auto [status, descr] = readText(std::string(sysDescr));
    auto model = hardwareModelFromDescr(descr);
    // Without a model the text is empty and the status is never 0: a read that succeeded but held
    // no recognisable model becomes -1, while a failed read keeps its own status.
    if (!model)
        return {status == 0 ? -1 : status, ""};
    return {status, std::move(*model)};
}

// sysUpTime counts hundredths of a second, so the text "12345" becomes 123.45 seconds and
// "0:02:03.45". A successful answer that is not a whole number is not turned into a status;
// parseTicks throws ProtocolError for it.
Result<Uptime> ostrelSnmpInterface::getSysUptime() const
{
    only(B, "getSysUptime");
    auto [status, text] = readText(std::string(sysUpTime));
    // After a failed read the text is filler that parseTicks would reject with an exception.
    // Putting "0" in its place lets the failure come back as a status, together with an uptime of
    // zero.
    const long long ticks = parseTicks(status == 0 ? text : "0");
    return {status, Uptime{static_cast<double>(ticks) / 100.0, uptimeText(ticks)}};
}

Result<long long> ostrelSnmpInterface::getPhaseVoltage(int pdu, int phase) const
{
    only(B, "getPhaseVoltage");
    // Phase values have two row indexes, the PDU and then the phase. The integer is returned as
    // the PDU sends it, with no scaling here.
    return readInt(composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltage, pdu, phase}));
}

Result<long long> ostrelSnmpInterface::getPhaseVoltageType(int pdu, int phase) const
{
    only(B, "getPhaseVoltageType");
    return readInt(
        composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltageMeasType, pdu, phase}));
}

Result<long long> ostrelSnmpInterface::getBreakerVoltage(int pdu, int breaker) const
{
    only(B, "getBreakerVoltage");
    // Breaker voltage, current and name are columns of one table, indexed by PDU and then breaker.
    // Numbers are handed on unscaled.
    return readInt(composeOid(pduBreakOffset, {pduostrelGroupVoltage, pdu, breaker}));
}

Result<long long> ostrelSnmpInterface::getBreakerCurrent(int pdu, int breaker) const
{
    only(B, "getBreakerCurrent");
    return readInt(composeOid(pduBreakOffset, {pduostrelGroupCurrent, pdu, breaker}));
}

Result<std::string> ostrelSnmpInterface::getBreakerName(int pdu, int breaker) const
{
    only(B, "getBreakerName");
    return readText(composeOid(pduBreakOffset, {pduostrelGroupName, pdu, breaker}));
}

// ---- names ----------------------------------------------------------------------------

int ostrelSnmpInterface::setPDUName(int pdu, const std::string& value) const
{
    return writeText(composeOid(identOffset, {pduostrelName, pdu}), value);
}

Result<std::string> ostrelSnmpInterface::getPDUName(int pdu) const
{
    return readText(composeOid(identOffset, {pduostrelName, pdu}));
}

int ostrelSnmpInterface::setOutletName(int pdu, int outlet, const std::string& value) const
{
    only(B, "setOutletName");
    // setOutletStatusName writes the same column. As with the breaker count, each variant has its
    // own accessor name for one object, and the matching getters are paired in the same way.
    return writeText(composeOid(outletStatusBase, {pduostrelOutletName, pdu, outlet}), value);
}

Result<std::string> ostrelSnmpInterface::getOutletName(int pdu, int outlet) const
{
    only(B, "getOutletName");
    return readText(composeOid(outletStatusBase, {pduostrelOutletName, pdu, outlet}));
}

Result<long long> ostrelSnmpInterface::getOutletCurrent(int pdu, int outlet) const
{
    return readInt(composeOid(outletStatusBase, {pduostrelOutletCurrent, pdu, outlet}));
}

int ostrelSnmpInterface::setOutletStatusName(int pdu, int outlet, const std::string& name) const
{
    only(L, "setOutletStatusName");
    return writeText(composeOid(outletStatusBase, {pduostrelOutletName, pdu, outlet}), name);
}

Result<std::string> ostrelSnmpInterface::getOutletStatusName(int pdu, int outlet) const
{
    only(L, "getOutletStatusName");
    return readText(composeOid(outletStatusBase, {pduostrelOutletName, pdu, outlet}));
}

// ---- outlet control -------------------------------------------------------------------

Result<long long> ostrelSnmpInterface::getGeneric(int pdu, int outlet, int param) const
{
    // The parameter is the column number itself and is not checked, so this reaches any integer
    // column of the outlet control table. getOutletControlValue does the same for the
    // logical-build variant.
    only(B, "getGeneric");
    return readInt(outletControlOid(param, pdu, outlet));
}

// Has no variant check, unlike getGeneric. In the logical-build variant it does the same write as
// setOutletControlValue.
int ostrelSnmpInterface::setGeneric(int pdu, int outlet, int param, long long value) const
{
    return writeInt(outletControlOid(param, pdu, outlet), value);
}

Result<long long> ostrelSnmpInterface::getOutletControlValue(int pdu, int outlet, int param) const
{
    only(L, "getOutletControlValue");
    return readInt(outletControlOid(param, pdu, outlet));
}

int ostrelSnmpInterface::setOutletControlValue(int pdu, int outlet, int param,
                                               long long value) const
{
    only(L, "setOutletControlValue");
    return writeInt(outletControlOid(param, pdu, outlet), value);
}

// Reads the status column, whereas setOutletState writes to one of the command columns. What comes
// back is the state the PDU reports and not the last command written.
Result<long long> ostrelSnmpInterface::getOutletState(int pdu, int outlet) const
{
    return readInt(outletControlOid(pduostrelOutletControlStatus, pdu, outlet));
}

// The action is in the column and the delay is the value written: state 2 with delay 5 writes 5 to
// pduostrelOutletControlOnCmd. Any state other than 1 and 2 reboots the outlet. A delay of 0 or
// less is sent as it is.
int ostrelSnmpInterface::setOutletState(int pdu, int outlet, int state, long long delay) const
{
    return writeInt(outletControlOid(outletCommandColumn(state), pdu, outlet), delay);
}

int ostrelSnmpInterface::rebootOutlet(int pdu, int outlet, long long delay) const
{
    // Here the action is a code in the common command column, and the delay only chooses between
    // the two reboot codes. Delays of 1 and 60 send the same value, so the number itself does not
    // reach the PDU.
    const int code = delay > 0 ? delayedReboot : immediateReboot;
    return writeInt(outletControlOid(pduostrelOutletControlCommand, pdu, outlet), code);
}

// The same states as setOutletState, sent the other way round: one command column takes a code for
// the action. State 2 with delay 5 writes delayedOn, and the 5 is not transmitted.
int ostrelSnmpInterface::oldsetOutletState(int pdu, int outlet, int state, long long delay) const
{
    only(B, "oldsetOutletState");
    return writeInt(outletControlOid(pduostrelOutletControlCommand, pdu, outlet),
                    outletCommandCode(state, delay));
}

// Writes the delay itself to the reboot column, which is the same request as setOutletState with a
// state other than 1 or 2. rebootOutlet differs in that it writes a code to the command column.
int ostrelSnmpInterface::oldrebootOutlet(int pdu, int outlet, long long delay) const
{
    only(B, "oldrebootOutlet");
    return writeInt(outletControlOid(pduostrelOutletControlRebootCmd, pdu, outlet), delay);
}

Result<long long> ostrelSnmpInterface::getStartupState(int pdu, int outlet) const
{
    // The startup state, sequence delay, reboot off time and shutoff delay are stored settings in
    // the outlet control table, each read and written through a single column. The setters pass
    // any value on, so limits are left to the PDU.
    return readInt(outletControlOid(pduostrelOutletControlPowerOnState, pdu, outlet));
}

int ostrelSnmpInterface::setStartupState(int pdu, int outlet, long long value) const
{
    return writeInt(outletControlOid(pduostrelOutletControlPowerOnState, pdu, outlet), value);
}

Result<long long> ostrelSnmpInterface::getSequencyDelay(int pdu, int outlet) const
{
    return readInt(outletControlOid(pduostrelOutletControlSequenceDelay, pdu, outlet));
}

int ostrelSnmpInterface::setSequencyDelay(int pdu, int outlet, long long value) const
{
    return writeInt(outletControlOid(pduostrelOutletControlSequenceDelay, pdu, outlet), value);
}

Result<long long> ostrelSnmpInterface::getRebootOffTime(int pdu, int outlet) const
{
    return readInt(outletControlOid(pduostrelOutletControlRebootOffTime, pdu, outlet));
}

int ostrelSnmpInterface::setRebootOffTime(int pdu, int outlet, long long value) const
{
    return writeInt(outletControlOid(pduostrelOutletControlRebootOffTime, pdu, outlet), value);
}

Result<long long> ostrelSnmpInterface::getIsOutletSwitchable(int pdu, int outlet) const
{
    return readInt(outletControlOid(pduostrelOutletControlSwitchable, pdu, outlet));
}

Result<long long> ostrelSnmpInterface::getShutoffDelay(int pdu, int outlet) const
{
    return readInt(outletControlOid(pduostrelOutletControlShutoffDelay, pdu, outlet));
}

int ostrelSnmpInterface::setShutoffDelay(int pdu, int outlet, long long value) const
{
    return writeInt(outletControlOid(pduostrelOutletControlShutoffDelay, pdu, outlet), value);
}

// ---- sensor summary -------------------------------------------------------------------

Result<long long> ostrelSnmpInterface::getEnviroValue(int pdu, int param) const
{
    // The OID takes the column first and the PDU second, the reverse of this method's parameters.
    // The temperature scale and the sensor counts that follow all go through here and differ only
    // in the column.
    return readInt(composeOid(sensorbase, {param, pdu}));
}

Result<long long> ostrelSnmpInterface::getTempScale(int pdu) const
{
    return getEnviroValue(pdu, pduostrelTemperatureScale);
}

Result<long long> ostrelSnmpInterface::getTemperatureCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelTemperatureCount);
}

Result<long long> ostrelSnmpInterface::getHumidityCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelHumidityCount);
}

Result<long long> ostrelSnmpInterface::getDoorCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelDoorCount);
}

Result<long long> ostrelSnmpInterface::getDryCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelDryCount);
}

Result<long long> ostrelSnmpInterface::getSpotCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelSpotCount);
}

Result<long long> ostrelSnmpInterface::getRopeCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelRopeCount);
}

Result<long long> ostrelSnmpInterface::getHidCount(int pdu) const
{
    return getEnviroValue(pdu, pduostrelHidCount);
}

// ---- per-sensor values ----------------------------------------------------------------

Result<std::string_view> ostrelSnmpInterface::convertSensorTypeToOidBase(SensorType type) const
{
    // Each variant accepts only its own way of naming a sensor type, a key in logical-build and a
    // number in bulk. The other form gives -1 and an empty prefix, with no request sent.
    if (policyOf(m_variant).sensorTypesByKey) {
        const auto* key = std::get_if<std::string_view>(&type);
        // The snmpmap qualifier is needed: without it the name finds this member function first,
        // the key converts back to a SensorType, and the call would recurse without end.
        return key ? snmpmap::convertSensorTypeToOidBase(*key) : Result<std::string_view>{-1, {}};
    }
    const auto* code = std::get_if<int>(&type);
    return code ? snmpmap::convertSensorTypeToOidBase(*code) : Result<std::string_view>{-1, {}};
}

// The common first step of the accessors that take a sensor type. An unset result means the type
// has no OID prefix, and callers turn that into -1 without contacting the PDU.
std::optional<std::string> ostrelSnmpInterface::sensorColumnOid(SensorType type, int pdu,
                                                                int sensor, int column) const
{
    auto [status, prefix] = convertSensorTypeToOidBase(type);
    if (status != 0)
        return std::nullopt;
    return sensorOid(columnPath(prefix, column), pdu, sensor);
}

Result<long long> ostrelSnmpInterface::readSensorInt(SensorType type, int pdu, int sensor,
                                                     int column) const
{
    auto oid = sensorColumnOid(type, pdu, sensor, column);
    // A status of -1 can thus mean an unusable sensor type as well as a failed request; the caller
    // cannot tell the two apart from the result.
    return oid ? readInt(*oid) : Result<long long>{-1, 0};
}

int ostrelSnmpInterface::writeSensorInt(SensorType type, int pdu, int sensor, int column,
                                        long long value) const
{
    auto oid = sensorColumnOid(type, pdu, sensor, column);
    return oid ? writeInt(*oid, value) : -1;
}

Result<long long> ostrelSnmpInterface::getSensorIndex(SensorType type, int pdu, int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorIndex);
}

Result<std::string> ostrelSnmpInterface::getSensorName(SensorType type, int pdu, int sensor) const
{
    auto oid = sensorColumnOid(type, pdu, sensor, pduostrelSensorName);
    // An unusable type returns the same text as a failed read, so callers see one kind of failure
    // whichever step it came from.
    return oid ? readText(*oid) : Result<std::string>{-1, kNoText};
}

int ostrelSnmpInterface::setSensorName(SensorType type, int pdu, int sensor,
                                       const std::string& value) const
{
    only(L, "setSensorName");
    auto oid = sensorColumnOid(type, pdu, sensor, pduostrelSensorName);
    return oid ? writeText(*oid, value) : -1;
}

Result<long long> ostrelSnmpInterface::getSensorProbeStatus(SensorType type, int pdu,
                                                            int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorProbeStatus);
}

// Does not go through readSensorInt, because the column that holds the measured value depends on
// the type of sensor. The prefix is therefore resolved first and then used twice, to choose the
// column and to build the path.
Result<long long> ostrelSnmpInterface::getSensorValue(SensorType type, int pdu, int sensor) const
{
    auto [status, prefix] = convertSensorTypeToOidBase(type);
    if (status != 0)
        return {-1, 0};
    return getSensorIntValue(pdu, sensor, columnPath(prefix, sensorValueColumn(prefix)));
}

Result<long long> ostrelSnmpInterface::getSensorThStatus(SensorType type, int pdu, int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorThStatus);
}

Result<long long> ostrelSnmpInterface::getSensorThLWL(SensorType type, int pdu, int sensor) const
{
    // Reading the four thresholds works in both variants. Writing them through the matching
    // setters is limited to logical-build.
    return readSensorInt(type, pdu, sensor, pduostrelSensorThLowerWarning);
}

Result<long long> ostrelSnmpInterface::getSensorThLCL(SensorType type, int pdu, int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorThLowerCritical);
}

Result<long long> ostrelSnmpInterface::getSensorThUWL(SensorType type, int pdu, int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorThUpperWarning);
}

Result<long long> ostrelSnmpInterface::getSensorThUCL(SensorType type, int pdu, int sensor) const
{
    return readSensorInt(type, pdu, sensor, pduostrelSensorThUpperCritical);
}

int ostrelSnmpInterface::setSensorThLWL(SensorType type, int pdu, int sensor, long long value) const
{
    only(L, "setSensorThLWL");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThLowerWarning, value);
}

int ostrelSnmpInterface::setSensorThLCL(SensorType type, int pdu, int sensor, long long value) const
{
    only(L, "setSensorThLCL");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThLowerCritical, value);
}

int ostrelSnmpInterface::setSensorThUWL(SensorType type, int pdu, int sensor, long long value) const
{
    only(L, "setSensorThUWL");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThUpperWarning, value);
}

int ostrelSnmpInterface::setSensorThUCL(SensorType type, int pdu, int sensor, long long value) const
{
    only(L, "setSensorThUCL");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThUpperCritical, value);
}

Result<long long> ostrelSnmpInterface::getSensorTh(SensorType type, int pdu, int sensor,
                                                   std::string_view threshType) const
{
    only(L, "getSensorTh");
    // The threshold key is translated to a column of the sensor table, so one accessor covers what
    // the fixed getters do one by one. The lookup comes before the sensor type is resolved, so it
    // also runs for a type that then gives -1.
    const int column = lookupThreshold(pduostrelSensorThType, threshType);
    return readSensorInt(type, pdu, sensor, column);
}

int ostrelSnmpInterface::setSensorTh(SensorType type, int pdu, int sensor,
                                     std::string_view threshType, long long value) const
{
    only(L, "setSensorTh");
    const int column = lookupThreshold(pduostrelSensorThType, threshType);
    return writeSensorInt(type, pdu, sensor, column, value);
}

Result<long long> ostrelSnmpInterface::getSensorThCtr(SensorType type, int pdu, int sensor) const
{
    // Returns the whole control value, in which each threshold has its own bit. sensorThresholdOn
    // picks a single bit out of it.
    return readSensorInt(type, pdu, sensor, pduostrelSensorThCtrl);
}

// setSensorThCtr is the logical-build name for the same write. Both replace the complete control
// value; to change one threshold and keep the rest, use the enable and disable methods, which read
// the value first.
int ostrelSnmpInterface::setSensorThCtrl(SensorType type, int pdu, int sensor,
                                         long long value) const
{
    only(B, "setSensorThCtrl");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThCtrl, value);
}

int ostrelSnmpInterface::setSensorThCtr(SensorType type, int pdu, int sensor, long long value) const
{
    only(L, "setSensorThCtr");
    return writeSensorInt(type, pdu, sensor, pduostrelSensorThCtrl, value);
}

// The path must already include the column, as the result of columnPath does; only the PDU and
// sensor numbers are added. No sensor type is involved, so nothing is checked before the request.
Result<long long> ostrelSnmpInterface::getSensorIntValue(int pdu, int sensor,
                                                         const std::string& path) const
{
    return readInt(sensorOid(path, pdu, sensor));
}

// Open to both variants, while the text counterpart setSensorStringValue is refused in bulk.
int ostrelSnmpInterface::setSensorIntValue(int pdu, int sensor, const std::string& path,
                                           long long value) const
{
    return writeInt(sensorOid(path, pdu, sensor), value);
}

Result<std::string> ostrelSnmpInterface::getSensorStringValue(int pdu, int sensor,
                                                              const std::string& path) const
{
    return readText(sensorOid(path, pdu, sensor));
}

int ostrelSnmpInterface::setSensorStringValue(int pdu, int sensor, const std::string& path,
                                              const std::string& value) const
{
    only(L, "setSensorStringValue");
    return writeText(sensorOid(path, pdu, sensor), value);
}

Result<int> ostrelSnmpInterface::getMaxSensorCount(std::string_view sensorType) const
{
    only(L, "getMaxSensorCount");
    // Answered from the object map without a request to the PDU. The qualifier keeps the call from
    // finding this member function itself.
    return snmpmap::getMaxSensorCount(sensorType);
}

// ---- threshold switches ---------------------------------------------------------------

// Never writes a value built from a failed read: the failed read's status is returned
// and the control column stays as the PDU has it.
int ostrelSnmpInterface::switchThreshold(const std::string& controlOid, int bit, bool on) const
{
    // The control value holds the bits of several thresholds, so it must be read before one of
    // them can be changed; writing the bit alone would overwrite the others. One switch therefore
    // costs two requests, each with its own client.
    auto [status, value] = readInt(controlOid);
    if (status != 0)
        return status;
    return writeInt(controlOid, switchedThCtrl(value, bit, on));
}

int ostrelSnmpInterface::switchSensorThreshold(SensorType type, int pdu, int sensor,
                                               std::string_view key, bool on) const
{
    // The accessor name is put together from the key, so the exception names the public method
    // that was called, for example "enableSensorThUCL", and not this helper.
    only(L, std::string(on ? "enableSensorTh" : "disableSensorTh") + std::string(key));
    auto oid = sensorColumnOid(type, pdu, sensor, pduostrelSensorThCtrl);
    // The key is turned into its bit only when the sensor type is usable; otherwise the result is
    // -1 and nothing is read or written.
    return oid ? switchThreshold(*oid, lookupThreshold(thCtrlBitMask, key), on) : -1;
}

bool ostrelSnmpInterface::sensorThresholdOn(SensorType type, int pdu, int sensor,
                                            std::string_view key) const
{
    // Must come before the read, since getSensorThCtr has no variant check of its own and would
    // send a request in either variant.
    only(L, "getSensorTh" + std::string(key) + "Enabled");
    auto [status, value] = getSensorThCtr(type, pdu, sensor);
    // The bits are inverted: a clear bit means the threshold is on. With a mask of 4, a control
    // value of 3 gives true and a value of 6 gives false. A failed read also gives true, so a
    // caller that has to notice failures must use getSensorThCtr and test its status.
    return status != 0 || (value & lookupThreshold(thCtrlBitMask, key)) == 0;
}

int ostrelSnmpInterface::enableSensorThUCL(SensorType type, int pdu, int sensor) const
{
    // The key serves twice, to select the bit and to complete the name in a variant error, so it
    // must match the ending of the method name. The same holds for the other enable, disable and
    // Enabled methods.
    return switchSensorThreshold(type, pdu, sensor, "UCL", true);
}

int ostrelSnmpInterface::enableSensorThUWL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "UWL", true);
}

int ostrelSnmpInterface::enableSensorThLWL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "LWL", true);
}

int ostrelSnmpInterface::enableSensorThLCL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "LCL", true);
}

int ostrelSnmpInterface::disableSensorThUCL(SensorType type, int pdu, int sensor) const
{
    // Differs from the enable method only in the flag. The status may come from the read or from
    // the write, and after a failed read nothing has been written.
    return switchSensorThreshold(type, pdu, sensor, "UCL", false);
}

int ostrelSnmpInterface::disableSensorThUWL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "UWL", false);
}

int ostrelSnmpInterface::disableSensorThLWL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "LWL", false);
}

int ostrelSnmpInterface::disableSensorThLCL(SensorType type, int pdu, int sensor) const
{
    return switchSensorThreshold(type, pdu, sensor, "LCL", false);
}

bool ostrelSnmpInterface::getSensorThUCLEnabled(SensorType type, int pdu, int sensor) const
{
    return sensorThresholdOn(type, pdu, sensor, "UCL");
}

bool ostrelSnmpInterface::getSensorThUWLEnabled(SensorType type, int pdu, int sensor) const
{
    return sensorThresholdOn(type, pdu, sensor, "UWL");
}

bool ostrelSnmpInterface::getSensorThLWLEnabled(SensorType type, int pdu, int sensor) const
{
    return sensorThresholdOn(type, pdu, sensor, "LWL");
}

bool ostrelSnmpInterface::getSensorThLCLEnabled(SensorType type, int pdu, int sensor) const
{
    return sensorThresholdOn(type, pdu, sensor, "LCL");
}

// ---- breaker, phase and input thresholds ----------------------------------------------

Result<long long> ostrelSnmpInterface::getBreakerThValue(int pdu, int breaker,
                                                         std::string_view threshType) const
{
    only(L, "getBreakerThValue");
    // The value table gives each threshold of a breaker its own column, so the key selects the
    // column and the row indexes stay the PDU and the breaker.
    const int column = lookupThreshold(pduostrelGroupCurrentThValue, threshType);
    return readInt(composeOid(pduBreakOffset, {column, pdu, breaker}));
}

int ostrelSnmpInterface::setBreakerThValue(int pdu, int breaker, std::string_view threshType,
                                           long long value) const
{
    only(L, "setBreakerThValue");
    const int column = lookupThreshold(pduostrelGroupCurrentThValue, threshType);
    return writeInt(composeOid(pduBreakOffset, {column, pdu, breaker}), value);
}

Result<long long> ostrelSnmpInterface::getBreakerThCtr(int pdu, int breaker) const
{
    only(L, "getBreakerThCtr");
    return readInt(composeOid(pduBreakOffset, {pduostrelGroupCurrentThCtrl, pdu, breaker}));
}

int ostrelSnmpInterface::setBreakerThCtr(int pdu, int breaker, long long value) const
{
    only(L, "setBreakerThCtr");
    // Replaces the whole control value, so the caller must supply the bits of every threshold.
    // enableBreakerThCtr and disableBreakerThCtr are the way to change just one.
    return writeInt(composeOid(pduBreakOffset, {pduostrelGroupCurrentThCtrl, pdu, breaker}), value);
}

Result<long long> ostrelSnmpInterface::getPhaseVoltageThValue(int pdu, int phase,
                                                              std::string_view threshType) const
{
    only(L, "getPhaseVoltageThValue");
    // Voltage and current thresholds of a phase share one table and differ only in the lookup
    // table used for the column. Using the wrong one would compile and silently address the other
    // quantity.
    const int column = lookupThreshold(pduostrelInputPhaseVoltageThValue, threshType);
    return readInt(composeOid(pduInputPhaseOffset, {column, pdu, phase}));
}

int ostrelSnmpInterface::setPhaseVoltageThValue(int pdu, int phase, std::string_view threshType,
                                                long long value) const
{
    only(L, "setPhaseVoltageThValue");
    const int column = lookupThreshold(pduostrelInputPhaseVoltageThValue, threshType);
    return writeInt(composeOid(pduInputPhaseOffset, {column, pdu, phase}), value);
}

Result<long long> ostrelSnmpInterface::getPhaseVoltageThCtr(int pdu, int phase) const
{
    only(L, "getPhaseVoltageThCtr");
    return readInt(composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltageThCtrl, pdu, phase}));
}

int ostrelSnmpInterface::setPhaseVoltageThCtr(int pdu, int phase, long long value) const
{
    only(L, "setPhaseVoltageThCtr");
    return writeInt(composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltageThCtrl, pdu, phase}),
                    value);
}

Result<long long> ostrelSnmpInterface::getPhaseCurrentThValue(int pdu, int phase,
                                                              std::string_view threshType) const
{
    only(L, "getPhaseCurrentThValue");
    // Same row as the voltage thresholds, with the columns taken from the current table.
    const int column = lookupThreshold(pduostrelInputPhaseCurrentThValue, threshType);
    return readInt(composeOid(pduInputPhaseOffset, {column, pdu, phase}));
}

int ostrelSnmpInterface::setPhaseCurrentThValue(int pdu, int phase, std::string_view threshType,
                                                long long value) const
{
    only(L, "setPhaseCurrentThValue");
    const int column = lookupThreshold(pduostrelInputPhaseCurrentThValue, threshType);
    return writeInt(composeOid(pduInputPhaseOffset, {column, pdu, phase}), value);
}

Result<long long> ostrelSnmpInterface::getPhaseCurrentThCtr(int pdu, int phase) const
{
    only(L, "getPhaseCurrentThCtr");
    return readInt(composeOid(pduInputPhaseOffset, {pduostrelInputPhaseCurrentThCtrl, pdu, phase}));
}

int ostrelSnmpInterface::setPhaseCurrentThCtr(int pdu, int phase, long long value) const
{
    only(L, "setPhaseCurrentThCtr");
    return writeInt(composeOid(pduInputPhaseOffset, {pduostrelInputPhaseCurrentThCtrl, pdu, phase}),
                    value);
}

Result<long long> ostrelSnmpInterface::getPowerThValue(int pdu, std::string_view threshType) const
{
    only(L, "getPowerThValue");
    // Power thresholds use the same base as the phase values but apply to the PDU as a whole, so
    // the OID ends after the PDU number: {column, 1} for PDU 1, with no phase index.
    const int column = lookupThreshold(pduostrelInputPowerThresholdThValue, threshType);
    return readInt(composeOid(pduInputPhaseOffset, {column, pdu}));
}

int ostrelSnmpInterface::setPowerThValue(int pdu, std::string_view threshType,
                                         long long value) const
{
    only(L, "setPowerThValue");
    const int column = lookupThreshold(pduostrelInputPowerThresholdThValue, threshType);
    return writeInt(composeOid(pduInputPhaseOffset, {column, pdu}), value);
}

Result<long long> ostrelSnmpInterface::getPowerThCtr(int pdu) const
{
    only(L, "getPowerThCtr");
    return readInt(composeOid(pduInputPhaseOffset, {pduostrelInputPowerThresholdThCtrl, pdu}));
}

int ostrelSnmpInterface::setPowerThCtr(int pdu, long long value) const
{
    only(L, "setPowerThCtr");
    return writeInt(composeOid(pduInputPhaseOffset, {pduostrelInputPowerThresholdThCtrl, pdu}),
                    value);
}

Result<long long> ostrelSnmpInterface::getEnergyThValue(int pdu, std::string_view threshType) const
{
    only(L, "getEnergyThValue");
    // Built like the power thresholds, with the PDU as the only row index and a separate table of
    // columns.
    const int column = lookupThreshold(pduostrelInputEnergyThresholdThValue, threshType);
    return readInt(composeOid(pduInputPhaseOffset, {column, pdu}));
}

int ostrelSnmpInterface::setEnergyThValue(int pdu, std::string_view threshType,
                                          long long value) const
{
    only(L, "setEnergyThValue");
    const int column = lookupThreshold(pduostrelInputEnergyThresholdThValue, threshType);
    return writeInt(composeOid(pduInputPhaseOffset, {column, pdu}), value);
}

Result<long long> ostrelSnmpInterface::getEnergyThCtr(int pdu) const
{
    only(L, "getEnergyThCtr");
    return readInt(composeOid(pduInputPhaseOffset, {pduostrelInputEnergyThresholdThCtrl, pdu}));
}

int ostrelSnmpInterface::setEnergyThCtr(int pdu, long long value) const
{
    only(L, "setEnergyThCtr");
    return writeInt(composeOid(pduInputPhaseOffset, {pduostrelInputEnergyThresholdThCtrl, pdu}),
                    value);
}

int ostrelSnmpInterface::enableBreakerThCtr(int pdu, int breaker, std::string_view threshType) const
{
    only(L, "enableBreakerThCtr");
    // The bit table is common to sensors, breakers and phases, so a key selects the same bit
    // wherever it is used. Only the control column handed to switchThreshold differs.
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    return switchThreshold(composeOid(pduBreakOffset, {pduostrelGroupCurrentThCtrl, pdu, breaker}),
                           bit, true);
}

int ostrelSnmpInterface::disableBreakerThCtr(int pdu, int breaker,
                                             std::string_view threshType) const
{
    only(L, "disableBreakerThCtr");
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    return switchThreshold(composeOid(pduBreakOffset, {pduostrelGroupCurrentThCtrl, pdu, breaker}),
                           bit, false);
}

int ostrelSnmpInterface::enablePhaseVoltageThCtr(int pdu, int phase,
                                                 std::string_view threshType) const
{
    only(L, "enablePhaseVoltageThCtr");
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    // The read and the write in switchThreshold use this one OID, so the value is written back to
    // exactly the row it came from. The current methods below differ only in the control column.
    return switchThreshold(
        composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltageThCtrl, pdu, phase}), bit, true);
}

int ostrelSnmpInterface::disablePhaseVoltageThCtr(int pdu, int phase,
                                                  std::string_view threshType) const
{
    only(L, "disablePhaseVoltageThCtr");
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    return switchThreshold(
        composeOid(pduInputPhaseOffset, {pduostrelInputPhaseVoltageThCtrl, pdu, phase}), bit,
        false);
}

int ostrelSnmpInterface::enablePhaseCurrentThCtr(int pdu, int phase,
                                                 std::string_view threshType) const
{
    only(L, "enablePhaseCurrentThCtr");
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    return switchThreshold(
        composeOid(pduInputPhaseOffset, {pduostrelInputPhaseCurrentThCtrl, pdu, phase}), bit, true);
}

int ostrelSnmpInterface::disablePhaseCurrentThCtr(int pdu, int phase,
                                                  std::string_view threshType) const
{
    only(L, "disablePhaseCurrentThCtr");
    const int bit = lookupThreshold(thCtrlBitMask, threshType);
    // A failed read returns its status and leaves the control value untouched, so a non-zero
    // result does not say whether the write was tried.
    return switchThreshold(
        composeOid(pduInputPhaseOffset, {pduostrelInputPhaseCurrentThCtrl, pdu, phase}), bit,
        false);
}

// ---- handle and rack access -----------------------------------------------------------

Result<std::string> ostrelSnmpInterface::getRackAccessUser(int user) const
{
    // Rack access entries are indexed by user alone. They belong to the address as a whole, which
    // is why none of these methods takes a PDU number, and they have no variant check.
    return readText(composeOid(hidControlBase, {pduostrelHidControlUserName, user}));
}

int ostrelSnmpInterface::setRackAccessUser(int user, const std::string& value) const
{
    return writeText(composeOid(hidControlBase, {pduostrelHidControlUserName, user}), value);
}

Result<long long> ostrelSnmpInterface::getRackAccessCardId(int user) const
{
    // The card number travels as an integer, while the user name and the timestamp of the same
    // entry are text. Reading a column with the wrong accessor type would not match what the PDU
    // holds.
    return readInt(composeOid(hidControlBase, {pduostrelHidControlCardID, user}));
}

int ostrelSnmpInterface::setRackAccessCardId(int user, long long value) const
{
    return writeInt(composeOid(hidControlBase, {pduostrelHidControlCardID, user}), value);
}

Result<std::string> ostrelSnmpInterface::getRackAccessTimestamp(int user) const
{
    return readText(composeOid(hidControlBase, {pduostrelHidControlTimestamp, user}));
}

Result<long long> ostrelSnmpInterface::getRackAccessAisleLocation(int user) const
{
    return readInt(composeOid(hidControlBase, {pduostrelHidControlCardAisle, user}));
}

int ostrelSnmpInterface::setRackAccessAisleLocation(int user, long long value) const
{
    return writeInt(composeOid(hidControlBase, {pduostrelHidControlCardAisle, user}), value);
}

Result<long long> ostrelSnmpInterface::getHidAisleLocation(int pdu, int param) const
{
    only(L, "getHidAisleLocation");
    // Unlike the rack access entries, the handle values have a row per PDU and a second index,
    // here called param. They are available in the logical-build variant only.
    return readInt(composeOid(hidStatusBase, {pduostrelHidAisle, pdu, param}));
}

Result<long long> ostrelSnmpInterface::getHandleOperation(int pdu, int param) const
{
    only(L, "getHandleOperation");
    return readInt(composeOid(hidStatusBase, {pduostrelHidHandleOperation, pdu, param}));
}

int ostrelSnmpInterface::setHandleOperation(int pdu, int param, long long value) const
{
    only(L, "setHandleOperation");
    // Writes the same object that getHandleOperation reads. The value is not checked here, so the
    // PDU decides what it accepts.
    return writeInt(composeOid(hidStatusBase, {pduostrelHidHandleOperation, pdu, param}), value);
}

Result<long long> ostrelSnmpInterface::getMechanicalLock(int pdu, int param) const
{
    only(L, "getMechanicalLock");
    return readInt(composeOid(hidStatusBase, {kHidMechanicalLock, pdu, param}));
}

int ostrelSnmpInterface::setAutoLockTime(int pdu, int index, long long value) const
{
    only(L, "setAutoLockTime");
    return writeInt(composeOid(hidStatusBase, {pduostrelHIDAutoLockTime, pdu, index}), value);
}

// ---- power share ----------------------------------------------------------------------

Result<long long> ostrelSnmpInterface::getPSFuncUpstreamStatus(int pdu) const
{
    only(L, "getPSFuncUpstreamStatus");
    // Has one row per PDU. The integer comes back as the PDU reports it, without any
    // interpretation.
    return readInt(composeOid(psOffset, {pduostrelPowershareFunctionUpstreamStatus, pdu}));
}

} // namespace ostrel
