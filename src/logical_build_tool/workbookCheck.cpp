// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/workbookCheck.h"

#include "logical_build_tool/defines.h"
#include "logical_build_tool/parseOstrelCsv.h"
#include "logical_build_tool/timezones.h"
#include "logical_build_tool/utils.h"
#include "logical_build_tool/workbookRules.h"
#include "ostrel/common/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

namespace ostrel::lbt {

namespace {

using Problem = std::optional<std::string>;

Problem numberProblem(const std::string& value, long long min, long long max)
{
    try {
        const int number = wholeNumber(value);
        if (number < min || number > max)
            return fmt::format("outside {}..{}", min, max);
        return std::nullopt;
    } catch (const ValueError&) {
        return "not a whole number";
    }
}

// The handler writes the first run of digits, so only a whole number from 0 goes as written.
Problem limitProblem(const std::string& value)
{
    try {
        if (wholeNumber(value) >= 0)
            return std::nullopt;
        return fmt::format("a negative limit: the sign would be dropped and {} written",
                           getIntValue(value));
    } catch (const ValueError&) {
    }
    try {
        return fmt::format("not a whole number: {} would be written", getIntValue(value));
    } catch (const ValueError&) {
        return "not a number";
    }
}

Problem zoneProblem(const std::string& value)
{
    const std::optional<int> zone = convertRegion(value);
    if (!zone)
        return "names no time zone (a zone's name or number, or UTC+HH:MM)";
    const bool digitsOnly =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digitsOnly)
        return std::nullopt;
    const auto table = timezoneMappingTable();
    const bool listed = std::any_of(table.begin(), table.end(), [&](const TimezoneRow& row) {
        return row.code == std::to_string(*zone);
    });
    return listed ? Problem() : fmt::format("no time zone has the number {}", *zone);
}

Problem choiceProblem(const AttributeRule& rule, const std::string& value)
{
    if (std::find(rule.choices.begin(), rule.choices.end(), value) != rule.choices.end())
        return std::nullopt;
    std::string list;
    for (std::string_view option : rule.choices)
        list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", option);
    return "none of " + list;
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The PDU keeps no control characters (tab and line ends included) in its texts. How
// long a text may be is the lengths check's to say.
Problem textProblem(const std::string& value)
{
    const auto control = std::find_if(value.begin(), value.end(), isControl);
    if (control == value.end())
        return std::nullopt;
    return fmt::format("holds the control character 0x{:02x}, which the PDU takes in no text",
                       static_cast<unsigned char>(*control));
}

Problem valueProblem(const AttributeRule& rule, const std::string& value)
{
    switch (rule.kind) {
    case ValueKind::Text:
        return textProblem(value);
    case ValueKind::CheckBox:
        if (value != VALUE_ENABLE && value != VALUE_DISABLE)
            return fmt::format("a check box is \"{}\" or \"{}\"", VALUE_ENABLE, VALUE_DISABLE);
        break;
    case ValueKind::WholeNumber:
        return numberProblem(value, rule.min, rule.max);
    case ValueKind::Limit:
        return limitProblem(value);
    case ValueKind::Choice:
        return choiceProblem(rule, value);
    case ValueKind::TimeZone:
        return zoneProblem(value);
    case ValueKind::NotApplied:
        return "this tool does not apply it";
    }
    return std::nullopt;
}

// Whether the name holds the numbers its handler reads from it, each from 1.
bool numbersReadable(const std::string& name, int numbers)
{
    try {
        if (numbers == 1)
            return getPDUInstance(name) >= 1;
        if (numbers == 2) {
            const auto [first, second] = getPDUInstanceAndOutlet(name);
            return first >= 1 && second >= 1;
        }
    } catch (const ValueError&) {
        return false;
    }
    return true;
}

bool isSensor(SubsectionKind kind)
{
    return kind == SubsectionKind::TemperatureSensor || kind == SubsectionKind::HumiditySensor ||
           kind == SubsectionKind::DoorSensor;
}

// Where a value is looked up by its section, subsection and attribute.
std::string placeKey(const std::string& section, const std::string& subsection,
                     const std::string& attribute)
{
    return section + '\0' + subsection + '\0' + attribute;
}

class Checker
{
public:
    Checker(std::size_t column, const std::string& loginUser,
            const std::vector<OverlongValue>& overlong)
        : m_column(column), m_loginUser(loginUser)
    {
        for (const OverlongValue& value : overlong)
            m_overlong.emplace(placeKey(value.section, value.subsection, value.attribute), &value);
    }

    void section(const std::string& name, const Section& subsections)
    {
        for (const auto& [subsection, attributes] : subsections) {
            if (!knownSection(name))
                everyValue(name, subsection, attributes, "no such section");
            else
                this->subsection(name, subsection, attributes);
        }
        if (name == USER_SECTION)
            loginAccount(subsections);
    }

    std::vector<WorkbookFinding> take() { return std::move(m_found); }

private:
    void add(const std::string& section, const std::string& subsection,
             const std::string& attribute, const std::string& value, std::string why)
    {
        m_found.push_back({section, subsection, attribute, m_column, value, std::move(why)});
    }

    void everyValue(const std::string& section, const std::string& subsection,
                    const Attributes& attributes, const std::string& why)
    {
        for (const auto& [attribute, value] : attributes) {
            add(section, subsection, attribute, value, why);
            lengths(section, subsection, attribute, value, nullptr);
        }
    }

    // Every value the rows of this attribute gave that is longer than its data type allows
    // (a later row may have replaced it, the conversion refuses it all the same); else the
    // value against the most the PDU's field keeps.
    void lengths(const std::string& section, const std::string& subsection,
                 const std::string& attribute, const std::string& value, const AttributeRule* rule)
    {
        const auto [first, last] = m_overlong.equal_range(placeKey(section, subsection, attribute));
        for (auto it = first; it != last; ++it)
            add(section, subsection, attribute, it->second->value,
                fmt::format("{} characters, more than the {} of its data type {}",
                            it->second->length, it->second->limit, it->second->datatype));
        if (first != last || !rule || rule->maxCharacters == 0)
            return;
        if (const std::size_t length = text::characterCount(value); length > rule->maxCharacters)
            add(section, subsection, attribute, value,
                fmt::format("{} characters, more than the {} the PDU keeps", length,
                            rule->maxCharacters));
    }

    void subsection(const std::string& section, const std::string& name,
                    const Attributes& attributes)
    {
        const SubsectionRule& rule = subsectionRule(section, name);
        if (rule.kind == SubsectionKind::Unknown)
            return everyValue(section, name, attributes, "no such subsection in " + section);
        if (rule.kind == SubsectionKind::NotApplied)
            return everyValue(section, name, attributes,
                              "this tool does not apply this subsection");
        if (!numbersReadable(name, rule.numbers))
            return everyValue(section, name, attributes,
                              fmt::format("the subsection's name needs {} number{} from 1",
                                          rule.numbers, rule.numbers == 1 ? "" : "s"));
        for (const auto& [attribute, value] : attributes) {
            const AttributeRule* known = attributeRule(rule, attribute);
            if (!known)
                add(section, name, attribute, value, "no such attribute in this subsection");
            else if (Problem problem = valueProblem(*known, value))
                add(section, name, attribute, value, std::move(*problem));
            lengths(section, name, attribute, value, known);
        }
        missingAttributes(section, name, rule, attributes);
        if (rule.kind == SubsectionKind::UserAccount)
            adminRole(section, name, attributes);
    }

    void missingAttributes(const std::string& section, const std::string& name,
                           const SubsectionRule& rule, const Attributes& attributes)
    {
        for (const AttributeRule& attribute : rule.attributes)
            if (attribute.required && attributes.count(std::string(attribute.name)) == 0)
                add(section, name, std::string(attribute.name), "",
                    "missing: the subsection is not applied without it");
        const bool named = attributes.count("Default Name") != 0 ||
                           attributes.count("Factory Name") != 0 ||
                           attributes.count("Configure Name") != 0;
        if (isSensor(rule.kind) && !named)
            add(section, name, "Default Name", "",
                "missing: the sensor is found by its Default, Factory or Configure Name");
    }

    // The administrator keeps its role: only its password is changed.
    void adminRole(const std::string& section, const std::string& name,
                   const Attributes& attributes)
    {
        const auto account = attributes.find("Name");
        const auto role = attributes.find("Role");
        if (account != attributes.end() && account->second == "admin" && role != attributes.end())
            add(section, name, "Role", role->second, "the role of admin is not changed");
    }

    // The section deletes every account but "admin" before it creates the workbook's,
    // the push's own login among them.
    void loginAccount(const Section& subsections)
    {
        if (m_loginUser == "admin")
            return;
        const bool createdAgain =
            std::any_of(subsections.begin(), subsections.end(), [&](const auto& entry) {
                const auto account = entry.second.find("Name");
                return account != entry.second.end() && account->second == m_loginUser;
            });
        add(USER_SECTION, "", "", m_loginUser,
            "the push logs in as " + m_loginUser +
                ", which this section deletes with every account but admin before the rest of "
                "the push" +
                (createdAgain ? "" : ", and the workbook does not create it again"));
    }

    std::size_t m_column;
    const std::string& m_loginUser;
    std::multimap<std::string, const OverlongValue*> m_overlong; // in file order
    std::vector<WorkbookFinding> m_found;
};

} // namespace

std::vector<WorkbookFinding> checkCabinet(const Cabinet& cabinet, std::size_t column,
                                          const std::string& loginUser,
                                          const std::vector<OverlongValue>& overlong)
{
    Checker checker(column, loginUser, overlong);
    for (const auto& [name, section] : cabinet)
        if (!name.starts_with(COMMENT_MARK))
            checker.section(name, section);
    return checker.take();
}

std::string findingLine(const WorkbookFinding& f)
{
    const bool secret = isSecretAttribute(f.attribute);
    return fmt::format(
        "column {}, {},{},{}: \"{}\": {}", f.column, f.section, f.subsection, f.attribute,
        secret && !f.value.empty() ? "********" : text::withControlsEscaped(f.value), f.why);
}

} // namespace ostrel::lbt
