// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/ftpInterface.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Checks two text helpers of the FTP client. Masking applies to PASS in either letter case, only
// as the command itself, and its fixed eight stars do not give away the password's length.
TEST(FtpDialogue, OnlyThePasswordIsMasked)
{
    EXPECT_EQ(ftp::maskedCommand("PASS s3cret word"), "PASS ********");
    EXPECT_EQ(ftp::maskedCommand("pass s3cret"), "pass ********");
    EXPECT_EQ(ftp::maskedCommand("USER admin"), "USER admin");
    EXPECT_EQ(ftp::maskedCommand("PASV"), "PASV");
    EXPECT_EQ(ftp::maskedCommand("STOR PASS x"), "STOR PASS x");
}

TEST(FtpUrl, PathSegmentsAreEncodedSeparately)
{
    struct Case
    {
        const char* path;
        const char* url;
    };
    // Slashes between segments stay, while a leading one becomes %2F, which keeps the path
    // absolute in an FTP URL.
    for (const Case& c :
         {Case{"conf", "conf"}, Case{"conf/sub dir", "conf/sub%20dir"}, Case{"/abs", "%2Fabs"},
          Case{"a#b?c", "a%23b%3Fc"}, Case{"Quorvex.FW", "Quorvex.FW"}}) {
        EXPECT_EQ(ftp::urlPath(c.path), c.url) << c.path;
    }
}

} // namespace
} // namespace ostrel
