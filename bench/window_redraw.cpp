// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Built by bench/window_redraw.sh only: the real main window and its actions, the device
// list given on the command line, an upgrade started by its button, and while it runs a
// mouse click posted on a visible device line every CLICK_MS; each click is timed to the
// next paint of the list. At the end: the click count, median and max, the run's wall time
// and the process's resident memory (VmRSS, VmHWM) after the run.
//   window_redraw TOOL PASSWORD CLICK_MS ADDRESS...

#include "ostrel/common/timing.h"
#include "ostrel/common/worker.h"
#include "rav_support.h"
#include "window/deviceLines.h"
#include "window/dialogs.h"
#include "window/firmwareReleases.h"
#include "window/mainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ostrel;

// No question is asked during the run; a dialog that opens anyway is closed.
class NoDialogs final : public window::Dialogs
{
public:
    std::optional<std::string> openFile(QWidget*, const window::FileChooser&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> saveFile(QWidget*, const window::FileChooser&) override
    {
        return std::nullopt;
    }
    bool askOkCancel(QWidget*, const QString&, const QString&) override { return false; }
    void showError(QWidget*, const QString&, const QString&) override {}
    void showModal(QDialog&) override {}
};

// Posts a click on one of the first visible lines and times it to the list's next paint.
class ClickProbe final : public QObject
{
public:
    explicit ClickProbe(QListWidget& list) : m_list(list)
    {
        m_list.viewport()->installEventFilter(this);
    }
    void click()
    {
        if (m_pending || m_list.count() == 0)
            return;
        QListWidgetItem* item = m_list.item(m_next++ % std::min(m_list.count(), 8));
        const QPointF at = m_list.visualItemRect(item).center();
        QWidget* viewport = m_list.viewport();
        m_clock.start();
        m_pending = true;
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                viewport,
                new QMouseEvent(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    }
    [[nodiscard]] std::vector<double> millis() const { return m_millis; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_pending) {
            m_millis.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e6);
            m_pending = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListWidget& m_list;
    QElapsedTimer m_clock;
    bool m_pending = false;
    int m_next = 0;
    std::vector<double> m_millis;
};

std::string statusLine(const char* key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return line;
    return key;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s TOOL PASSWORD CLICK_MS ADDRESS...\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (const auto error = timing::initFromEnvironment()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    worker::setWorkerExecutable(argv[1]);
    const window::WindowStart start{false, false, "Ostrel Upgrade Tool", "bench", "", ""};
    window::Toplevel1 gui(start, window::firmwareReleaseChoices("pduReleases").choices);
    NoDialogs dialogs;
    window::RavSupport support(gui, dialogs, start);
    gui.resize(1400, 900);
    gui.show();
    for (int i = 4; i < argc; ++i)
        gui.appendDeviceLine(std::string(argv[i]) + window::kDefaultSuffix);
    gui.password->setText(argv[2]);

    ClickProbe probe(*gui.deviceList);
    QTimer clicks;
    QObject::connect(&clicks, &QTimer::timeout, &probe, &ClickProbe::click);
    QElapsedTimer run;
    QTimer ended;
    QObject::connect(&ended, &QTimer::timeout, [&] {
        if (!support.taskRunning() && !gui.progressMoving())
            app.quit();
    });
    QTimer::singleShot(500, [&] {
        run.start();
        gui.startUpgradeButton->click();
        clicks.start(std::atoi(argv[3]));
        ended.start(100);
    });
    app.exec();
    clicks.stop();

    std::vector<double> millis = probe.millis();
    std::sort(millis.begin(), millis.end());
    const double median = millis.empty() ? 0 : millis[millis.size() / 2];
    const double most = millis.empty() ? 0 : millis.back();
    std::printf("run %.1f s, %zu PDUs; %zu clicks to the next paint: median %.1f ms, max %.1f ms\n",
                static_cast<double>(run.elapsed()) / 1000, static_cast<std::size_t>(argc - 4),
                millis.size(), median, most);
    std::printf("counts: %s\n", gui.runCounts->text().toStdString().c_str());
    std::printf("after the run: %s, %s\n", statusLine("VmRSS:").c_str(),
                statusLine("VmHWM:").c_str());
    std::fflush(stdout);
    return 0;
}
