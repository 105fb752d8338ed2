// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line without a transport: line reading, a random-input run, the image
// format and release order it relies on.

#include "cliShell.h"
#include "firmwareImage.h"
#include "pduState.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace ostrel::sim {
namespace {

std::string textOf(const std::vector<CliChunk>& chunks)
{
    std::string text;
    for (const auto& c : chunks)
        text += c.text;
    return text;
}

TEST(SimCli, LineReaderEndsLinesAndEdits)
{
    struct Case
    {
        std::string typed;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"ab\r", {"ab"}},
        {"ab\n", {"ab"}},
        {"ab\r\ncd\r\n", {"ab", "cd"}}, // CR LF is one line end
        {"a\r\rb\r", {"a", "", "b"}},   // two CRs are two lines
        {"abc\x7f\x7f"
         "d\r",
         {"ad"}},                   // DEL erases
        {"\x7f\x08x\r", {"x"}},     // erasing nothing is harmless
        {"a\tb\x1b[A\r", {"ab[A"}}, // other control bytes are dropped
        {"junk\x03ok\r", {"ok"}},   // Ctrl-C drops the line
    };
    for (const auto& c : cases) {
        CliLineReader reader;
        std::vector<std::string> lines;
        for (char byte : c.typed)
            if (auto event = reader.feed(byte); event.line)
                lines.push_back(*event.line);
        EXPECT_EQ(lines, c.lines) << c.typed;
    }
}

TEST(SimCli, OverlongLineIsCutAndRefused)
{
    SimDevice device("127.0.0.10", defaultState("127.0.0.10"), "/nonexistent");
    CliSession cli(device, "127.0.0.1");
    const std::string text = textOf(cli.feed(std::string(5000, 'z') + "\r"));
    EXPECT_EQ(text, std::string(CliLineReader::kMaxLine, 'z') +
                        "\r\nERROR\r\nCommand line too long\r\nQUORVEX>");
}

// Random lines built from command words, noise and control bytes: every completed line
// is answered with a prompt, a question or a reboot, and nothing throws.
TEST(SimCli, RandomInputRun)
{
    const std::vector<std::string> words = {
        "net",  "https",     "redfish", "on", "off",  "sys", "rst", "upd",  "all", "conf",
        "mkfs", "dualinput", "set",     "na", "emea", "y",   "n",   "help", "ver", "\xff\xfe"};
    std::mt19937 random(20260101);
    Json state = defaultState("127.0.0.10", 2);
    state["files"] = {{"Quorvex.FW", {{"imageVersion", "3.2.0"}}},
                      {"conf/conf.ini", {{"text", "x=1"}}}};
    SimDevice device("127.0.0.10", state, "/nonexistent");
    auto cli = std::make_unique<CliSession>(device, "127.0.0.1");
    int reboots = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::vector<std::string> phrases = {
            "sys rst", "sys upd all", "sys mkfs", "sys upd conf", "sys dualinput set na", "y"};
        std::string line = random() % 3 == 0 ? phrases[random() % phrases.size()] + " " : "";
        const int count = static_cast<int>(random() % 3);
        for (int w = 0; w < count; ++w)
            line += words[random() % words.size()] + " ";
        if (random() % 10 == 0)
            line += static_cast<char>(random() % 256);
        const std::vector<CliChunk> out = cli->feed(line + "\r");
        ASSERT_FALSE(out.empty()) << line;
        const CliChunk::Kind last = out.back().kind;
        if (auto reboot = cli->takeReboot()) {
            ++reboots; // the connection would drop here; the next client starts afresh
            cli = std::make_unique<CliSession>(device, "127.0.0.1");
            continue;
        }
        if (last == CliChunk::Kind::Close) {
            cli = std::make_unique<CliSession>(device, "127.0.0.1");
            continue;
        }
        EXPECT_TRUE(last == CliChunk::Kind::Prompt || last == CliChunk::Kind::Question ||
                    last == CliChunk::Kind::Echo) // a byte after CR that starts the next line
            << line;
    }
    EXPECT_GT(reboots, 10);
    const Json after = device.snapshot();
    EXPECT_EQ(after["chain"].size(), 2u);
    EXPECT_TRUE(after["https"].is_boolean());
}

TEST(SimCli, ReleaseOrder)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {{"3.1", "3.1.0", 0},     {"2.3.27", "3.1.1", -1}, {"3.10.0", "3.9.9", 1},
                          {"2.3.9", "2.3.27", -1}, {"03.1.1", "3.1.1", 0},  {"x", "0", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(SimCli, MakeImageWritesAReadableImageOfTheGivenSize)
{
    test::TempDir dir;
    const auto out = dir.path() / "Quorvex.FW";
    const auto result =
        test::runProcess({OSTREL_SIM_PATH, "make-image", "3.2.0", "100000", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::filesystem::file_size(out), 100000u);
    std::ifstream in(out, std::ios::binary);
    std::string head(kImageHeaderLimit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(imageVersion(head), "3.2.0");
    EXPECT_EQ(imageVersion(head.substr(0, 20)), std::nullopt); // truncated header
    EXPECT_EQ(imageVersion("garbage"), std::nullopt);
    EXPECT_TRUE(writeImage("3.2.0", 10, out).has_value()); // too small for the header
}

} // namespace
} // namespace ostrel::sim
