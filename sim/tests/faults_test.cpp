// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The names and value types of the faults: a fleet file or a control patch with a fault
// the simulator does not know, or with a value it cannot honour, is refused with the
// fault's name, so that a misspelt fault never passes as a PDU without one.

#include "faultTable.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

constexpr const char* kAddress = "127.0.0.10";

// The PDU of a fault-matrix cell (as tests/integration/faultMatrix_test.cpp builds it)
// with the given faults.
SimJson matrixEntry(const SimJson& faults)
{
    return {{"address", kAddress},
            {"user", "admin"},
            {"password", "Matrix-Pw-31"},
            {"https", true},
            {"restApi", false},
            {"outletControl", false},
            {"snmp", {{"v1v2c", false}}},
            {"chain", {{{"firmware", "3.1.1"}}}},
            {"faults", faults}};
}

struct BadFaults
{
    const char* what;
    SimJson faults;
    std::vector<std::string> named; // texts the refusal must show
};

const std::vector<BadFaults>& badFaults()
{
    static const std::vector<BadFaults> kCases = {
        {"misspelt name", {{"splitPromt", true}}, {"\"splitPromt\"", "unknown fault"}},
        // taking out a fault by a misspelt name would leave the real one set
        {"misspelt name taken out", {{"splitPromt", nullptr}}, {"\"splitPromt\""}},
        {"flag given a number", {{"splitPrompt", 1}}, {"\"splitPrompt\"", "true or false"}},
        {"seconds given a text", {{"slowPromptSeconds", "2"}}, {"\"slowPromptSeconds\""}},
        {"negative count", {{"hugeAnswerBytes", -5}}, {"\"hugeAnswerBytes\""}},
        {"unknown channel", {{"refuseLogin", {"shh"}}}, {"\"refuseLogin\"", "\"shh\""}},
        {"release list of numbers", {{"comesBackAs", {3}}}, {"\"comesBackAs\""}},
        {"misspelt name inside afterReboot",
         {{"afterReboot", {{"faults", {{"http40l", true}}}}}},
         {"\"afterReboot\"", "\"http40l\""}},
        {"afterReboot not a patch", {{"afterReboot", true}}, {"\"afterReboot\""}},
    };
    return kCases;
}

TEST(SimFaults, FleetFileWithABadFaultDoesNotStart)
{
    TempDir dir;
    const std::string fleetFile = (dir.path() / "fleet.json").string();
    for (const BadFaults& c : badFaults()) {
        SCOPED_TRACE(c.what);
        writeFile(fleetFile, SimJson::array({matrixEntry(c.faults)}).dump());
        ProcessOptions po;
        po.workDir = dir.path();
        po.timeout = std::chrono::milliseconds(10000);
        const ProcessResult result = runProcess(
            {OSTREL_SIM_PATH, "--fleet", fleetFile, "--keys", (dir.path() / "keys").string()}, po);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out.find("ready"), std::string::npos);
        EXPECT_NE(result.err.find(kAddress), std::string::npos) << result.err;
        for (const std::string& word : c.named)
            EXPECT_NE(result.err.find(word), std::string::npos) << word << " in " << result.err;
    }
}

TEST(SimFaults, ControlPatchWithABadFaultIsRefusedAndChangesNothing)
{
    SimFleetOptions options;
    options.fleet = SimJson::array({matrixEntry({{"splitPrompt", true}})});
    SimFleet fleet(options);
    const SimJson before = fleet.state(kAddress);
    for (const BadFaults& c : badFaults()) {
        SCOPED_TRACE(c.what);
        try {
            fleet.patch(kAddress, {{"restApi", true}, {"faults", c.faults}});
            ADD_FAILURE() << "the patch was taken";
        } catch (const SimFleetError& e) {
            const std::string text = e.what();
            ASSERT_NE(text.find("status 400: {"), std::string::npos) << text;
            const std::string error =
                SimJson::parse(text.substr(text.find('{'))).value("error", "");
            for (const std::string& word : c.named)
                EXPECT_NE(error.find(word), std::string::npos) << word << " in " << error;
        }
        EXPECT_EQ(fleet.state(kAddress), before);
    }
    // A JSON patch is checked by the state it makes.
    httplib::Client control("127.0.0.1", 8700);
    const auto result =
        control.Patch(std::string("/devices/") + kAddress + "/state",
                      R"([{"op": "add", "path": "/faults/splitPromt", "value": true}])",
                      "application/json-patch+json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_NE(result->body.find("splitPromt"), std::string::npos) << result->body;
    EXPECT_EQ(fleet.state(kAddress), before);
    EXPECT_TRUE(fleet.journal(kAddress, "control").empty());
}

// Every form of value the faults' readers honour passes the check.
TEST(SimFaults, ControlPatchTakesEveryHonouredForm)
{
    SimFleet fleet;
    const std::vector<SimJson> accepted = {
        {{"upgradeKeepsOldVersion", true}},
        {{"upgradeKeepsOldVersion", 2}},
        {{"comesBackAs", "3.0.0"}},
        {{"comesBackAs", {nullptr, "2.3.27"}}},
        {{"refuseLogin", {"ssh", "ftps", "web"}}},
        {{"slowPromptSeconds", 0.5}},
        {{"afterReboot",
          {{"reboot", {{"neverReturns", true}}},
           {"faults",
            {{"splitPrompt", nullptr}, {"afterReboot", {{"faults", {{"http401", true}}}}}}}}}},
        {{"upgradeKeepsOldVersion", nullptr}, {"comesBackAs", nullptr}},
    };
    for (const SimJson& faults : accepted) {
        SCOPED_TRACE(faults.dump());
        EXPECT_NO_THROW(fleet.patch(fleet.address(), {{"faults", faults}}));
    }
    const SimJson state = fleet.state(fleet.address());
    EXPECT_EQ(state["faults"]["refuseLogin"].size(), 3u);
    EXPECT_FALSE(state["faults"].contains("comesBackAs"));
}

// ---- sim/STATE.md against the table ----

std::vector<std::string> paragraphsOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> paragraphs(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            paragraphs.emplace_back();
        else
            paragraphs.back() += line + "\n";
    }
    return paragraphs;
}

std::set<std::string> quotedNames(const std::string& text)
{
    static const std::regex kQuoted("`([^`]+)`");
    std::set<std::string> names;
    for (std::sregex_iterator m(text.begin(), text.end(), kQuoted), end; m != end; ++m)
        names.insert((*m)[1]);
    return names;
}

// The first place: the fault table's rows, whose first cell names one or more faults.
std::set<std::string> faultTableRows(const std::vector<std::string>& paragraphs)
{
    std::set<std::string> names;
    for (const std::string& paragraph : paragraphs) {
        if (paragraph.rfind("| fault | effect |", 0) != 0)
            continue;
        std::istringstream rows(paragraph);
        for (std::string row; std::getline(rows, row);)
            if (row.rfind("| `", 0) == 0)
                names.merge(quotedNames(row.substr(0, row.find('|', 1))));
    }
    return names;
}

// The second place: the "Faults honoured:" paragraph of each service's section.
std::set<std::string> honouredFaults(const std::vector<std::string>& paragraphs)
{
    std::set<std::string> names;
    for (const std::string& paragraph : paragraphs)
        if (paragraph.rfind("Faults honoured:", 0) == 0)
            names.merge(quotedNames(paragraph));
    return names;
}

TEST(SimFaults, StateDocumentNamesEveryFaultOfTheTableInBothPlaces)
{
    const std::vector<std::string> paragraphs = paragraphsOf(OSTREL_SIM_STATE_DOC);
    std::set<std::string> table;
    for (const sim::FaultSpec& spec : sim::faultTable())
        EXPECT_TRUE(table.insert(spec.name).second) << "listed twice: " << spec.name;
    const std::pair<const char*, std::set<std::string>> places[] = {
        {"the fault table", faultTableRows(paragraphs)},
        {"a \"Faults honoured:\" paragraph", honouredFaults(paragraphs)}};
    for (const auto& [place, documented] : places) {
        for (const std::string& name : table)
            EXPECT_TRUE(documented.count(name)) << name << " is missing from " << place;
        for (const std::string& name : documented)
            EXPECT_TRUE(table.count(name)) << name << " in " << place << " is not a fault";
    }
}

} // namespace
} // namespace ostrel::test
