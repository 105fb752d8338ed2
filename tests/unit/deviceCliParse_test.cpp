// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Splitting a PDU command's answer and deciding a question from it, in the plain text of
// the bulk session and the escaped text of the logical-build session; and the wire form
// of a worker's job.

#include "ostrel/clients/sshClient.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Checks how a PDU command's answer is split into a status word and data lines, and how a yes/no
// question is decided from one of those lines. A row of the answer table goes through reply(), is
// escaped for the logical-build variant, then passes parseOstrelData() and statusOnAnswer().
// Separate tests cover the splitting rules themselves, the encoding of a worker job's fields and
// the list of operations a worker can run by name. The print hook is shared by the whole process,
// so a test that sets it has to take it out again.
struct AnswerCase
{
    // Becomes the tail of a generated test name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::string dataLines; // between the status word and the prompt, CR LF separated
    std::string statusWord;
    // 0 when the question could be decided, -1 when the status word is not exactly SUCCESS or the
    // asked line does not exist.
    int status;
    // Also false when status is -1, so "off" and "undecided" differ only in the status.
    bool answer;
};

std::string reply(const AnswerCase& c)
{
    // Non-empty dataLines must end in CR LF, or the prompt would join the last data line and be
    // dropped together with it.
    return "net https\r\n" + c.statusWord + "\r\n" + c.dataLines + "QUORVEX>";
}

const std::vector<AnswerCase> kHttpsAnswers{
    {"On", "HTTPS web server\r\nStatus: ON\r\n", "SUCCESS", 0, true},
    {"Off", "HTTPS web server\r\nStatus: OFF\r\n", "SUCCESS", 0, false},
    {"OtherCase", "HTTPS web server\r\nstatus: on\r\n", "SUCCESS", 0, false},
    {"UpperCase", "HTTPS web server\r\nSTATUS: ON\r\n", "SUCCESS", 0, false},
    {"TrailingBlank", "HTTPS web server\r\nStatus: ON \r\n", "SUCCESS", 0, false},
    {"LeadingBlank", "HTTPS web server\r\n Status: ON\r\n", "SUCCESS", 0, false},
    {"OnInTheWrongLine", "Status: ON\r\nHTTPS web server\r\n", "SUCCESS", 0, false},
    {"StatusWordError", "HTTPS web server\r\nStatus: ON\r\n", "ERROR", -1, false},
    {"StatusWordOtherCase", "HTTPS web server\r\nStatus: ON\r\n", "success", -1, false},
    {"LineMissing", "HTTPS web server\r\n", "SUCCESS", -1, false},
    {"NoDataLines", "", "SUCCESS", -1, false},
};

class HttpsAnswer : public ::testing::TestWithParam<std::tuple<Variant, AnswerCase>>
{
protected:
    HttpsAnswer()
    {
        // The empty hook swallows whatever the parser prints; the destructor removes it so that
        // later tests print normally.
        utils::set_print_Override([](const std::string&) {});
    }
    ~HttpsAnswer() override { utils::set_print_Override(nullptr); }
};

TEST_P(HttpsAnswer, OnlyExactlyStatusOnInDataLineOneIsTrue)
{
    const auto& [variant, c] = GetParam();
    const ostrelSshInterface ssh(variant, "10.0.0.7", "admin", "pw", false);
    // The logical-build session hands over the escaped form of what it received.
    const std::string text = variant == Variant::Bulk ? reply(c) : escapedBytes(reply(c));
    const Result<bool> answer = statusOnAnswer(ssh.parseOstrelData(text), 1);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.value, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpsAnswer,
                         ::testing::Combine(::testing::Values(Variant::Bulk, Variant::LogicalBuild),
                                            ::testing::ValuesIn(kHttpsAnswers)),
                         [](const auto& info) {
                             // The prefix keeps the two runs of one row apart, as Bulk_On and
                             // LogicalBuild_On; GoogleTest refuses duplicate names.
                             return std::string(std::get<0>(info.param) == Variant::Bulk
                                                    ? "Bulk_"
                                                    : "LogicalBuild_") +
                                    std::get<1>(info.param).name;
                         });

TEST(ResponseParse, BulkSplitsAtCrLfOnlyAndDropsThePromptLine)
{
    utils::set_print_Override([](const std::string&) {});
    const ostrelSshInterface ssh(Variant::Bulk, "10.0.0.7", "admin", "pw", false);
    const auto r =
        ssh.parseOstrelData("net redfish\r\nSUCCESS\r\nA\nB\r\n\r\nStatus: ON\r\nQUORVEX>");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, "SUCCESS");
    // The lone LF stays inside "A\nB", and the empty line is kept, so the indexes of later lines
    // do not shift.
    EXPECT_EQ(r->data, (std::vector<std::string>{"A\nB", "", "Status: ON"}));

    const auto twoLines = ssh.parseOstrelData("net redfish\r\nSUCCESS");
    ASSERT_TRUE(twoLines.has_value());
    EXPECT_EQ(twoLines->status, "SUCCESS");
    EXPECT_TRUE(twoLines->data.empty()) << "the last line is the prompt's";
    // A single piece leaves no status word, which gives no value at all; statusOnAnswer() turns
    // that into -1.
    EXPECT_FALSE(ssh.parseOstrelData("QUORVEX>").has_value());
    EXPECT_FALSE(ssh.parseOstrelData("").has_value());
    EXPECT_EQ(statusOnAnswer(ssh.parseOstrelData("QUORVEX>"), 0).status, -1);
    utils::set_print_Override(nullptr);
}

TEST(ResponseParse, LogicalBuildUndoesOnlyTheLineEndAndTabEscapes)
{
    const ostrelSshInterface ssh(Variant::LogicalBuild, "10.0.0.7", "admin", "pw", false);
    // A tab, an escaped backslash followed by "t" and by "r\n", a quote, a byte beyond ASCII.
    const std::string raw =
        "net x\r\nSUCCESS\r\na\tb\r\nC:\\temp\r\nend\\r\r\nit's \xE9\r\nQUORVEX>";
    const auto r = ssh.parseOstrelData(escapedBytes(raw));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, "SUCCESS");
    // Only the tab comes back as a byte. The backslash of "C:\temp" stays doubled, so its "\\t" is
    // not mistaken for a tab, and the byte E9 stays as the four characters \xe9.
    EXPECT_EQ(r->data, (std::vector<std::string>{"a\tb", "C:\\\\temp", "end\\\\r", "it's \\xe9"}));
}

TEST(ResponseParse, LogicalBuildLineSplitAcrossChunksIsNotStatusOn)
{
    // Two receives escaped one by one leave their markers inside the line.
    const ostrelSshInterface ssh(Variant::LogicalBuild, "10.0.0.7", "admin", "pw", false);
    const std::string text =
        escapedBytes("net redfish\r\nSUCCESS\r\nStatus: O") + escapedBytes("N\r\nQUORVEX>");
    const Result<bool> answer = statusOnAnswer(ssh.parseOstrelData(text), 0);
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.value);
}

TEST(WorkerWire, FieldsSurviveAnyBytesAndDamageIsRefused)
{
    // Holds an empty field, the separators themselves, a NUL (hence the explicit length 8), text
    // that looks like an encoded field, and a length above 65535.
    const std::vector<std::string> fields{"", "a:b,c", std::string("nul\0byte", 8), "12:x,",
                                          std::string(70000, 'p')};
    const std::string wire = worker::encodeFields(fields);
    EXPECT_EQ(worker::decodeFields(wire), fields);
    EXPECT_EQ(worker::decodeFields(""), std::vector<std::string>{});
    // In turn: a cut end, a length that swallows the comma, a length that is no number, no length,
    // a wrong terminator, and a length too large for 64 bits.
    for (const std::string& bad :
         {wire.substr(0, wire.size() - 1), std::string("3:ab,"), std::string("x:ab,"),
          std::string(":,"), std::string("2:ab;"), std::string("99999999999999999999:a,")})
        EXPECT_FALSE(worker::decodeFields(bad).has_value()) << bad.substr(0, 30);
}

TEST(WorkerTools, EveryDirectOperationIsRunnableByName)
{
    std::vector<std::string> names;
    for (const worker::Tool& tool : ostrelSshWorkerTools()) {
        names.emplace_back(tool.name);
        EXPECT_NE(tool.run, nullptr);
    }
    // The order counts too, so adding, renaming or moving an operation means changing this list.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "isHttpsMode_direct", "isRestfulEnabled_direct", "enableRestfulApi_direct",
                         "disableRestfulApi_direct", "rebootPDU_direct", "upgradePDU_direct",
                         "putconfPDU_direct", "fixfilesys_direct"}));
}

} // namespace
} // namespace ostrel
