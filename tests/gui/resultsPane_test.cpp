// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The results pane of the real window: its view while lines arrive from other threads, and
// Save Results (the whole record, never through a planted link). The filter and the recap
// of a run are shown against simulated PDUs in windowDevices_test.cpp.

#include "gui/windowFixture.h"

#include <QComboBox>
#include <QScrollBar>

#include <thread>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

class ResultsPane : public WindowTest
{
protected:
    // `count` numbered lines from a thread of their own, as a run's workers give them.
    void linesFromAnotherThread(int first, int count)
    {
        std::thread worker([&] {
            for (int i = first; i < first + count; ++i)
                m_support->AppendResults("line " + std::to_string(i) + "\n");
        });
        worker.join();
        QApplication::processEvents();
    }
    QScrollBar& bar() { return *m_gui->results->verticalScrollBar(); }
};

TEST_F(ResultsPane, ScrolledUpTheViewStaysWhileLinesArriveAndAtTheEndItFollows)
{
    open();
    linesFromAnotherThread(0, 300);
    ASSERT_GT(bar().maximum(), 100);
    EXPECT_EQ(bar().value(), bar().maximum());

    bar().setValue(40);
    const int maximum = bar().maximum();
    linesFromAnotherThread(300, 200);
    EXPECT_GT(bar().maximum(), maximum);
    EXPECT_EQ(bar().value(), 40);
    EXPECT_TRUE(resultsHave("line 499\n"));

    // The same under a filter that shows the new lines.
    auto* choice = widget<QComboBox>("Combo_ResultsFilter");
    choice->setCurrentIndex(choice->findText("Errors"));
    for (int i = 0; i < 200; ++i)
        m_support->AppendResults("Error: number " + std::to_string(i) + "\n");
    QApplication::processEvents();
    EXPECT_EQ(bar().value(), bar().maximum());
    bar().setValue(5);
    m_support->AppendResults("Error: one more\n");
    EXPECT_TRUE(resultsHave("Error: one more\n"));
    EXPECT_EQ(bar().value(), 5);

    choice->setCurrentIndex(choice->findText("All"));
    bar().setValue(bar().maximum());
    linesFromAnotherThread(500, 10);
    EXPECT_EQ(bar().value(), bar().maximum());
}

TEST_F(ResultsPane, SaveResultsWritesTheWholeRecordAndRefusesAPlantedLink)
{
    open();
    m_support->AppendResults("first line\nError: a failure\n");
    type("Text_AddIP", "");
    click("Button_AddDevice");
    auto* choice = widget<QComboBox>("Combo_ResultsFilter");
    choice->setCurrentIndex(choice->findText("Errors"));
    ASSERT_EQ(results(), "Error: a failure\n");

    // A link planted at the chosen name: refused, its target left as it was.
    const fs::path target = m_dir.path() / "target.txt";
    const fs::path planted = m_dir.path() / "results.txt";
    writeFile(target, "kept\n");
    fs::create_symlink(target, planted);
    const fs::path saved = m_dir.path() / "saved.txt";
    m_dialogs.saveAnswers = {planted.string(), std::nullopt, saved.string()};
    m_gui->saveResultsAction->trigger();
    EXPECT_TRUE(resultsHave("Error: the results were not saved: ")) << results();
    EXPECT_TRUE(resultsHave(planted.string())) << results();
    EXPECT_EQ(readFile(target), "kept\n");
    EXPECT_TRUE(fs::is_symlink(planted));

    m_gui->saveResultsAction->trigger();
    choice->setCurrentIndex(choice->findText("All"));
    EXPECT_TRUE(resultsHave("Note: Save cancelled, or could not write to the chosen file.\n"));
    const std::string before = results();
    m_gui->saveResultsAction->trigger();
    EXPECT_EQ(readFile(saved), before);
    EXPECT_EQ(before.rfind("first line\nError: a failure\nInvalid IP\nError: the results were not "
                           "saved: ",
                           0),
              0u)
        << before;
    EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(resultsHave("Results saved to " + saved.string() + ": " +
                            std::to_string(splitLines(before).size()) + " lines.\n"))
        << results();
}

} // namespace
} // namespace ostrel::test
