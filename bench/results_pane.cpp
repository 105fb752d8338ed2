// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The real main window and its actions; LINES lines of typical length reach its results pane
// through the print capture from twelve job threads (each with its job record installed,
// as in a run; 56 % of the lines without an address), then the filter is switched. Prints
// the resident memory before and after, the time until the pane holds every line, each
// filter switch. Two yardsticks, each in a process of its own: "record", the same lines in
// a record alone; "plain", the same lines appended to a bare QPlainTextEdit on the window's
// thread, which is what the pane held before it kept a record.
//   results_pane [window|record|plain] [LINES]

#include "ostrel/common/jobRecord.h"
#include "rav_support.h"
#include "window/dialogs.h"
#include "window/mainWindow.h"
#include "window/resultsRecord.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
constexpr int kPdus = 12;

double rssMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

std::string address(int pdu)
{
    return "127.0.0." + std::to_string(10 + pdu);
}

// Line `i` of PDU `pdu`, as a run prints them: stamped device lines and the SSH session's
// own lines that name no address.
std::string lineOf(int pdu, int i)
{
    if (i % 25 == 0)
        return "2027-01-03 01:41:19.820418: " + address(pdu) + ": ftpUpgrade: ERROR: step " +
               std::to_string(i) + " refused";
    if (i % 100 < 44)
        return "2027-01-03 01:41:19.783623: " + address(pdu) + ": DEBUG: ThreadedSSH: Run. Try " +
               std::to_string(i % 5);
    return "Waiting for prompt: QUORVEX> ; Got data: \"\"\"net redfish off " + std::to_string(i) +
           "\"\"\"";
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double switchTo(QComboBox& choice, const char* filter)
{
    const auto start = Clock::now();
    choice.setCurrentIndex(choice.findText(filter));
    QApplication::processEvents();
    return secondsSince(start);
}

} // namespace

// The record alone: its resident memory over an empty process.
int recordAlone(int lines)
{
    const double before = rssMiB();
    window::ResultsRecord record;
    for (int i = 0; i < lines; ++i)
        record.append(lineOf(i % kPdus, i) + "\n", address(i % kPdus), LineKind::Detail);
    std::printf("  the record alone: +%.1f MiB (%zu bytes of text)\n", rssMiB() - before,
                record.text().size());
    return 0;
}

// A bare pane, filled on its own thread as one insertion per line.
int plainPane(int lines)
{
    QPlainTextEdit pane;
    pane.setLineWrapMode(QPlainTextEdit::NoWrap);
    pane.show();
    QApplication::processEvents();
    const double before = rssMiB();
    const auto started = Clock::now();
    for (int i = 0; i < lines; ++i) {
        QTextCursor end(pane.document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromStdString(lineOf(i % kPdus, i) + "\n"));
    }
    QApplication::processEvents();
    std::printf("  a bare QPlainTextEdit: +%.1f MiB, filled in %.2f s\n", rssMiB() - before,
                secondsSince(started));
    return 0;
}

int wholeWindow(int lines)
{
    const window::WindowStart start{false, false, "Ostrel Upgrade Tool", "bench", "", ""};
    window::Toplevel1 gui(start, {});
    window::QtDialogs dialogs;
    window::RavSupport support(gui, dialogs, start);
    for (int pdu = 0; pdu < kPdus; ++pdu)
        gui.appendDeviceLine(address(pdu) + ",'upgrade','ready'");
    gui.show();
    QApplication::processEvents();
    const double before = rssMiB();

    const auto started = Clock::now();
    std::vector<std::thread> jobs;
    for (int pdu = 0; pdu < kPdus; ++pdu)
        jobs.emplace_back([&, pdu] {
            record::JobRecord job(address(pdu), [](const record::Event&) {});
            const record::ScopedJob installed(job);
            for (int i = pdu; i < lines; i += kPdus)
                support.rav_printCapture(lineOf(pdu, i));
        });
    while (gui.results->blockCount() <= lines)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double appended = secondsSince(started);
    for (auto& job : jobs)
        job.join();
    const double after = rssMiB();

    QComboBox& choice = *gui.resultsFilter;
    const double errors = switchTo(choice, "Errors");
    const auto select = Clock::now();
    gui.deviceList->item(3)->setSelected(true);
    QApplication::processEvents();
    const double selectedPdu = switchTo(choice, "Selected PDU") + secondsSince(select);
    const double all = switchTo(choice, "All");
    std::printf("%d lines from %d job threads\n", lines, kPdus);
    std::printf("  the window: RSS before %.1f MiB, after %.1f MiB (+%.1f MiB)\n", before, after,
                after - before);
    std::printf("  appended in %.2f s (%.1f us per line)\n", appended, appended * 1e6 / lines);
    std::printf("  filter switch: Errors %.3f s, Selected PDU %.3f s, All %.3f s\n", errors,
                selectedPdu, all);
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "window";
    const int lines = argc > 2 ? std::stoi(argv[2]) : 100000;
    if (mode == "record")
        return recordAlone(lines);
    if (mode == "plain")
        return plainPane(lines);
    return wholeWindow(lines);
}
