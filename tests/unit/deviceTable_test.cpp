// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/csvReader.h"
#include "ostrel/common/deviceTable.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

TEST(CsvReader, SplitsFieldsQuotesAndLineEnds)
{
    std::istringstream in("a,b\r\n\n\"x,\"\"y\"\"\",z\n,lead\n\"multi\nline\"\nlast");
    auto rows = readCsv(in);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (CsvRow{"a", "b"}));
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2], (CsvRow{"x,\"y\"", "z"}));
    EXPECT_EQ(rows[3], (CsvRow{"", "lead"}));
    EXPECT_EQ(rows[4], (CsvRow{"multi\nline"}));
    EXPECT_EQ(rows[5], (CsvRow{"last"}));
}

class DeviceTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override
    {
        utils::set_loadDeviceTable_Override({});
        utils::set_storeDeviceTable_Override({});
        utils::set_print_Override({});
        std::filesystem::current_path(m_old);
    }
    static void writeFile(const std::string& text) { std::ofstream(utils::IP_FILE) << text; }
    static std::string readFile()
    {
        std::ifstream in(utils::IP_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir m_dir;
    std::filesystem::path m_old;
};

TEST_F(DeviceTableTest, LoadsTheFirstFieldOfEveryNonEmptyRow)
{
    writeFile("10.0.0.1\n\n,10.0.0.9\n10.0.0.2,x\n\"10.0.0.3\" \n10.0.0.1\n");
    std::vector<std::string> printed;
    utils::set_print_Override([&](const std::string& t) { printed.push_back(t); });
    auto [status, list] = utils::loadDeviceTable();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(list, (utils::DeviceList{"10.0.0.1", "10.0.0.2", "10.0.0.3 ", "10.0.0.1"}));
    EXPECT_EQ(printed.front(), "Appending addr 10.0.0.1");
    EXPECT_EQ(printed.size(), 4u);
}

TEST_F(DeviceTableTest, MissingFileIsAnEmptyTable)
{
    auto [status, list] = utils::loadDeviceTable();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(DeviceTableTest, StoresOneAddressPerLineAndEmptyTableAsEmptyFile)
{
    ASSERT_EQ(utils::storeDeviceTable({"10.0.0.2", "10.0.0.10"}), 0);
    EXPECT_EQ(readFile(), "10.0.0.2\n10.0.0.10\n");
    ASSERT_EQ(utils::storeDeviceTable({}), 0);
    EXPECT_EQ(readFile(), "");
    EXPECT_TRUE(utils::loadDeviceTable().second.empty());
}

TEST_F(DeviceTableTest, ReadOnlyTableIsLeftAsItWas)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes through file permissions";
    writeFile("10.0.0.1\n");
    chmod(utils::IP_FILE, 0444);
    std::vector<std::string> printed;
    utils::set_print_Override([&](const std::string& t) { printed.push_back(t); });
    EXPECT_EQ(utils::storeDeviceTable({"10.0.0.7"}), -1);
    EXPECT_EQ(readFile(), "10.0.0.1\n");
    EXPECT_EQ(printed, (std::vector<std::string>{"Cannot open file named ip.txt"}));
}

TEST_F(DeviceTableTest, UnwritableTableLocationFailsWithoutHalfAFile)
{
    std::filesystem::create_directory(utils::IP_FILE);
    EXPECT_EQ(utils::storeDeviceTable({"10.0.0.7"}), -1);
    EXPECT_TRUE(std::filesystem::is_directory(utils::IP_FILE));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DeviceTableTest, HooksTakeTheFilesPlace)
{
    writeFile("10.0.0.1\n");
    utils::DeviceList stored;
    utils::set_loadDeviceTable_Override([] { return std::pair{1, utils::DeviceList{"9.9.9.9"}}; });
    utils::set_storeDeviceTable_Override([&](const utils::DeviceList& l) {
        stored = l;
        return 5;
    });
    EXPECT_EQ(utils::loadDeviceTable(), (std::pair{1, utils::DeviceList{"9.9.9.9"}}));
    EXPECT_EQ(utils::storeDeviceTable({"10.0.0.8"}), 5);
    EXPECT_EQ(stored, utils::DeviceList{"10.0.0.8"});
    EXPECT_EQ(readFile(), "10.0.0.1\n");
}

} // namespace
} // namespace ostrel
