// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/common/appLog.h"
#include "ostrel/common/resources.h"
#include "rav_support.h"
#include "window/dialogs.h"
#include "window/firmwareReleases.h"
#include "window/mainWindow.h"
#include "window/windowStart.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QStyleFactory>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace ostrel::window {

bool windowSystemReachable(std::string& reason)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = platform ? platform : "";
    // Another platform than X needs no display here; Qt itself reports its own failures.
    if (!chosen.empty() && chosen.rfind("xcb", 0) != 0)
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        reason = "no display is set (DISPLAY)";
        return false;
    }
    // Qt ends the process when it cannot reach the display: ask first, and say why.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached)
        reason = std::string("the display ") + display + " cannot be reached";
    return reached;
}

std::optional<bool> askOkCancelBeforeTheWindow(const std::string& title, const std::string& text)
{
    std::string reason;
    if (!windowSystemReachable(reason))
        return std::nullopt;
    // A toolkit instance of its own, gone before the window's is made.
    int argc = 1;
    char name[] = "ostrel-upgrade-tool";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

namespace {

// For benchmarks and test rigs: with OSTREL_FIRST_FRAME_REPORT set, the line "first frame
// painted" goes to standard output when the window paints for the first time.
class FirstFrameReport : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::cout << "first frame painted" << std::endl;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

} // namespace

int runMainWindow(int argc, char** argv, const WindowStart& start)
{
    QApplication app(argc, argv);
    // A neutral grey theme with white entry fields, alike on every system.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ReleaseChoices releases = firmwareReleaseChoices("pduReleases");
    for (const auto& error : releases.errors)
        appLog()->error(error);
    Toplevel1 window(start, releases.choices);
    window.setWindowIcon(
        QIcon(QString::fromStdString(resourcePath("Quorvex-icon_1_32x32x4.png").string())));
    QtDialogs dialogs;
    RavSupport support(window, dialogs, start);
    FirstFrameReport firstFrame;
    if (std::getenv("OSTREL_FIRST_FRAME_REPORT"))
        window.installEventFilter(&firstFrame);
    window.show();
    return QApplication::exec();
}

} // namespace ostrel::window
