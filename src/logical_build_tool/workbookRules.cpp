// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/workbookRules.h"

#include "logical_build_tool/defines.h"
#include "logical_build_tool/utils.h"

#include <array>
#include <climits>

namespace ostrel::lbt {

namespace {

using enum ValueKind;
using Kind = SubsectionKind;

constexpr long long kMostInt = INT_MAX;

constexpr AttributeRule text(std::string_view name)
{
    return {.name = name};
}
constexpr AttributeRule checkBox(std::string_view name)
{
    return {.name = name, .kind = CheckBox};
}
constexpr AttributeRule number(std::string_view name, long long min = 0, long long max = kMostInt)
{
    return {.name = name, .kind = WholeNumber, .min = min, .max = max};
}
constexpr AttributeRule port(std::string_view name)
{
    return number(name, 1, 65535);
}
constexpr AttributeRule limit(std::string_view name)
{
    return {.name = name, .kind = Limit};
}
constexpr AttributeRule choice(std::string_view name, std::span<const std::string_view> choices,
                               bool required = false)
{
    return {.name = name, .kind = Choice, .choices = choices, .required = required};
}
constexpr AttributeRule notApplied(std::string_view name)
{
    return {.name = name, .kind = NotApplied};
}

constexpr std::array<std::string_view, 2> kBootModes{"Static", "DHCP"};
constexpr std::array<std::string_view, 2> kYesNo{"Yes", "No"};
constexpr std::array<std::string_view, 2> kRatings{"NA", "EMEA"};
constexpr std::array<std::string_view, 2> kScales{"Celsius", "Fahrenheit"};
constexpr std::array<std::string_view, 3> kHarnesses{"3T+D", "T+D", "NONE"};
constexpr std::array<std::string_view, 2> kDoorStates{"Open", "Closed"};
constexpr std::array<std::string_view, 3> kWorkModes{"Keypad", "RFID", "DualAuth"};
constexpr std::array<std::string_view, 2> kAisleControls{"Combined", "Standby"};

constexpr std::array kSystemInformation{text("Contact Email"), text("Contact Location"),
                                        text("Contact Name"), text("Contact Phone"),
                                        text("System Name")};
constexpr std::array kRackLocation{text("Room Name"), text("Row Name"),  text("Row Position"),
                                   text("Rack Name"), number("Rack ID"), number("Rack Height")};
constexpr std::array kPowerPanel{text("PDU Name"), text("RU Position"), text("Core Location")};
constexpr std::array kIpConfiguration{choice("Boot Mode", kBootModes), text("IPv4 Address"),
                                      text("Network Mask"), text("Default Gateway")};
constexpr std::array kNtp{checkBox("Enable"), text("Primary Server"), text("Secondary Server"),
                          AttributeRule{.name = "Region", .kind = TimeZone}};
constexpr std::array kSyslog{checkBox("Enable"), text("IP Address"), port("Port")};
constexpr std::array kWebAccess{checkBox(RESTAPI_ACCESS)};
constexpr std::array kSnmpManager{checkBox("Enable"), text("Read Community"),
                                  text("Write Community"), text("IP Address")};
constexpr std::array kSnmpTrapReceiver{checkBox("Enable"), text("Community"), text("Host"),
                                       text("Name"), port("Port")};
constexpr std::array kSmtpAccount{text("Email Server Address"),
                                  text("Sender Address"),
                                  text("Username"),
                                  text("Password"),
                                  port("Port"),
                                  number("Number Retries"),
                                  number("Time Interval Between Sending"),
                                  checkBox("Requires Authentication")};
constexpr std::array kEmailRecipient{text("Email Address"), checkBox("Enable")};
constexpr std::array kSmartRackAccess{
    choice("Email", kYesNo),
    AttributeRule{.name = "SNMP", .kind = Choice, .choices = kYesNo, .nameContains = true},
    choice("Syslog", kYesNo)};
constexpr std::array kPowerShare{checkBox("Enable"), checkBox("Enabled")};
constexpr std::array kRating{choice("Region", kRatings, true)};
constexpr std::array kOutletName{
    AttributeRule{.name = "Name", .required = true, .maxCharacters = kMaxOutletNameCharacters}};
constexpr std::array kThreshold{checkBox("UCL Enabled"),       checkBox("UWL Enabled"),
                                checkBox("LWL Enabled"),       checkBox("LCL Enabled"),
                                limit("Upper Critical Limit"), limit("Upper Warning Limit"),
                                limit("Lower Warning Limit"),  limit("Lower Critical Limit"),
                                limit("Reset Threshold"),      limit("Alarm State Change")};
constexpr std::array kEnergyThreshold{checkBox("UCL Enabled"),       checkBox("UWL Enabled"),
                                      limit("Upper Critical Limit"), limit("Upper Warning Limit"),
                                      limit("Reset Threshold"),      limit("Alarm State Change")};
constexpr std::array kTemperatureUnit{choice("Scale", kScales, true)};
constexpr std::array kHandle{choice("HARNESS", kHarnesses, true)};
constexpr AttributeRule kPduInstance{
    .name = "PDU Instance", .kind = WholeNumber, .min = 1, .max = kMostInt, .required = true};
constexpr std::array kClimateSensor{kPduInstance,
                                    text("Default Name"),
                                    text("Factory Name"),
                                    text("Configure Name"),
                                    checkBox("UCL Enabled"),
                                    checkBox("UWL Enabled"),
                                    checkBox("LWL Enabled"),
                                    checkBox("LCL Enabled"),
                                    limit("Upper Critical Limit"),
                                    limit("Upper Warning Limit"),
                                    limit("Lower Warning Limit"),
                                    limit("Lower Critical Limit")};
constexpr std::array kDoorSensor{
    kPduInstance,           text("Default Name"),      text("Factory Name"),
    text("Configure Name"), checkBox("Alarm Enabled"), choice("Alarm State", kDoorStates)};
constexpr std::array kPasswordPolicy{
    checkBox("One lower case character"), checkBox("One upper case character"),
    checkBox("One numeric character"),    checkBox("One special character"),
    notApplied("Max Password Length"),    notApplied("Min Password Length"),
    notApplied("Password Aging Interval")};
constexpr std::array kUserAccount{AttributeRule{.name = "Name", .required = true}, text("Password"),
                                  text("Role")};
constexpr std::array kRackAccessSettings{choice("Work Mode", kWorkModes),
                                         number("pin_len"),
                                         choice("Aisle Control", kAisleControls),
                                         number("Autolock Time"),
                                         number("Door Open Tme"),
                                         number("Max. Door Open Time")};

// The rule of each kind (Unknown and NotApplied have no attributes).
SubsectionRule ruleOf(Kind kind)
{
    switch (kind) {
    case Kind::Unknown:
    case Kind::NotApplied:
        break;
    case Kind::SystemInformation:
        return {kind, 0, kSystemInformation};
    case Kind::RackLocation:
        return {kind, 0, kRackLocation};
    case Kind::PowerPanel:
        return {kind, 1, kPowerPanel};
    case Kind::IpConfiguration:
        return {kind, 0, kIpConfiguration};
    case Kind::Ntp:
        return {kind, 0, kNtp};
    case Kind::Syslog:
        return {kind, 0, kSyslog};
    case Kind::WebAccess:
        return {kind, 0, kWebAccess};
    case Kind::SnmpManager:
        return {kind, 0, kSnmpManager};
    case Kind::SnmpTrapReceiver:
        return {kind, 0, kSnmpTrapReceiver};
    case Kind::SmtpAccount:
        return {kind, 0, kSmtpAccount};
    case Kind::EmailRecipient:
        return {kind, 1, kEmailRecipient};
    case Kind::SmartRackAccess:
        return {kind, 0, kSmartRackAccess};
    case Kind::PowerShare:
        return {kind, 1, kPowerShare};
    case Kind::Rating:
        return {kind, 0, kRating};
    case Kind::OutletName:
        return {kind, 2, kOutletName};
    case Kind::PhaseThreshold:
        return {kind, 2, kThreshold};
    case Kind::PowerThreshold:
        return {kind, 1, kThreshold};
    case Kind::EnergyThreshold:
        return {kind, 1, kEnergyThreshold};
    case Kind::TemperatureUnit:
        return {kind, 0, kTemperatureUnit};
    case Kind::Handle:
        return {kind, 1, kHandle};
    case Kind::TemperatureSensor:
    case Kind::HumiditySensor:
        return {kind, 0, kClimateSensor};
    case Kind::DoorSensor:
        return {kind, 0, kDoorSensor};
    case Kind::PasswordPolicy:
        return {kind, 0, kPasswordPolicy};
    case Kind::UserAccount:
        return {kind, 0, kUserAccount};
    case Kind::RackAccessSettings:
        return {kind, 0, kRackAccessSettings};
    }
    return {kind, 0, {}};
}

bool has(const std::string& name, std::string_view word)
{
    return nameHasWord(name, word);
}

Kind systemKind(const std::string& name)
{
    if (name == "System Information")
        return Kind::SystemInformation;
    if (has(name, "Rack Location"))
        return Kind::RackLocation;
    return has(name, "Power Panel") ? Kind::PowerPanel : Kind::Unknown;
}

Kind networkKind(const std::string& name)
{
    if (name == "IP Configuration")
        return Kind::IpConfiguration;
    if (name == "NTP")
        return Kind::Ntp;
    if (name == "Syslog")
        return Kind::Syslog;
    return name == WEB_ACCESS_SUBSECTION ? Kind::WebAccess : Kind::Unknown;
}

Kind snmpKind(const std::string& name)
{
    if (has(name, "SNMP V1/2c Manager"))
        return Kind::SnmpManager;
    return has(name, "SNMP V1/2c Trap Receiver") ? Kind::SnmpTrapReceiver : Kind::Unknown;
}

Kind emailKind(const std::string& name)
{
    if (name == "SMTP Account")
        return Kind::SmtpAccount;
    return has(name, "Email Recipents") ? Kind::EmailRecipient : Kind::Unknown;
}

Kind eventKind(const std::string& name)
{
    return name == "Smart Rack Access" ? Kind::SmartRackAccess : Kind::Unknown;
}

Kind daisyChainKind(const std::string& name)
{
    return has(name, "Power Share PDU") ? Kind::PowerShare : Kind::Unknown;
}

// In the order the PDU section tests them: "Phase" before "Power Threshold", so that a
// phase's power threshold is a phase threshold.
Kind powerStripKind(const std::string& name)
{
    if (name == "Rating")
        return Kind::Rating;
    if (name == "Outlet Control" ||
        (has(name, "Outlet") && (has(name, "Power Threshold") || has(name, "Control"))))
        return Kind::NotApplied;
    if (has(name, "Outlet"))
        return Kind::OutletName;
    if (has(name, "Phase"))
        return has(name, "Current Threshold") || has(name, "Voltage Threshold") ||
                       has(name, "Active Power Threshold") || has(name, "Apparent Power Threshold")
                   ? Kind::PhaseThreshold
                   : Kind::Unknown;
    if (has(name, "Power Threshold"))
        return Kind::PowerThreshold;
    return has(name, "Energy Threshold") ? Kind::EnergyThreshold : Kind::Unknown;
}

Kind sensorKind(const std::string& name)
{
    if (name == "Temperature")
        return Kind::TemperatureUnit;
    if (has(name, "HANDLE"))
        return Kind::Handle;
    if (has(name, "Temperature"))
        return Kind::TemperatureSensor;
    if (has(name, "Humidity"))
        return Kind::HumiditySensor;
    return has(name, "Door") ? Kind::DoorSensor : Kind::Unknown;
}

Kind userKind(const std::string& name)
{
    if (name == "Password Policy")
        return Kind::PasswordPolicy;
    if (name == "Role" || name == "Session Mangement" || name == "LDAP" || name == "Radius")
        return Kind::NotApplied;
    return has(name, "User") ? Kind::UserAccount : Kind::Unknown;
}

Kind rackAccessKind(const std::string& name)
{
    return name == "Rack Access Settings" ? Kind::RackAccessSettings : Kind::Unknown;
}

struct SectionRow
{
    std::string_view name;
    Kind (*kindOf)(const std::string& subsection);
};

constexpr std::array kSections{
    SectionRow{SYSTEM_SECTION, systemKind},    SectionRow{NETWORK_SECTION, networkKind},
    SectionRow{SNMP_SECTION, snmpKind},        SectionRow{EMAIL_SECTION, emailKind},
    SectionRow{EVENT_NOTE_SECTION, eventKind}, SectionRow{DASIY_CHAIN_SECTION, daisyChainKind},
    SectionRow{PDU_SECTION, powerStripKind},   SectionRow{SENSOR_SECTION, sensorKind},
    SectionRow{USER_SECTION, userKind},        SectionRow{ACU_SECTION, rackAccessKind},
};

const SectionRow* sectionRow(std::string_view section)
{
    for (const SectionRow& row : kSections)
        if (row.name == section)
            return &row;
    return nullptr;
}

} // namespace

bool knownSection(std::string_view section)
{
    return sectionRow(section) != nullptr;
}

const SubsectionRule& subsectionRule(std::string_view section, const std::string& name)
{
    // One rule per kind, made once.
    static const auto rules = [] {
        std::array<SubsectionRule, static_cast<std::size_t>(Kind::RackAccessSettings) + 1> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = ruleOf(static_cast<Kind>(i));
        return all;
    }();
    const SectionRow* row = sectionRow(section);
    return rules[static_cast<std::size_t>(row ? row->kindOf(name) : Kind::Unknown)];
}

const AttributeRule* attributeRule(const SubsectionRule& subsection, const std::string& attribute)
{
    for (const AttributeRule& rule : subsection.attributes)
        if (rule.nameContains ? has(attribute, rule.name) : rule.name == attribute)
            return &rule;
    return nullptr;
}

} // namespace ostrel::lbt
