// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The workbook's vocabulary as one table: for each section the subsections a handler
// applies (how a name is recognised, the numbers it carries) and, for each subsection,
// the attributes with the values they take. The section handlers dispatch on the kind
// this table gives a subsection name, and the workbook check (workbookCheck.h) reads the
// same rows, so what the check accepts is what the handlers apply. Constant data and
// pure functions; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::lbt {

// How a value is read. Every kind but Text accepts only the texts the handler applies
// as written.
enum class ValueKind {
    Text,        // any text (its length is limited by the row's data type)
    CheckBox,    // "Checked - Yes" or "Checked - No"
    WholeNumber, // a decimal integer within the rule's range
    Limit,       // a threshold: digits only (the handler reads the first run of digits)
    Choice,      // one of the rule's texts
    TimeZone,    // a time zone of the zone table: its name, its number or its UTC offset
    NotApplied,  // carried by the workbook but not applied by this tool
};

struct AttributeRule
{
    std::string_view name;
    ValueKind kind = ValueKind::Text;
    std::span<const std::string_view> choices = {};
    long long min = 0; // WholeNumber: the range
    long long max = 0;
    bool nameContains = false;     // the attribute is any name that holds `name`
    bool required = false;         // the subsection is not applied without it
    std::size_t maxCharacters = 0; // Text: the most characters the PDU keeps (0: no limit)
};

// The characters of an outlet name that the PDU keeps; it cuts a longer one without a word.
inline constexpr std::size_t kMaxOutletNameCharacters = 31;

// What a handler does with a subsection, by its name.
enum class SubsectionKind {
    Unknown, // no handler applies it
    NotApplied,
    SystemInformation,
    RackLocation,
    PowerPanel,
    IpConfiguration,
    Ntp,
    Syslog,
    WebAccess,
    SnmpManager,
    SnmpTrapReceiver,
    SmtpAccount,
    EmailRecipient,
    SmartRackAccess,
    PowerShare,
    Rating,
    OutletName,
    PhaseThreshold,
    PowerThreshold,
    EnergyThreshold,
    TemperatureUnit,
    Handle,
    TemperatureSensor,
    HumiditySensor,
    DoorSensor,
    PasswordPolicy,
    UserAccount,
    RackAccessSettings,
};

struct SubsectionRule
{
    SubsectionKind kind = SubsectionKind::Unknown;
    // The runs of digits the name must hold (a PDU, an outlet, a phase); each from 1.
    int numbers = 0;
    std::span<const AttributeRule> attributes = {};
};

// Whether a handler applies the section.
[[nodiscard]] bool knownSection(std::string_view section);

// The rule of a subsection of a known section, by its name (kind Unknown when none
// applies it, and for a section without handler).
[[nodiscard]] const SubsectionRule& subsectionRule(std::string_view section,
                                                   const std::string& name);

// The rule of an attribute of the subsection; null when the handler does not know it.
[[nodiscard]] const AttributeRule* attributeRule(const SubsectionRule& subsection,
                                                 const std::string& attribute);

} // namespace ostrel::lbt
