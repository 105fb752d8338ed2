// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The main window against simulated PDUs: a firmware upgrade started by its button as
// a background task (busy state, responsiveness, marks, results pane, what the PDUs
// ended up with), a quit during a run, a network scan, and the screenshots.

#include "gui/windowFixture.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "support/reformatPath.h"
#include "support/simFleet.h"
#include "support/standardJobs.h"
#include "window/deviceStates.h"

#include <QBrush>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The PDUs accept this password unless a test gives them another. Tests also search the results
// pane for it to prove it is not shown, so it must not occur in any expected message.
constexpr const char* kPassword = "Pw-9zq";

SimJson pdu(const std::string& address, const std::string& firmware,
            const std::string& password = kPassword)
{
    return simPdu(address, firmware, password);
}

// Asks the simulator what the PDU holds now, so a check does not rest on what the window reports.
// Reads only the first entry of the chain.
std::string firmwareOf(SimFleet& sim, const std::string& address)
{
    return sim.state(address)["chain"][0]["firmware"].get<std::string>();
}

// The longest pause between two ticks of a 10 ms timer while it runs.
class TickGauge
{
public:
    TickGauge()
    {
        // Started before the timer, so that the first tick already has a time to measure from.
        m_clock.start();
        // restart() returns the milliseconds since the last restart and begins again at zero, so
        // each tick measures the gap before it. When the window's thread is blocked no tick
        // arrives, and the whole blockage is counted as one long gap at the next tick.
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start(10);
    }
    // Counts only gaps that a tick has closed: a pause still going on when this is called is not
    // in the figure.
    [[nodiscard]] qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

class WindowDevices : public WindowTest
{
protected:
    void SetUp() override
    {
        // Comes first because it moves the test into its fresh working folder, where release()
        // later writes through a relative path.
        WindowTest::SetUp();
        // Holds for the whole process, not just this fixture, so TearDown sets it back to 1.0 for
        // the tests that follow.
        timing::setScale(0.05);
        worker::setWorkerExecutable(OSTREL_TOOL_PATH);
    }
    void TearDown() override
    {
        // Destroys the window and its support object while the scale is still the short one. The
        // simulated fleet is a member and goes later, with the fixture object, so the window never
        // outlives the PDUs it talks to.
        WindowTest::TearDown();
        timing::setScale(1.0);
    }

    void fleet(const std::vector<SimJson>& devices)
    {
        SimFleetOptions options;
        options.fleet = SimJson{{"devices", SimJson(devices)}};
        options.timeScale = "0.01";
        m_sim = std::make_unique<SimFleet>(options);
    }
    static void release(const std::string& version)
    {
        const fs::path folder = fs::path("pduReleases") / version;
        fs::create_directories(folder);
        ProcessResult image = runProcess(
            {OSTREL_SIM_PATH, "make-image", version, "4096", (folder / "QUORVEX.FW").string()});
        ASSERT_EQ(image.status, 0) << image.err;
    }
    void addDevices(const std::vector<std::string>& addresses)
    {
        for (const auto& address : addresses) {
            type("Text_AddIP", QString::fromStdString(address));
            click("Button_AddDevice");
        }
    }
    // PDUs 127.0.0.10 and on, `count` of them on 3.1.0, listed and upgraded to 3.2.0 by the
    // start button; returns their addresses once the fifth one's upgrade has started.
    std::vector<std::string> upgradeUnderWay(int count)
    {
        std::vector<SimJson> devices;
        std::vector<std::string> addresses;
        for (int i = 10; i < 10 + count; ++i) {
            addresses.push_back("127.0.0." + std::to_string(i));
            devices.push_back(pdu(addresses.back(), "3.1.0"));
        }
        fleet(devices);
        release("3.2.0");
        open();
        addDevices(addresses);
        type("Text_Password", kPassword);
        click("Button_StartUpgrade");
        EXPECT_TRUE(waitUntil([&] { return resultsHave("Upgrading PDU 127.0.0.14"); }, 30s))
            << results();
        return addresses;
    }
    bool waitForTaskEnd(std::chrono::milliseconds limit = 180s)
    {
        return waitUntil([&] { return !m_support->taskRunning() && !m_gui->progressMoving(); },
                         limit);
    }

    // Null until fleet() is called.
    std::unique_ptr<SimFleet> m_sim;
};

TEST_F(WindowDevices, UpgradeByItsButtonMarksEachDeviceAndStaysResponsive)
{
    fleet({pdu("127.0.0.10", "3.1.0"), pdu("127.0.0.11", "3.1.0"),
           pdu("127.0.0.12", "3.1.0", "another-password")});
    release("3.2.0");
    open();
    addDevices({"127.0.0.12", "127.0.0.10", "127.0.0.11"});
    type("Text_Password", kPassword);

    TickGauge ticks;
    click("Button_StartUpgrade");
    EXPECT_TRUE(m_gui->progressMoving());
    for (const char* name : {"Button_StartUpgrade", "Button_StartINI", "Button_StartLBT",
                             "Button_ScanNetwork", "Button_ClearList"})
        EXPECT_FALSE(widget<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(m_gui->startUpgradeAction->isEnabled());
    EXPECT_FALSE(m_gui->openAction->isEnabled());
    // The list the task will mark at its end stays, also when asked past the disabled button.
    m_support->doClearList();
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_TRUE(resultsHave("Clear List waits until the task in progress has ended: the device "
                            "list is in use.\n"));
    // A start that gets past the disabled buttons is refused all the same.
    m_support->doStartUpgrade(window::UpgradeType::ConfIni);
    EXPECT_TRUE(resultsHave("Start conf.ini...\nPlease wait for the in progress task to complete "
                            "before starting another.\n"))
        << results();
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_LT(ticks.longestMs(), 2000);

    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.12,'upgrade','FAIL'",
                                                 "127.0.0.10,'upgrade','PASS'",
                                                 "127.0.0.11,'upgrade','PASS'"}));
    EXPECT_EQ(m_gui->progress->value(), 0);
    EXPECT_TRUE(m_gui->startUpgradeButton->isEnabled());
    const std::string text = results();
    EXPECT_NE(text.find("Upgrade of PDU 127.0.0.10      : Passed"), std::string::npos) << text;
    EXPECT_NE(text.find("Upgrade of PDU 127.0.0.12      : Failed"), std::string::npos) << text;
    EXPECT_NE(text.find("Upgrade results: 2 PASS, 1 FAIL, 0 previously passed\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.2.0");
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.11"), "3.2.0");
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.12"), "3.1.0");
    // Nothing of the run went through ip.txt.
    EXPECT_FALSE(fs::exists("ip.txt"));

    // Started again, the upgrade works only on the device that has not passed.
    m_sim->patch("127.0.0.12", {{"password", kPassword}});
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_TRUE(resultsHave("Upgrade results: 1 PASS, 0 FAIL, 2 previously passed\n")) << results();
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.12"), "3.2.0");
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd());
    EXPECT_TRUE(resultsHave("DONE: The previous configuration operations have PASSed.\n"));
}

TEST_F(WindowDevices, QuitDuringARunLetsThePdusInFlightFinishAndStartsNoOther)
{
    const std::vector<std::string> addresses = upgradeUnderWay(7);
    ASSERT_FALSE(HasFailure());

    m_dialogs.questionAnswers = {false, true};
    m_gui->close();
    EXPECT_TRUE(resultsHave("The app cannot quit while a task is in progress. Please wait for the "
                            "task to complete.\n"));
    EXPECT_TRUE(m_gui->isVisible());
    m_gui->quitAction->trigger();
    EXPECT_EQ(m_dialogs.questions.size(), 2u);
    EXPECT_TRUE(m_gui->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !m_gui->isVisible(); }, 180s)) << results();

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(firmwareOf(*m_sim, addresses[static_cast<std::size_t>(i)]), "3.2.0") << i;
    for (int i = 5; i < 7; ++i) {
        EXPECT_EQ(firmwareOf(*m_sim, addresses[static_cast<std::size_t>(i)]), "3.1.0") << i;
        EXPECT_TRUE(resultsHave("Not started, the run is stopping: " +
                                addresses[static_cast<std::size_t>(i)]));
    }
}

// An interrupt (SIGTERM) during a run stops it as on the command line: the PDUs in progress
// finish, no other starts, and the window then ends by itself.
TEST_F(WindowDevices, SigtermDuringARunEndsTheWindowAfterTheGracefulStop)
{
    const std::vector<std::string> addresses = upgradeUnderWay(6);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return !m_gui->isVisible(); }, 180s)) << results();
    EXPECT_TRUE(resultsHave("Interrupted: no further PDU is started")) << results();
    EXPECT_TRUE(resultsHave("Interrupted: the window closes now that the run has ended.\n"));
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(firmwareOf(*m_sim, addresses[i]), "3.2.0") << addresses[i];
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.15"), "3.1.0");
    EXPECT_TRUE(m_sim->journal("127.0.0.15", "ssh").empty());
}

// The table row of an address in the preflight's output.
std::string preflightRow(const std::string& text, const std::string& address)
{
    const std::size_t at = text.find("\n" + address + " ");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The preflight shows each PDU's plan and changes nothing: not the PDUs (their journals
// hold no request that changes state), not the trust files, not the list or its marks.
TEST_F(WindowDevices, ThePreflightShowsAPlanAndChangesNothing)
{
    fleet({pdu("127.0.0.10", "3.1.1"), pdu("127.0.0.11", "3.2.0"),
           pdu("127.0.0.12", "3.1.1", "another-password")});
    release("3.2.0");
    open();
    addDevices({"127.0.0.12", "127.0.0.11", "127.0.0.10"});
    type("Text_Password", kPassword);
    const std::vector<std::string> listed = lines();
    m_gui->preflightUpgradeAction->trigger();
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();

    const std::string text = results();
    EXPECT_NE(text.find("Preflight upgrade...\nPreflight of upgrade for 3 PDUs: nothing is "
                        "changed\n"),
              std::string::npos)
        << text;
    EXPECT_NE(preflightRow(text, "127.0.0.10").find("direct: 1 reboot"), std::string::npos) << text;
    EXPECT_NE(preflightRow(text, "127.0.0.11").find("not necessary"), std::string::npos) << text;
    EXPECT_NE(preflightRow(text, "127.0.0.12").find("FAILED: "), std::string::npos) << text;
    EXPECT_TRUE(resultsHave("Planned 2, not planned 1\n"));
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    for (const char* address : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        EXPECT_EQ(stateChangingRequests(*m_sim, address), std::vector<std::string>{}) << address;
        EXPECT_FALSE(m_sim->journal(address, "ssh").empty()) << address; // it did look
    }
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.1.1");
    EXPECT_EQ(lines(), listed);
    EXPECT_FALSE(fs::exists(trust::KNOWN_HOSTS_FILE));
    EXPECT_FALSE(fs::exists(trust::KNOWN_CERTS_FILE));

    // The workbook's preflight looks at its cabinets and leaves the list alone, unasked.
    writeFile(m_dir.path() / "config.csv",
              "Site workbook,,,,\nCabinet Number,,,,127.0.0.11\nCABINET TYPE,,,,A\n"
              "System Management,System Information,System Name,string,rack-11\n");
    type("Text_SelectedLBT", QString::fromStdString((m_dir.path() / "config.csv").string()));
    m_gui->preflightLbtAction->trigger();
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("Preflight of putlbtconf for 1 PDUs: nothing is changed\n"))
        << results();
    EXPECT_TRUE(m_dialogs.questions.empty());
    EXPECT_EQ(lines(), listed);
    EXPECT_EQ(stateChangingRequests(*m_sim, "127.0.0.11"), std::vector<std::string>{});
    EXPECT_NE(m_sim->state("127.0.0.11")["system"]["systemName"], "rack-11");
}

// The run options of the dialog reach the run: a canary that fails leaves the other PDUs
// alone, the report rows (saved from the Run menu) say why, and the journal (shown from
// the Run menu) records the limits and the worker count.
TEST_F(WindowDevices, RunOptionsReachTheRun)
{
    fleet({pdu("127.0.0.10", "3.1.0", "another-password"), pdu("127.0.0.11", "3.1.0"),
           pdu("127.0.0.12", "3.1.0")});
    release("3.2.0");
    open();
    m_dialogs.onModal = [](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("Spin_Canary")->setValue(1);
        dialog.findChild<QSpinBox*>("Spin_MaxFail")->setValue(2);
        dialog.findChild<QSpinBox*>("Spin_Workers")->setValue(2);
    };
    m_gui->runOptionsAction->trigger();
    addDevices({"127.0.0.12", "127.0.0.11", "127.0.0.10"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();

    EXPECT_TRUE(resultsHave("Canary 127.0.0.10 failed: the other 2 PDUs are not started"))
        << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.12,'upgrade','ready'",
                                                 "127.0.0.11,'upgrade','ready'",
                                                 "127.0.0.10,'upgrade','FAIL'"}));
    for (const char* address : {"127.0.0.11", "127.0.0.12"}) {
        EXPECT_TRUE(m_sim->journal(address, "ssh").empty()) << address;
        EXPECT_EQ(firmwareOf(*m_sim, address), "3.1.0");
    }
    const std::vector<SimJson> starts = runJournalLines(m_dir.path(), "run-start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["canary"], 1);
    EXPECT_EQ(starts[0]["maxFail"], 2);
    EXPECT_EQ(starts[0]["workers"], 2);

    m_dialogs.saveAnswers = {(m_dir.path() / "run.txt").string(),
                             (m_dir.path() / "run.json").string()};
    m_gui->saveReportAction->trigger();
    EXPECT_TRUE(resultsHave("must be named *.json or *.csv\n")) << results();
    m_gui->saveReportAction->trigger();
    EXPECT_TRUE(resultsHave("Run report written to " + (m_dir.path() / "run.json").string() +
                            " (3 PDUs)\n"))
        << results();
    const SimJson report = SimJson::parse(readFile(m_dir.path() / "run.json"));
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const SimJson& row : report["pdus"])
        rows[row["address"]] = {row["verdict"], row["failure"]};
    EXPECT_EQ(rows["127.0.0.10"].first, "failed");
    for (const char* address : {"127.0.0.11", "127.0.0.12"})
        EXPECT_EQ(rows[address],
                  (std::pair<std::string, std::string>{"not_run", "canary 127.0.0.10 failed"}))
            << address;

    std::string shown;
    m_dialogs.onModal = [&](QDialog& dialog) {
        shown = dialog.findChild<QPlainTextEdit*>("TextWindow_Text")->toPlainText().toStdString();
    };
    m_gui->showJournalAction->trigger();
    const std::string journal = report["pdus"][0]["journal"];
    EXPECT_EQ(shown.rfind(journal + "\n\n{", 0), 0u) << shown;
    EXPECT_NE(shown.find("\"event\":\"run-start\""), std::string::npos);
}

// Resume from the Run menu runs again only the PDUs the journal did not pass, and only for
// the request the journal is of; their lines get the marks.
TEST_F(WindowDevices, ResumeFromAJournalRunsThePdusThatDidNotPass)
{
    fleet({pdu("127.0.0.10", "3.1.1", "another-password"), pdu("127.0.0.11", "3.1.1")});
    release("3.2.0");
    release("3.3.0");
    open();
    m_gui->setFwVersion("PDU: 3.2.0");
    addDevices({"127.0.0.10", "127.0.0.11"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    const std::vector<SimJson> starts = runJournalLines(m_dir.path(), "run-start");
    ASSERT_EQ(starts.size(), 1u);
    const std::vector<fs::path> journals = runJournals(m_dir.path());
    ASSERT_EQ(journals.size(), 1u);
    const fs::path journal = journals.front();
    m_sim->patch("127.0.0.10", {{"password", kPassword}});
    click("Button_ClearList");
    addDevices({"127.0.0.11"});
    const std::size_t sshOf11 = m_sim->journal("127.0.0.11", "ssh").size();

    // Another release than the journal's is refused before any PDU.
    m_gui->setFwVersion("PDU: 3.3.0");
    m_dialogs.openAnswers = {journal.string(), journal.string()};
    m_gui->resumeAction->trigger();
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_TRUE(resultsHave("Error: the journal " + journal.string() +
                            " is of upgrade version=3.2.0, not of upgrade version=3.3.0\n"))
        << results();
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.1.1");

    m_gui->setFwVersion("PDU: 3.2.0");
    m_gui->resumeAction->trigger();
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_TRUE(resultsHave("Upgrade results: 1 PASS, 0 FAIL, 1 previously passed\n")) << results();
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.2.0");
    EXPECT_EQ(m_sim->journal("127.0.0.11", "ssh").size(), sshOf11);
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.11,'upgrade','ready'",
                                                 "127.0.0.10,'upgrade','PASS'"}));
}

// A PDU whose recorded SSH host key no longer matches: the dialog after the run names the
// address, both keys and the remedy; forgetting (confirmed, the first time cancelled)
// removes exactly that line of ostrel_known_hosts, the run's journal notes it, and the
// next run records the key the PDU presents.
TEST_F(WindowDevices, ForgettingAKeyRemovesExactlyItsLineAndTheNextRunRecordsTheNewKey)
{
    fleet({pdu("127.0.0.10", "3.2.0"), pdu("127.0.0.11", "3.2.0")});
    release("3.2.0");
    const std::string stale = "SHA256:notTheKeyOfThisPduAtAll0000000000000000000";
    writeFile(trust::KNOWN_HOSTS_FILE, "# kept as written\n127.0.0.99 SHA256:another\n127.0.0.10 " +
                                           stale + "\n\n127.0.0.98 SHA256:yetAnother\n");
    open();
    addDevices({"127.0.0.10", "127.0.0.11"});
    type("Text_Password", kPassword);
    m_dialogs.questionAnswers = {false, true};
    std::string details;
    std::string before;
    m_dialogs.onModal = [&](QDialog& dialog) {
        ASSERT_EQ(dialog.objectName(), "KeyChangeWindow");
        auto* list = dialog.findChild<QListWidget*>("List_KeyChanges");
        ASSERT_EQ(list->count(), 1);
        details =
            dialog.findChild<QPlainTextEdit*>("KeyChange_Details")->toPlainText().toStdString();
        before = readFile(trust::KNOWN_HOSTS_FILE);
        auto* forget = dialog.findChild<QPushButton*>("Button_ForgetKey");
        QTest::mouseClick(forget, Qt::LeftButton); // cancelled
        EXPECT_EQ(readFile(trust::KNOWN_HOSTS_FILE), before);
        QTest::mouseClick(forget, Qt::LeftButton);
        EXPECT_FALSE(forget->isEnabled());
        EXPECT_NE(list->item(0)->text().toStdString().find("(forgotten)"), std::string::npos);
    };
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','FAIL'",
                                                 "127.0.0.11,'upgrade','PASS'"}));

    const std::string lead = "Address: 127.0.0.10\nRecorded SSH host key: " + stale +
                             "\nPresented SSH host key: SHA256:";
    ASSERT_EQ(details.rfind(lead, 0), 0u) << details;
    const std::string presented =
        details.substr(lead.size() - 7, details.find('\n', lead.size()) - lead.size() + 7);
    EXPECT_NE(details.find("forget the recorded key"), std::string::npos) << details;
    ASSERT_EQ(m_dialogs.questions.size(), 2u);
    EXPECT_NE(m_dialogs.questions[1].find(stale), std::string::npos);
    std::string expected = before;
    expected.erase(expected.find("127.0.0.10 "),
                   std::string("127.0.0.10 ").size() + stale.size() + 1);
    EXPECT_EQ(readFile(trust::KNOWN_HOSTS_FILE), expected);
    EXPECT_TRUE(resultsHave("Forgot the recorded SSH host key " + stale + " of 127.0.0.10 in " +
                            trust::KNOWN_HOSTS_FILE + ".\n"))
        << results();
    const std::vector<SimJson> noted = runJournalLines(m_dir.path(), "key-forgotten");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0]["pdu"], "127.0.0.10");
    EXPECT_EQ(noted[0]["fingerprint"], stale);

    m_dialogs.onModal = [](QDialog& dialog) { ADD_FAILURE() << dialog.objectName().toStdString(); };
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','PASS'",
                                                 "127.0.0.11,'upgrade','PASS'"}));
    EXPECT_NE(readFile(trust::KNOWN_HOSTS_FILE).find("127.0.0.10 " + presented + "\n"),
              std::string::npos)
        << readFile(trust::KNOWN_HOSTS_FILE);
}

// A preflight that finds a changed key offers it for forgetting as a run does, with both
// fingerprints; the preflight itself leaves the trust file alone.
TEST_F(WindowDevices, ForgettingAKeyThePreflightFoundChanged)
{
    fleet({pdu("127.0.0.10", "3.1.1")});
    release("3.2.0");
    const std::string stale = "SHA256:notTheKeyOfThisPduAtAll0000000000000000000";
    writeFile(trust::KNOWN_HOSTS_FILE, "127.0.0.99 SHA256:another\n127.0.0.10 " + stale + "\n");
    open();
    addDevices({"127.0.0.10"});
    type("Text_Password", kPassword);
    m_dialogs.questionAnswers = {true};
    std::string details;
    m_dialogs.onModal = [&](QDialog& dialog) {
        ASSERT_EQ(dialog.objectName(), "KeyChangeWindow");
        details =
            dialog.findChild<QPlainTextEdit*>("KeyChange_Details")->toPlainText().toStdString();
        EXPECT_EQ(readFile(trust::KNOWN_HOSTS_FILE),
                  "127.0.0.99 SHA256:another\n127.0.0.10 " + stale + "\n");
        QTest::mouseClick(dialog.findChild<QPushButton*>("Button_ForgetKey"), Qt::LeftButton);
    };
    m_gui->preflightUpgradeAction->trigger();
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();

    EXPECT_EQ(details.rfind("Address: 127.0.0.10\nRecorded SSH host key: " + stale +
                                "\nPresented SSH host key: SHA256:",
                            0),
              0u)
        << details;
    EXPECT_EQ(readFile(trust::KNOWN_HOSTS_FILE), "127.0.0.99 SHA256:another\n");
    EXPECT_EQ(stateChangingRequests(*m_sim, "127.0.0.10"), std::vector<std::string>{});
}

// A second quit, once the first has been accepted, asks whether the PDUs in progress
// should stop sooner; they then stop at their next safe point and put back what they
// switched on before the window closes.
TEST_F(WindowDevices, SecondQuitStopsThePdusInProgressAtASafePoint)
{
    std::vector<SimJson> devices;
    std::vector<std::string> addresses;
    for (int i = 10; i < 17; ++i) {
        addresses.push_back("127.0.0." + std::to_string(i));
        devices.push_back(pdu(addresses.back(), "3.1.0"));
        // With the REST API off at the start, the check after the run can tell whether a PDU was
        // left with it switched on.
        devices.back()["restApi"] = false;
    }
    fleet(devices);
    release("3.2.0");
    open();
    addDevices(addresses);
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitUntil([&] { return resultsHave("Upgrading PDU 127.0.0.14"); }, 30s))
        << results();

    m_dialogs.questionAnswers = {true, true};
    m_gui->quitAction->trigger();
    // Triggered again with no wait between, so the run is still going and this quit gets the
    // second question, not the first one again.
    m_gui->quitAction->trigger();
    ASSERT_EQ(m_dialogs.questions.size(), 2u);
    EXPECT_NE(m_dialogs.questions[1].find("Stop the PDUs in progress at their next safe point?"),
              std::string::npos);
    EXPECT_TRUE(resultsHave("Quitting sooner: the PDUs in progress stop at their next safe "
                            "point and put back what they switched on.\n"));
    m_gui->quitAction->trigger(); // asked already: no third question
    EXPECT_EQ(m_dialogs.questions.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !m_gui->isVisible(); }, 180s)) << results();
    EXPECT_TRUE(record::safeStopRequested());

    for (const std::string& address : addresses) {
        EXPECT_EQ(m_sim->state(address)["restApi"], false) << address;
        const std::string firmware = firmwareOf(*m_sim, address);
        // Either version is right, depending on how far a PDU had got when the stop was asked for;
        // the check rules out any third value.
        EXPECT_TRUE(firmware == "3.1.0" || firmware == "3.2.0") << address << " " << firmware;
    }
    for (int i = 5; i < 7; ++i)
        EXPECT_EQ(firmwareOf(*m_sim, addresses[static_cast<std::size_t>(i)]), "3.1.0") << i;
}

// The window's second quit at each step of the path through the reformat: the PDU stops at
// its next safe point, never between the reformat and the installation that completes it.
class SecondQuitOnTheReformatPath : public WindowDevices,
                                    public ::testing::WithParamInterface<ReformatPathStep>
{};

TEST_P(SecondQuitOnTheReformatPath, LeavesThePduWhereAStopIsSafe)
{
    const ReformatPathStep& step = GetParam();
    fleet({reformatPathPdu("127.0.0.10", kPassword)});
    EndStateAudit audit(*m_sim, {"127.0.0.10"});
    release("3.2.0");
    open();
    addDevices({"127.0.0.10"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitUntil([&] { return stepReached(*m_sim, "127.0.0.10", step); }, 120s))
        << results();

    m_dialogs.questionAnswers = {true, true};
    m_gui->quitAction->trigger();
    m_gui->quitAction->trigger();
    ASSERT_TRUE(waitUntil([&] { return !m_gui->isVisible(); }, 180s)) << results();

    for (const std::string& fault :
         checkStoppedEnd(*m_sim, audit, "127.0.0.10", step.stopped, results(), fs::current_path()))
        ADD_FAILURE() << fault << "\n" << results();
}

INSTANTIATE_TEST_SUITE_P(Steps, SecondQuitOnTheReformatPath,
                         ::testing::ValuesIn(reformatPathSteps()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDevices, ScanAddsThePdusFoundToTheList)
{
    fleet({pdu("127.0.0.10", "3.1.0"), pdu("127.0.0.12", "3.1.0")});
    open();
    click("Button_ScanNetwork");
    EXPECT_TRUE(resultsHave("Invalid Start IP or End IP\n"));
    addDevices({"127.0.0.200", "127.0.0.12"});
    type("Text_StartIP", "127.0.0.9");
    type("Text_EndIP", "127.0.0.13");
    click("Button_ScanNetwork");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("Scan Network: 127.0.0.9...127.0.0.13\n"));
    EXPECT_TRUE(resultsHave("PDUs found by Scan Network: 2\n"
                            "Listed already, not added again: 127.0.0.12\n"))
        << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.200,'upgrade','ready'",
                                                 "127.0.0.12,'upgrade','ready'",
                                                 "127.0.0.10,'upgrade','ready'"}));
}

// Demo mode contacts no PDU: the upgrade runner's stand-in fails and passes in turn.
TEST_F(WindowDevices, DemoModeSimulatesTheUpgradeWithoutContactingAPdu)
{
    fleet({pdu("127.0.0.10", "3.1.0")});
    release("3.2.0");
    open(startOptions(true));
    type("Text_StartIP", "127.0.0.10");
    m_gui->generateAction->trigger();
    ASSERT_EQ(lines().size(), 19u);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("RANDOM SIMULATION MODE. 50% PASS RATE")) << results();
    const auto marked = lines();
    const auto passes = std::count_if(marked.begin(), marked.end(), [](const auto& l) {
        return l.ends_with(",'upgrade','PASS'");
    });
    const auto fails = std::count_if(marked.begin(), marked.end(), [](const auto& l) {
        return l.ends_with(",'upgrade','FAIL'");
    });
    EXPECT_EQ(passes, 9);
    EXPECT_EQ(fails, 10);
    EXPECT_TRUE(resultsHave("Upgrade results: 9 PASS, 10 FAIL, 0 previously passed\n"));
    // What each line shows beside its mark is the simulated verdict, nothing more.
    for (int row = 0; row < m_gui->deviceList->count(); ++row) {
        const QListWidgetItem* item = m_gui->deviceList->item(row);
        const std::string state = item->data(window::kStateTextRole).toString().toStdString();
        EXPECT_TRUE(item->text().endsWith(",'upgrade','PASS'") ? state.ends_with(" PASS")
                                                               : state.ends_with(" FAIL: other"))
            << item->text().toStdString() << " " << state;
    }
    EXPECT_EQ(m_gui->runCounts->text(), "19 PDUs: 19 done, 0 in flight, 0 waiting, 10 failed");
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.1.0");
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ssh").empty());
}

// The workbook names the devices of its push: the list is replaced by its cabinets with an
// address, in workbook order; each PDU gets its column and its mark, the messages of the
// push (the workbook's style) reach the results pane.
TEST_F(WindowDevices, ConfigCsvStartPushesEachCabinetsColumnAndMarksIt)
{
    SimJson refusing = pdu("127.0.0.10", "3.2.0", "another-password");
    fleet({pdu("127.0.0.12", "3.2.0"), refusing});
    open();
    addDevices({"127.0.0.50"});
    writeFile(m_dir.path() / "config.csv",
              "Site workbook,,,,\n"
              "Cabinet Number,,,,127.0.0.12,n/a,127.0.0.10\n"
              "CABINET TYPE,,,,A,B,C\n"
              "System Management,System Information,System Name,string,rack-12,,rack-10\n");
    type("Text_SelectedLBT", QString::fromStdString((m_dir.path() / "config.csv").string()));
    type("Text_Password", kPassword);
    m_dialogs.questionAnswers = {true};
    click("Button_StartLBT");
    // The listed 127.0.0.50 is not in the workbook: replacing the list was asked first.
    ASSERT_EQ(m_dialogs.questions.size(), 1u);
    EXPECT_NE(m_dialogs.questions[0].find("127.0.0.50"), std::string::npos);
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.12,'config.csv','PASS'",
                                                 "127.0.0.10,'config.csv','FAIL'"}))
        << results();
    EXPECT_TRUE(resultsHave("Start config.csv...\n")) << results();
    EXPECT_TRUE(resultsHave("Configuring System Management")) << results();
    EXPECT_EQ(m_sim->state("127.0.0.12")["system"]["systemName"], "rack-12");
    EXPECT_NE(m_sim->state("127.0.0.10")["system"]["systemName"], "rack-10");
    EXPECT_EQ(results().find(kPassword), std::string::npos);
}

// While another run holds the working folder, the window's task refuses in its results
// pane and contacts no PDU.
TEST_F(WindowDevices, UpgradeWhileAnotherRunHoldsTheFolderSaysSoAndContactsNoPdu)
{
    fleet({pdu("127.0.0.10", "3.1.0")});
    release("3.2.0");
    const int fd = ::open(".ostrel-upgrade-tool.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(fd, "4242\n", 5), 5);
    open();
    addDevices({"127.0.0.10"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    ::close(fd);
    EXPECT_TRUE(resultsHave("Error: another run of the tool is working in this folder (process "
                            "4242); try again once it has ended\n"))
        << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'"}));
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ssh").empty());
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.1.0");
}

// A conf.ini that is not there: no PDU is contacted and the counts say so.
TEST_F(WindowDevices, ConfIniStartWithoutTheFileContactsNoPdu)
{
    fleet({pdu("127.0.0.10", "3.1.0")});
    open();
    addDevices({"127.0.0.10"});
    const std::string missing = (m_dir.path() / "missing.ini").string();
    type("Text_SelectedINI", QString::fromStdString(missing));
    click("Button_StartINI");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("Start conf.ini...\nconf.ini file does not exist: " + missing +
                            "\nUpgrade results: 0 PASS, 0 FAIL, 0 previously passed\n"))
        << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'"}));
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ssh").empty());
}

// A device line that is not an address, as a settings file may bring one in: the run
// names it in the results pane and contacts no PDU, the lines keep their marks.
TEST_F(WindowDevices, ALineThatIsNotAnAddressStopsTheRunBeforeAnyPdu)
{
    fleet({pdu("127.0.0.9", "3.1.0"), pdu("127.0.0.10", "3.1.0")});
    open();
    writeFile(m_dir.path() / "conf.ini", "[system]\nname=x\n");
    writeFile(m_dir.path() / "site.csv",
              "127.0.0.10,'upgrade','ready'\n127.0.0.011,'upgrade','ready'\n");
    m_dialogs.openAnswers = {(m_dir.path() / "site.csv").string()};
    m_gui->openAction->trigger();
    ASSERT_EQ(lines().size(), 2u) << results();
    type("Text_SelectedINI", QString::fromStdString((m_dir.path() / "conf.ini").string()));
    type("Text_Password", kPassword);
    click("Button_StartINI");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("Error: the device list: \"127.0.0.011\" is not an IPv4 address in "
                            "dotted-decimal form (a.b.c.d, each 0 to 255, no leading zeros)\n"))
        << results();
    EXPECT_TRUE(resultsHave("Upgrade results: 0 PASS, 0 FAIL, 0 previously passed\n"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'",
                                                 "127.0.0.011,'upgrade','ready'"}));
    // No run started: no line has a state to show, and there are no counts.
    for (int row = 0; row < m_gui->deviceList->count(); ++row)
        EXPECT_EQ(m_gui->deviceList->item(row)->data(window::kStateTextRole).toString(), "");
    EXPECT_EQ(m_gui->runCounts->text(), "");
    for (const char* address : {"127.0.0.9", "127.0.0.10"}) {
        EXPECT_TRUE(m_sim->journal(address, "ssh").empty()) << address;
        EXPECT_TRUE(m_sim->journal(address, "access").empty()) << address;
    }
}

// Without a usable release in pduReleases there is nothing to upgrade to.
TEST_F(WindowDevices, UpgradeWithoutAReleaseSaysSoAndContactsNoPdu)
{
    fleet({pdu("127.0.0.10", "3.1.0")});
    fs::create_directories("pduReleases/3.2.0"); // no image in it
    open();
    // The folder name alone does not make a release: without an image, 3.2.0 is not offered as a
    // choice.
    EXPECT_EQ(m_gui->fwVersion(), "");
    addDevices({"127.0.0.10"});
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd(60s)) << results();
    EXPECT_TRUE(resultsHave("No firmware release to upgrade to: pduReleases holds no usable "
                            "release.\nUpgrade results: 0 PASS, 0 FAIL, 0 previously passed\n"))
        << results();
    EXPECT_TRUE(m_sim->journal("127.0.0.10", "ssh").empty());
}

// The results pane's lines now, one per element.
std::vector<std::string> paneLines(const QPlainTextEdit& pane)
{
    QApplication::processEvents();
    return splitLines(pane.toPlainText().toStdString());
}

bool anyHas(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// A click on the device list's line, as the operator selects it.
void clickDeviceLine(QListWidget& list, int row)
{
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualItemRect(list.item(row)).center());
}

void showResults(QComboBox& choice, const char* filter)
{
    choice.setCurrentIndex(choice.findText(filter));
}

// A run with one failing PDU, the filter on that PDU (its line selected before the start):
// its lines arrive as they come, with its failure reason, and no other PDU's; the errors
// filter then shows the failure and no pass; All shows the whole record again, in order;
// Save Results writes the whole record whatever the filter. The PDUs' end state matches.
TEST_F(WindowDevices, ResultsFilterShowsOnePduOrTheErrorsOfARun)
{
    fleet({pdu("127.0.0.10", "3.1.0"), pdu("127.0.0.11", "3.1.0"),
           pdu("127.0.0.12", "3.1.0", "another-password")});
    release("3.2.0");
    open();
    addDevices({"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    type("Text_Password", kPassword);
    auto* choice = widget<QComboBox>("Combo_ResultsFilter");
    showResults(*choice, "Selected PDU");
    EXPECT_EQ(results(), "");
    EXPECT_EQ(m_gui->results->placeholderText().toStdString(),
              "Select a PDU's line in the device list to see its lines.");
    clickDeviceLine(*m_gui->deviceList, 2);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.10"), "3.2.0");
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.12"), "3.1.0");

    const std::vector<std::string> ofPdu = paneLines(*m_gui->results);
    EXPECT_TRUE(anyHas(ofPdu, "Upgrade of PDU 127.0.0.12      : Failed")) << results();
    EXPECT_TRUE(anyHas(ofPdu, "  127.0.0.12      failed, login_refused: ")) << results();
    // The job's own lines, also those that do not name it.
    EXPECT_TRUE(std::any_of(ofPdu.begin(), ofPdu.end(), [](const std::string& line) {
        return line.find("127.0.0.12") == std::string::npos;
    })) << results();
    EXPECT_FALSE(anyHas(ofPdu, "127.0.0.10")) << results();
    EXPECT_FALSE(anyHas(ofPdu, "127.0.0.11")) << results();
    EXPECT_FALSE(anyHas(ofPdu, "Start upgrade...")) << results();
    EXPECT_TRUE(m_gui->deviceList->item(2)->isSelected()); // kept through the marking

    showResults(*choice, "Errors");
    const std::vector<std::string> errors = paneLines(*m_gui->results);
    EXPECT_TRUE(anyHas(errors, "Upgrade of PDU 127.0.0.12      : Failed")) << results();
    EXPECT_TRUE(anyHas(errors, "  127.0.0.12      failed, login_refused: ")) << results();
    EXPECT_FALSE(anyHas(errors, "Passed")) << results();
    EXPECT_FALSE(anyHas(errors, "Recap:")) << results();
    // New lines appear as they come when the filter shows them.
    m_dialogs.saveAnswers = {(m_dir.path() / "run.txt").string()};
    m_gui->saveReportAction->trigger();
    type("Text_AddIP", "");
    click("Button_AddDevice");
    const std::vector<std::string> later = paneLines(*m_gui->results);
    EXPECT_EQ(later.size(), errors.size() + 1) << results();
    EXPECT_TRUE(anyHas(later, "must be named *.json or *.csv")) << results();

    const fs::path saved = m_dir.path() / "results.txt";
    m_dialogs.saveAnswers = {saved.string()};
    m_gui->saveResultsAction->trigger();
    const std::string record = readFile(saved);
    showResults(*choice, "All");
    const std::string all = results();
    EXPECT_EQ(all.rfind(record, 0), 0u) << all;
    EXPECT_NE(all.find("Results saved to " + saved.string() + ": " +
                       std::to_string(splitLines(record).size()) +
                       " lines; the pane shows only Errors, the file every line.\n"),
              std::string::npos)
        << all;
    for (const char* line : {"Start upgrade...", "Upgrade of PDU 127.0.0.10      : Passed",
                             "Upgrade results: 2 PASS, 1 FAIL, 0 previously passed", "Invalid IP"})
        EXPECT_NE(record.find(line), std::string::npos) << line;
    EXPECT_LT(record.find("Upgrade results: "), record.find("Recap:"));
    EXPECT_EQ(record.find(kPassword), std::string::npos);
}

// The recap at the end of a run: the reason of each PDU that did not pass, the counts, the
// journal and the window's way to run them again, once; after a run in which every PDU
// passed only the counts and the journal, as on the command line.
TEST_F(WindowDevices, ResultsRecapNamesTheReasonAndTheJournalOfARunWithAFailedPdu)
{
    fleet({pdu("127.0.0.10", "3.2.0"), pdu("127.0.0.11", "3.1.0", "another-password"),
           pdu("127.0.0.12", "3.1.0")});
    release("3.2.0");
    open();
    addDevices({"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    const std::vector<fs::path> journals = runJournals(m_dir.path());
    ASSERT_EQ(journals.size(), 1u);
    const std::string journal = fs::relative(journals[0], m_dir.path()).string();
    const std::string text = results();
    const std::size_t recap = text.find("Upgrade results: 2 PASS, 1 FAIL, 0 previously passed\n"
                                        "Recap:\n  127.0.0.11      failed, login_refused: ");
    ASSERT_NE(recap, std::string::npos) << text;
    EXPECT_NE(text.find("\n  1 changed, 1 already current (not necessary), 0 unreachable, 1 failed "
                        "for another cause, 0 not run\n  Journal: " +
                            journal +
                            "\n  To run the PDUs that did not pass again: Run > Resume from "
                            "Journal... and choose " +
                            journal + "\n",
                        recap),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Recap:", text.find("Recap:", recap) + 1), std::string::npos) << text;
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.11"), "3.1.0");
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.12"), "3.2.0");

    m_sim->patch("127.0.0.11", {{"password", kPassword}});
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.11"), "3.2.0");
    const std::string again = results().substr(text.size());
    const std::size_t second = again.find("Upgrade results: 1 PASS, 0 FAIL, 2 previously passed\n"
                                          "Recap:\n  1 changed, 0 already current (not "
                                          "necessary), 0 unreachable, 0 failed for another cause, "
                                          "0 not run\n  Journal: ");
    EXPECT_NE(second, std::string::npos) << again;
    EXPECT_EQ(again.find("To run the PDUs that did not pass again"), std::string::npos) << again;
}

// ---- Each PDU's state beside its line, and the run's counts ----

class WindowDeviceStates : public WindowDevices
{
protected:
    QListWidgetItem* itemOf(const std::string& address)
    {
        QApplication::processEvents();
        const QString start = QString::fromStdString(address + ",");
        for (int row = 0; row < m_gui->deviceList->count(); ++row)
            if (m_gui->deviceList->item(row)->text().startsWith(start))
                return m_gui->deviceList->item(row);
        return nullptr;
    }
    QString data(const std::string& address, int role)
    {
        QListWidgetItem* item = itemOf(address);
        return item ? item->data(role).toString()
                    : "(no line of " + QString::fromStdString(address) + ")";
    }
    std::string stateOf(const std::string& address)
    {
        return data(address, window::kStateTextRole).toStdString();
    }
    std::string toolTipOf(const std::string& address)
    {
        QTextDocument shown;
        shown.setHtml(data(address, Qt::ToolTipRole));
        return shown.toPlainText().toStdString();
    }
    // The line's colour; invalid when it has none of its own.
    QColor colourOf(const std::string& address)
    {
        QListWidgetItem* item = itemOf(address);
        const QVariant brush = item ? item->data(Qt::ForegroundRole) : QVariant();
        return brush.isValid() ? brush.value<QBrush>().color() : QColor();
    }
    std::string counts()
    {
        QApplication::processEvents();
        return m_gui->runCounts->text().toStdString();
    }
    bool journalHas(const std::string& address, const std::string& event)
    {
        const SimJson entries = m_sim->journal(address);
        return std::any_of(entries.begin(), entries.end(),
                           [&](const SimJson& e) { return e.value("event", "") == event; });
    }
    // The last run's report rows by address, saved through the Run menu.
    std::map<std::string, SimJson> reportRows()
    {
        const fs::path file = m_dir.path() / "report.json";
        m_dialogs.saveAnswers = {file.string()};
        m_gui->saveReportAction->trigger();
        const SimJson report = SimJson::parse(readFile(file));
        std::map<std::string, SimJson> rows;
        for (const SimJson& row : report["pdus"])
            rows[row["address"]] = row;
        return rows;
    }
    void expectFailureAsReported(const std::string& address, const SimJson& row)
    {
        const std::string firstError = row["firstError"] != "" ? row["firstError"] : row["failure"];
        EXPECT_EQ(data(address, window::kFailureClassRole).toStdString(), row["failureClass"]);
        EXPECT_EQ(data(address, window::kFirstErrorRole).toStdString(), firstError);
        EXPECT_NE(stateOf(address).find(" FAIL: " + row["failureClass"].get<std::string>()),
                  std::string::npos)
            << stateOf(address);
        EXPECT_NE(toolTipOf(address).find("\nFirst error: " + firstError), std::string::npos)
            << toolTipOf(address);
    }
};

// A PDU held in its reboot shows "rebooting" while the simulator has it rebooting (its
// journal holds the installation and not yet its return), its time counting on; the PDUs
// already done show their verdicts and the counts say how far the run is, before the lines
// are marked. Brought back, it passes; each line keeps its verdict beside its mark, and the
// failed one its class and first error as the run's report has them.
TEST_F(WindowDeviceStates, APduInItsRebootShowsTheStepItsJournalAgreesWith)
{
    fleet({pdu("127.0.0.10", "3.1.0"), pdu("127.0.0.11", "3.1.0", "another-password"),
           pdu("127.0.0.12", "3.1.0")});
    m_sim->patch("127.0.0.12", {{"reboot", {{"neverReturns", true}}}});
    release("3.2.0");
    open();
    addDevices({"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");

    ASSERT_TRUE(waitUntil([&] { return stateOf("127.0.0.12").ends_with(" rebooting"); }, 60s))
        << stateOf("127.0.0.12") << "\n"
        << results();
    EXPECT_EQ(m_sim->state("127.0.0.12")["rebooting"], true);
    EXPECT_TRUE(journalHas("127.0.0.12", "upgrade"));
    EXPECT_FALSE(journalHas("127.0.0.12", "up"));
    EXPECT_NE(data("127.0.0.12", Qt::AccessibleTextRole).toStdString().find("rebooting"),
              std::string::npos);
    const std::string first = stateOf("127.0.0.12");
    EXPECT_TRUE(waitUntil([&] {
        const std::string now = stateOf("127.0.0.12");
        return now != first && now.ends_with(" rebooting");
    })) << first;
    ASSERT_TRUE(waitUntil(
        [&] {
            return counts().starts_with("3 PDUs: 2 done, 1 in flight, 0 waiting, 1 failed | ETA ~");
        },
        60s))
        << counts() << "\n"
        << results();
    EXPECT_TRUE(stateOf("127.0.0.10").ends_with(" PASS")) << stateOf("127.0.0.10");
    EXPECT_NE(stateOf("127.0.0.11").find(" FAIL: "), std::string::npos) << stateOf("127.0.0.11");
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','ready'",
                                                 "127.0.0.11,'upgrade','ready'",
                                                 "127.0.0.12,'upgrade','ready'"}));
    EXPECT_TRUE(colourOf("127.0.0.10").isValid());
    EXPECT_TRUE(colourOf("127.0.0.11").isValid());
    EXPECT_NE(colourOf("127.0.0.10"), colourOf("127.0.0.11"));
    EXPECT_FALSE(colourOf("127.0.0.12").isValid());

    m_sim->patch("127.0.0.12", {{"reboot", {{"neverReturns", false}}}});
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(lines(), (std::vector<std::string>{"127.0.0.10,'upgrade','PASS'",
                                                 "127.0.0.11,'upgrade','FAIL'",
                                                 "127.0.0.12,'upgrade','PASS'"}));
    EXPECT_EQ(firmwareOf(*m_sim, "127.0.0.12"), "3.2.0");
    EXPECT_TRUE(stateOf("127.0.0.12").ends_with(" PASS")) << stateOf("127.0.0.12");
    EXPECT_EQ(colourOf("127.0.0.12"), colourOf("127.0.0.10"));
    EXPECT_EQ(counts(), "3 PDUs: 3 done, 0 in flight, 0 waiting, 1 failed");
    std::map<std::string, SimJson> rows = reportRows();
    ASSERT_EQ(rows.size(), 3u) << results();
    EXPECT_EQ(rows["127.0.0.11"]["verdict"], "failed");
    expectFailureAsReported("127.0.0.11", rows["127.0.0.11"]);
    EXPECT_EQ(data("127.0.0.10", window::kFirstErrorRole), "");
}

// Stopped by its canary, the run's other entries say "not run" and why, not "waiting"; the
// counts add them up. The next run starts every line afresh: none keeps the state of the
// run before.
TEST_F(WindowDeviceStates, EntriesAStoppedRunDidNotStartSayNotRunUntilTheNextRun)
{
    fleet({pdu("127.0.0.10", "3.1.0", "another-password"), pdu("127.0.0.11", "3.1.0"),
           pdu("127.0.0.12", "3.1.0")});
    release("3.2.0");
    open();
    int canary = 1;
    m_dialogs.onModal = [&](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("Spin_Canary")->setValue(canary);
    };
    m_gui->runOptionsAction->trigger();
    addDevices({"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();

    EXPECT_EQ(counts(), "3 PDUs: 1 done, 0 in flight, 0 waiting, 1 failed, 2 not run");
    std::map<std::string, SimJson> rows = reportRows();
    expectFailureAsReported("127.0.0.10", rows["127.0.0.10"]);
    for (const char* address : {"127.0.0.11", "127.0.0.12"}) {
        EXPECT_EQ(stateOf(address), "not run");
        EXPECT_EQ(toolTipOf(address), "Not run: " + rows[address]["failure"].get<std::string>());
        EXPECT_FALSE(colourOf(address).isValid()) << address;
        EXPECT_TRUE(m_sim->journal(address, "ssh").empty()) << address;
    }

    canary = 0;
    m_gui->runOptionsAction->trigger();
    m_sim->patch("127.0.0.10", {{"password", kPassword}});
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitForTaskEnd()) << results();
    EXPECT_EQ(counts(), "3 PDUs: 3 done, 0 in flight, 0 waiting, 0 failed");
    for (const char* address : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        EXPECT_TRUE(stateOf(address).ends_with(" PASS")) << address << ": " << stateOf(address);
        EXPECT_EQ(data(address, window::kFailureClassRole), "") << address;
        EXPECT_EQ(firmwareOf(*m_sim, address), "3.2.0") << address;
    }
}

// Not a check: pictures of the window for a person, at its start, during an upgrade of
// five PDUs (one held in its reboot, one refusing the login) and after it, with the results
// pane showing only the errors.
TEST_F(WindowDeviceStates, Screenshot)
{
    const char* folder = std::getenv("OSTREL_SCREENSHOT_DIR");
    if (!folder)
        GTEST_SKIP() << "OSTREL_SCREENSHOT_DIR names the folder for the pictures";
    fs::create_directories(folder);
    const auto save = [&](const char* name) {
        QTest::qWait(300);
        ASSERT_TRUE(m_gui->grab().save(QString(folder) + "/" + name));
    };
    fleet({pdu("127.0.0.10", "3.1.0"), pdu("127.0.0.11", "3.1.0"),
           pdu("127.0.0.12", "3.1.0", "another-password"), pdu("127.0.0.13", "3.1.0"),
           pdu("127.0.0.14", "3.1.0")});
    m_sim->patch("127.0.0.13", {{"reboot", {{"neverReturns", true}}}});
    release("3.1.0");
    release("3.2.0");
    open();
    m_gui->resize(1100, 760);
    save("window-start.png");
    addDevices({"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"});
    type("Text_Password", kPassword);
    click("Button_StartUpgrade");
    ASSERT_TRUE(waitUntil(
        [&] {
            return stateOf("127.0.0.13").ends_with(" rebooting") &&
                   counts().starts_with("5 PDUs: 4 done");
        },
        60s))
        << counts() << "\n"
        << results();
    save("window-during-upgrade.png");
    m_sim->patch("127.0.0.13", {{"reboot", {{"neverReturns", false}}}});
    ASSERT_TRUE(waitForTaskEnd()) << results();
    save("window-after-upgrade.png");
    auto* filter = widget<QComboBox>("Combo_ResultsFilter");
    filter->setCurrentIndex(filter->findText("Errors"));
    save("window-errors-after-upgrade.png");
}

} // namespace
} // namespace ostrel::test
