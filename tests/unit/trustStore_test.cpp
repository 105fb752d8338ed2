// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/trustStore.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ostrel::trust {
namespace {

class TrustStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override { std::filesystem::current_path(m_old); }

    static std::string file(const char* name)
    {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir m_dir;
    std::filesystem::path m_old;
};

TEST_F(TrustStoreTest, RecordsFirstUseAndAcceptsTheSameKeyAgain)
{
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_NE(file(KNOWN_HOSTS_FILE).find("10.0.0.5 SHA256:aaa\n"), std::string::npos);
    // The two kinds are kept apart: a certificate is recorded on its own first use.
    EXPECT_TRUE(checkPeer(Kind::TlsCertificate, "10.0.0.5", "SHA256:ccc").trusted);
    EXPECT_NE(file(KNOWN_CERTS_FILE).find("10.0.0.5 SHA256:ccc\n"), std::string::npos);
}

TEST_F(TrustStoreTest, RefusesAChangedKeyWithTheRemedy)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.6", "SHA256:bbb").trusted);
    Verdict v = checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:zzz");
    EXPECT_FALSE(v.trusted);
    for (const char* part : {"10.0.0.5", "SHA256:aaa", "SHA256:zzz", "ostrel_known_hosts"})
        EXPECT_NE(v.error.find(part), std::string::npos) << part << " missing in: " << v.error;
    // Refusing changes nothing: the recorded key still holds.
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:zzz").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
}

TEST_F(TrustStoreTest, AllowsExactlyOneChangeAfterAReflash)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::TlsCertificate, "10.0.0.5", "SHA256:ccc").trusted);
    acceptNextChange("10.0.0.5", "firmware installation");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
    EXPECT_TRUE(checkPeer(Kind::TlsCertificate, "10.0.0.5", "SHA256:newcert").trusted);
    // The allowance is used up: the old key, or a third one, is now a change again.
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
}

TEST_F(TrustStoreTest, AnUnchangedKeyKeepsTheAllowanceForTheRealChange)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    acceptNextChange("10.0.0.5", "file-system reformat");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
}

TEST(Fingerprint, MatchesTheOpenSshForm)
{
    // SHA-256 of the empty input, base64 without padding.
    EXPECT_EQ(sha256Fingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

} // namespace
} // namespace ostrel::trust
