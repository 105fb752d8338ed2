// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The release folder's SHA256SUMS against the real program and simulated PDUs: an image
// that the list refuses (or a list that is required and missing) reaches no PDU, and the
// verdicts agree with what each PDU ended up with.

#include "support/endStateAudit.h"
#include "support/processRunner.h"
#include "support/simFleet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kAddresses{"127.0.0.10", "127.0.0.11"};

enum class List { None, Matching, OtherDigest };

struct ManifestCase
{
    const char* name;
    List list;
    bool required;       // --require-manifest
    bool passed;         // the verdict of both PDUs
    const char* refusal; // a part of each PDU's refusal line; null when none is expected
};

void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageManifestRun : public ::testing::TestWithParam<ManifestCase>
{
protected:
    void SetUp() override
    {
        SimJson devices = SimJson::array();
        for (const std::string& address : kAddresses)
            devices.push_back({{"address", address}, {"chain", {{{"firmware", "3.1.1"}}}}});
        SimFleetOptions options;
        options.fleet = SimJson{{"devices", devices}};
        options.timeScale = "0.02";
        m_sim = std::make_unique<SimFleet>(options);
        fs::create_directories(folder());
        const ProcessResult image = runProcess(
            {OSTREL_SIM_PATH, "make-image", "3.2.0", "4096", (folder() / "QUORVEX.FW").string()});
        ASSERT_EQ(image.status, 0) << image.err;
    }

    fs::path folder() const { return m_dir.path() / "pduReleases" / "3.2.0"; }

    // The list as an operator makes it, with sha256sum in the release folder.
    void writeList(List list)
    {
        if (list == List::None)
            return;
        ProcessOptions o;
        o.workDir = folder();
        ProcessResult sums = runProcess({"/usr/bin/sha256sum", "QUORVEX.FW"}, o);
        ASSERT_EQ(sums.status, 0) << sums.err;
        if (list == List::OtherDigest)
            sums.out[0] = sums.out[0] == '0' ? '1' : '0';
        writeFile(folder() / "SHA256SUMS", sums.out);
    }

    ProcessResult run(bool required)
    {
        std::vector<std::string> argv{OSTREL_TOOL_PATH, "--nogui", "--addr"};
        argv.insert(argv.end(), kAddresses.begin(), kAddresses.end());
        argv.insert(argv.end(), {"--fwversion", "3.2.0", "--user", "admin", "--pass", "admin"});
        if (required)
            argv.emplace_back("--require-manifest");
        ProcessOptions o;
        o.workDir = m_dir.path();
        o.env["OSTREL_TIME_SCALE"] = "0.02";
        o.timeout = 180s;
        return runProcess(argv, o);
    }

    TempDir m_dir;
    std::unique_ptr<SimFleet> m_sim;
};

TEST_P(ImageManifestRun, RefusedImagesReachNoPdu)
{
    const ManifestCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(writeList(c.list));
    EndStateAudit audit(*m_sim, kAddresses);
    const ProcessResult r = run(c.required);
    EXPECT_EQ(r.status, c.passed ? 0 : 1) << r.out;
    const std::vector<Verdict> verdicts = verdictsOf(r.out);
    ASSERT_EQ(verdicts.size(), kAddresses.size()) << r.out;
    JobEffect upgraded;
    upgraded.firmware = "3.2.0";
    for (const Verdict& v : verdicts) {
        EXPECT_EQ(v.passed, c.passed) << v.address << "\n" << r.out;
        for (const std::string& fault : audit.check(v.address, v.passed, upgraded))
            ADD_FAILURE() << fault << "\n" << r.out;
    }
    for (const std::string& address : kAddresses) {
        const SimJson journal = m_sim->journal(address);
        if (c.passed) {
            EXPECT_EQ(m_sim->state(address)["chain"][0]["firmware"], "3.2.0") << address;
            continue;
        }
        // Refused before the PDU was touched: not even a login.
        EXPECT_TRUE(journal.empty()) << address << ": " << journal.dump();
        EXPECT_NE(r.out.find(address + ": " + c.refusal), std::string::npos) << r.out;
    }
}

const ManifestCase kCases[] = {
    {"MatchingList", List::Matching, false, true, nullptr},
    {"MatchingRequiredList", List::Matching, true, true, nullptr},
    {"OtherDigest", List::OtherDigest, false, false,
     "The firmware image pduReleases/3.2.0/QUORVEX.FW does not match "
     "pduReleases/3.2.0/SHA256SUMS"},
    {"RequiredListMissing", List::None, true, false,
     "The firmware image list pduReleases/3.2.0/SHA256SUMS is missing"},
};

INSTANTIATE_TEST_SUITE_P(Lists, ImageManifestRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel::test
