// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/pendingReformat.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::upgrade {
namespace {

namespace fs = std::filesystem;

TEST(PendingReformatRecord, KeepsOnlyIpv4AddressesInOneForm)
{
    for (const char* good : {"127.0.0.10", "10.1.2.3", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(isRecordableAddress(good)) << good;
    for (const char* bad :
         {"", "127.0.0.010", "127.0.0.256", "127.0.0", "127.0.0.10 ", " 127.0.0.1", "localhost",
          "::1", "127.0.0.10\n10.0.0.1", "../ip.txt", "127.1"})
        EXPECT_FALSE(isRecordableAddress(bad)) << '"' << bad << '"';
}

TEST(PendingReformatRecord, ParsesWhatItFormatsAndNamesTheFirstBadLine)
{
    const std::set<std::string> addresses{"127.0.0.10", "127.0.0.9"};
    std::string error;
    EXPECT_EQ(parsePendingReformats(formatPendingReformats(addresses), error), addresses);
    // An empty text is a valid record with nothing pending: it gives an empty set, not nullopt,
    // which is kept for a text that cannot be parsed.
    EXPECT_EQ(parsePendingReformats("", error), std::set<std::string>{});
    EXPECT_EQ(parsePendingReformats("# note\n\n127.0.0.10\n127.0.0.10", error),
              std::set<std::string>{"127.0.0.10"});
    // The explicit length of 10 keeps the zero byte after the nine characters of the address;
    // without it the text would be a valid line. A carriage return also counts as part of the
    // line, and a comment must start in the first column.
    struct Bad
    {
        std::string text;
        const char* error;
    } bad[] = {
        {"127.0.0.10\nfoo\n", "line 2 is not an IPv4 address"},
        {"127.0.0.10\r\n", "line 1 is not an IPv4 address"},
        {" # indented comment\n", "line 1 is not an IPv4 address"},
        {std::string("127.0.0.1\0", 10), "line 1 is not an IPv4 address"},
    };
    for (const Bad& b : bad) {
        // Cleared so that a message left from the previous round cannot pass for this one.
        error.clear();
        EXPECT_FALSE(parsePendingReformats(b.text, error).has_value()) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
}

// The record is opened by a relative name, so each test runs inside its own temporary folder and
// cannot touch a real record.
class PendingReformatFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cwd = fs::current_path();
        fs::current_path(m_dir.path());
    }
    // Runs before the members are destroyed, so the process has left the folder when m_dir goes
    // away.
    void TearDown() override { fs::current_path(m_cwd); }
    static std::string content()
    {
        std::ostringstream text;
        text << std::ifstream(PENDING_REFORMAT_FILE).rdbuf();
        return text.str();
    }

    test::TempDir m_dir;
    fs::path m_cwd;
};

TEST_F(PendingReformatFile, RecordsAndClearsEachAddress)
{
    EXPECT_EQ(reformatPending("127.0.0.10"), false); // no file: nothing pending
    ASSERT_TRUE(recordPendingReformat("127.0.0.10"));
    ASSERT_TRUE(recordPendingReformat("127.0.0.11"));
    // Recording the same address again must succeed and add nothing; one clear is then enough to
    // remove it.
    ASSERT_TRUE(recordPendingReformat("127.0.0.10"));
    EXPECT_EQ(reformatPending("127.0.0.10"), true);
    EXPECT_EQ(reformatPending("127.0.0.12"), false);
    ASSERT_TRUE(clearPendingReformat("127.0.0.10"));
    EXPECT_EQ(reformatPending("127.0.0.10"), false);
    EXPECT_EQ(reformatPending("127.0.0.11"), true);
    // The mask drops special bits such as setgid; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(fs::status(PENDING_REFORMAT_FILE).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    EXPECT_EQ(parsePendingReformats(content(), error), std::set<std::string>{"127.0.0.11"});
}

TEST_F(PendingReformatFile, AnUnusableRecordIsReportedAndLeftAsItIs)
{
    const std::string corrupt = "127.0.0.10\nnot an address\n";
    std::ofstream(PENDING_REFORMAT_FILE) << corrupt;
    // The address asked for is on a good line, yet the bad second line spoils the whole record.
    // The answer is nullopt, "unknown", which a caller must not treat as false, "nothing pending".
    EXPECT_FALSE(reformatPending("127.0.0.10").has_value());
    EXPECT_FALSE(recordPendingReformat("127.0.0.11"));
    EXPECT_FALSE(clearPendingReformat("127.0.0.10"));
    EXPECT_EQ(content(), corrupt);

    // The file has to go first, since a directory cannot be created over it.
    fs::remove(PENDING_REFORMAT_FILE);
    fs::create_directory(PENDING_REFORMAT_FILE); // not a file at all
    EXPECT_FALSE(reformatPending("127.0.0.10").has_value());
    EXPECT_FALSE(recordPendingReformat("127.0.0.10"));
    EXPECT_TRUE(fs::is_empty(PENDING_REFORMAT_FILE));
}

TEST_F(PendingReformatFile, NeverWritesAnAddressItCannotValidate)
{
    // Written as it is, this text would be a valid address line and a comment line, which the
    // parser accepts. The check therefore has to come before writing, and no file may appear.
    EXPECT_FALSE(recordPendingReformat("127.0.0.10\n# injected"));
    EXPECT_FALSE(recordPendingReformat("../../etc/passwd"));
    EXPECT_FALSE(fs::exists(PENDING_REFORMAT_FILE));
}

} // namespace
} // namespace ostrel::upgrade
