// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/trustStore.h"

#include "support/processRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Read-only: a new key passes for the connection without being recorded, a changed key is
// refused even where a change is allowed (and the permission stays for a later job), and
// each check says what it found.
TEST_F(TrustStoreTest, ReadOnlyChecksRecordNothing)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    const std::string before = file(KNOWN_HOSTS_FILE);
    const JobTrustScope scope("10.0.0.5");
    acceptNextChange("10.0.0.5", "test");
    setReadOnly(true);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.6", "SHA256:new").trusted);
    EXPECT_EQ(lastSeen(Kind::SshHostKey, "10.0.0.6"), PeerStatus::New);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_EQ(lastSeen(Kind::SshHostKey, "10.0.0.5"), PeerStatus::Known);
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:zzz").trusted);
    EXPECT_EQ(lastSeen(Kind::SshHostKey, "10.0.0.5"), PeerStatus::Changed);
    EXPECT_TRUE(checkPeer(Kind::TlsCertificate, "10.0.0.5", "SHA256:ccc").trusted);
    setReadOnly(false);
    EXPECT_EQ(file(KNOWN_HOSTS_FILE), before);
    EXPECT_FALSE(std::filesystem::exists(KNOWN_CERTS_FILE));
    EXPECT_FALSE(lastSeen(Kind::TlsCertificate, "10.0.0.9"));
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:zzz").trusted); // still allowed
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
    const JobTrustScope job("10.0.0.5");
    acceptNextChange("10.0.0.5", "firmware installation");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
    EXPECT_TRUE(checkPeer(Kind::TlsCertificate, "10.0.0.5", "SHA256:newcert").trusted);
    // The allowance is used up: the old key, or a third one, is now a change again.
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
}

TEST_F(TrustStoreTest, AnUnchangedKeyKeepsTheAllowanceForTheRealChangeOfTheSameJob)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    const JobTrustScope job("10.0.0.5");
    acceptNextChange("10.0.0.5", "file-system reformat");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:aaa").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "10.0.0.5", "SHA256:new").trusted);
}

// The permission is never written: the files hold address and key only, and the job's end
// takes it away whether it was used or not, for this process and any later one.
TEST_F(TrustStoreTest, AnUnusedAllowanceEndsWithTheJobAndIsNeverWritten)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:ccc").trusted);
    const std::string hosts = file(KNOWN_HOSTS_FILE);
    const std::string certs = file(KNOWN_CERTS_FILE);
    {
        const JobTrustScope job("127.0.0.5");
        acceptNextChange("127.0.0.5", "firmware installation");
        EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
        ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:bbb").trusted); // a write
        EXPECT_EQ(file(KNOWN_CERTS_FILE), certs);
        EXPECT_FALSE(exportPermission("127.0.0.5").empty());
    }
    EXPECT_EQ(file(KNOWN_HOSTS_FILE), hosts + "127.0.0.6 SHA256:bbb\n");
    EXPECT_EQ(exportPermission("127.0.0.5"), "");
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:zzz").trusted);
    EXPECT_FALSE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:zzz").trusted);
}

// What the upgrade asks before it reads the certificate again after its own reboot: only
// an open job's change not yet taken, of that kind, counts.
TEST_F(TrustStoreTest, ChangeAllowedHoldsUntilTheChangeIsTakenOrTheJobEnds)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:ccc").trusted);
    EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
    {
        const JobTrustScope job("127.0.0.5");
        EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
        acceptNextChange("127.0.0.5", "firmware installation");
        EXPECT_TRUE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
        EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.6"));
        ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
        EXPECT_FALSE(changeAllowed(Kind::SshHostKey, "127.0.0.5"));
        EXPECT_TRUE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
        ASSERT_TRUE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:ccc").trusted);
        EXPECT_TRUE(changeAllowed(Kind::TlsCertificate, "127.0.0.5")) << "an unchanged key";
        // Taken by another process of the job (a worker): the record moved on.
        std::ofstream(KNOWN_CERTS_FILE, std::ios::trunc) << "127.0.0.5 SHA256:other\n";
        EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
        acceptNextChange("127.0.0.5", "file-system reformat");
        EXPECT_TRUE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
    }
    EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
}

// The reconnects after a reboot: what was allowed within the window ends with it, used or
// not, while the job goes on; a later window starts with nothing allowed.
TEST_F(TrustStoreTest, AChangeWindowEndsTheAllowanceWithinTheJob)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:ccc").trusted);
    const JobTrustScope job("127.0.0.5");
    {
        const ChangeWindow reboot("127.0.0.5");
        acceptNextChange("127.0.0.5", "firmware installation");
        EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
        EXPECT_TRUE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
    }
    EXPECT_FALSE(changeAllowed(Kind::TlsCertificate, "127.0.0.5"));
    EXPECT_EQ(exportPermission("127.0.0.5"), "");
    EXPECT_FALSE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:newcert").trusted);
    {
        const ChangeWindow later("127.0.0.5");
        EXPECT_FALSE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:newcert").trusted);
    }
}

TEST_F(TrustStoreTest, WithoutAnOpenJobNothingIsAllowed)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    acceptNextChange("127.0.0.5", "firmware installation");
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
    // Another address's job allows nothing here either.
    const JobTrustScope other("127.0.0.6");
    acceptNextChange("127.0.0.6", "firmware installation");
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
}

// A worker process gets the permission with its job. Whichever process takes the change,
// the recorded key moves on, and the permission of every other process no longer fits it.
TEST_F(TrustStoreTest, AWorkerTakesTheChangeOnceForTheWholeJob)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    std::string sent;
    {
        const JobTrustScope job("127.0.0.5");
        acceptNextChange("127.0.0.5", "firmware installation");
        sent = exportPermission("127.0.0.5");
    }
    EXPECT_EQ(sent, "127.0.0.5 ssh SHA256:aaa");
    const JobTrustScope workerLife("127.0.0.5"); // a worker's permission ends with the process
    importPermission(sent);                      // as the worker does
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
    importPermission(sent); // a second worker of the same job
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:third").trusted);
    for (const char* malformed : {"127.0.0.5 ssh", "127.0.0.5 dsa SHA256:new", ""}) {
        importPermission(malformed);
        EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:third").trusted) << malformed;
    }
}

// Files of earlier versions may carry a mark that allowed the next change: it allows
// nothing, the key stays trusted and the next write leaves the mark out.
TEST_F(TrustStoreTest, AnOldAllowanceMarkIsIgnoredAndDropped)
{
    test::writeFile(KNOWN_HOSTS_FILE, "127.0.0.5 SHA256:aaa accept-next-change\n");
    test::writeFile(KNOWN_CERTS_FILE, "127.0.0.5 SHA256:ccc accept-next-change\n");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:new").trusted);
    EXPECT_FALSE(checkPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:new").trusted);
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:bbb").trusted);
    EXPECT_EQ(file(KNOWN_HOSTS_FILE).find("accept-next-change"), std::string::npos)
        << file(KNOWN_HOSTS_FILE);
    EXPECT_NE(file(KNOWN_HOSTS_FILE).find("127.0.0.5 SHA256:aaa\n"), std::string::npos);
}

// First uses of many PDUs at once, from threads as from the workers of many jobs: each
// is recorded once, beside what the file held (here a last line without a line end,
// which the first of them writes out anew), and a later key of any of them is refused.
TEST_F(TrustStoreTest, ManyFirstUsesAtOnceAreEachRecordedOnce)
{
    test::writeFile(KNOWN_HOSTS_FILE, "# mine\n127.0.0.1 SHA256:old");
    std::vector<std::thread> threads;
    std::atomic<int> trusted{0};
    for (int n = 0; n < 64; ++n)
        threads.emplace_back([n, &trusted] {
            const std::string address = "127.0.1." + std::to_string(n);
            trusted += checkPeer(Kind::SshHostKey, address, "SHA256:k" + std::to_string(n)).trusted;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(trusted, 64);
    const std::string text = file(KNOWN_HOSTS_FILE);
    EXPECT_EQ(text.rfind("# Trusted keys of PDUs, recorded at first use: <address> "
                         "<fingerprint>\n127.0.0.1 SHA256:old\n",
                         0),
              0u)
        << text;
    for (int n = 0; n < 64; ++n) {
        const std::string line =
            "127.0.1." + std::to_string(n) + " SHA256:k" + std::to_string(n) + "\n";
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "twice: " << line;
        EXPECT_FALSE(
            checkPeer(Kind::SshHostKey, "127.0.1." + std::to_string(n), "SHA256:x").trusted);
    }
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.1", "SHA256:old").trusted);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 66);
}

// Names planted in the working folder are not followed: the lock file's link and the
// store's temporary files leave their targets as they were (and never create them).
// A refusal is read back into its parts; forgetting removes exactly the line the refusal
// named, and only while it still records that key; the next check records a key anew.
TEST_F(TrustStoreTest, ForgettingAChangedKeyRemovesExactlyItsLine)
{
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    ASSERT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:bbb").trusted);
    test::writeFile(KNOWN_HOSTS_FILE, file(KNOWN_HOSTS_FILE) + "# a note\n127.0.0.7 SHA256:ccc\n");
    const std::string before = file(KNOWN_HOSTS_FILE);
    const auto change = keyChangeIn("127.0.0.5: connect: " +
                                    checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:zzz").error);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(*change, (KeyChange{Kind::SshHostKey, "127.0.0.5", "SHA256:aaa", "SHA256:zzz"}));
    EXPECT_FALSE(keyChangeIn("The SSH login was refused"));

    std::string error;
    EXPECT_FALSE(forgetPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:other", error));
    EXPECT_NE(error.find("nothing was removed"), std::string::npos) << error;
    EXPECT_FALSE(forgetPeer(Kind::TlsCertificate, "127.0.0.5", "SHA256:aaa", error));
    EXPECT_EQ(file(KNOWN_HOSTS_FILE), before);

    ASSERT_TRUE(forgetPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa", error)) << error;
    std::string expected = before;
    expected.erase(expected.find("127.0.0.5 SHA256:aaa\n"),
                   std::string("127.0.0.5 SHA256:aaa\n").size());
    EXPECT_EQ(file(KNOWN_HOSTS_FILE), expected);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:zzz").trusted);
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:bbb").trusted);
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:zzz").trusted);

    // A store that is a link is not rewritten through it.
    test::TempDir elsewhere;
    test::writeFile(elsewhere.path() / "victim", "127.0.0.6 SHA256:bbb\n");
    std::filesystem::remove(KNOWN_HOSTS_FILE);
    std::filesystem::create_symlink(elsewhere.path() / "victim", KNOWN_HOSTS_FILE);
    EXPECT_FALSE(forgetPeer(Kind::SshHostKey, "127.0.0.6", "SHA256:bbb", error));
    EXPECT_EQ(test::readFile(elsewhere.path() / "victim"), "127.0.0.6 SHA256:bbb\n");
}

TEST_F(TrustStoreTest, PlantedLinksAreNotFollowed)
{
    test::TempDir elsewhere;
    const std::filesystem::path victim = elsewhere.path() / "victim";
    const std::filesystem::path absent = elsewhere.path() / "absent";
    test::writeFile(victim, "keep\n");
    // A link under the lock's name is neither followed nor taken for a lock.
    std::filesystem::create_symlink(absent, "ostrel_trust.lock");
    EXPECT_FALSE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    EXPECT_FALSE(std::filesystem::exists(absent)) << "the lock's link was followed";
    EXPECT_TRUE(std::filesystem::is_symlink("ostrel_trust.lock"));
    std::filesystem::remove("ostrel_trust.lock");

    for (int n = 0; n < 64; ++n) // where a predictable temporary name would lie
        std::filesystem::create_symlink(victim, ".ostrel_known_hosts." + std::to_string(n));
    std::filesystem::create_symlink(victim, "ostrel_known_hosts.tmp");
    EXPECT_TRUE(checkPeer(Kind::SshHostKey, "127.0.0.5", "SHA256:aaa").trusted);
    EXPECT_EQ(file(KNOWN_HOSTS_FILE), "# Trusted keys of PDUs, recorded at first use: <address> "
                                      "<fingerprint>\n127.0.0.5 SHA256:aaa\n");
    EXPECT_EQ(test::readFile(victim), "keep\n");
}

TEST(Fingerprint, MatchesTheOpenSshForm)
{
    // SHA-256 of the empty input, base64 without padding.
    EXPECT_EQ(sha256Fingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

} // namespace
} // namespace ostrel::trust
