// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test fixture for the main window: the real window and its actions in a fresh working
// folder, with scripted answers to its file choosers, questions and modal windows, and
// helpers that find widgets by object name, type, click and wait on the event loop.
// Window's thread (the test's) only.
#pragma once

#include "rav_support.h"
#include "support/processRunner.h"
#include "window/dialogs.h"
#include "window/firmwareReleases.h"
#include "window/mainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Answers the window's dialogs from lists given by the test; records what was asked.
class ScriptedDialogs final : public window::Dialogs
{
public:
    std::optional<std::string> openFile(QWidget*, const window::FileChooser& chooser) override
    {
        choosers.push_back(chooser.caption.toStdString());
        return next(openAnswers);
    }
    std::optional<std::string> saveFile(QWidget*, const window::FileChooser& chooser) override
    {
        choosers.push_back(chooser.caption.toStdString());
        return next(saveAnswers);
    }
    bool askOkCancel(QWidget*, const QString&, const QString& text) override
    {
        questions.push_back(text.toStdString());
        bool ok = !questionAnswers.empty() && questionAnswers.front();
        if (!questionAnswers.empty())
            questionAnswers.pop_front();
        return ok;
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        errors.push_back(title.toStdString() + ": " + text.toStdString());
    }
    void showModal(QDialog& dialog) override
    {
        dialog.show();
        if (onModal)
            onModal(dialog);
        // OK unless the test closed it otherwise.
        if (dialog.isVisible())
            dialog.accept();
    }

    std::deque<std::optional<std::string>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<bool> questionAnswers;
    std::vector<std::string> choosers;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::function<void(QDialog&)> onModal;

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override
    {
        m_support.reset();
        m_gui.reset();
        std::filesystem::current_path(m_oldDir);
    }

    static window::WindowStart startOptions(bool demo = false)
    {
        return {demo,
                false,
                "Ostrel Upgrade Tool",
                "0.1.0",
                "Copyright (c) 2026 Test ",
                "Licence notice for the test."};
    }

    // Builds the window as start-up does, over the working folder's pduReleases.
    void open(const window::WindowStart& start = startOptions())
    {
        m_start = start;
        m_gui = std::make_unique<window::Toplevel1>(
            start, window::firmwareReleaseChoices("pduReleases").choices);
        m_support = std::make_unique<window::RavSupport>(*m_gui, m_dialogs, start);
        m_gui->show();
        QApplication::processEvents();
    }

    template <typename W = QWidget> W* widget(const char* name)
    {
        W* found = m_gui->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void type(const char* name, const QString& text)
    {
        auto* edit = widget<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void click(const char* name) { QTest::mouseClick(widget<QPushButton>(name), Qt::LeftButton); }

    // The results pane once the queued texts have arrived.
    std::string results()
    {
        QApplication::processEvents();
        return m_gui->results->toPlainText().toStdString();
    }
    bool resultsHave(const std::string& text) { return results().find(text) != std::string::npos; }
    std::vector<std::string> lines()
    {
        QApplication::processEvents();
        return m_gui->deviceLines();
    }

    // Runs the event loop until `done` holds or the limit passes.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > limit.count())
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }

    TempDir m_dir;
    std::filesystem::path m_oldDir;
    ScriptedDialogs m_dialogs;
    window::WindowStart m_start;
    std::unique_ptr<window::Toplevel1> m_gui;
    std::unique_ptr<window::RavSupport> m_support;
};

} // namespace ostrel::test
