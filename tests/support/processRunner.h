// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Test support: runs a program with an argument list (no shell), feeds it standard
// input, collects standard output and standard error, and kills it after a time limit.
// Also starts long-running peers (the simulator) in the background, and reads and
// writes whole files.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel::test {

struct ProcessResult
{
    int status = -1; // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions
{
    std::filesystem::path workDir;          // empty: the current one
    std::string input;                      // written to standard input, then closed
    std::map<std::string, std::string> env; // added to the environment
    std::vector<std::string> unsetEnv;      // removed from the environment
    std::chrono::milliseconds timeout{60000};
    // BackgroundProcess only: standard input stays open (and silent) until the process
    // is stopped, so a program reading it keeps waiting.
    bool keepInputOpen = false;
    // Every free descriptor number below this is taken (support/descriptors.h) before the
    // program starts, so that what it opens is numbered this or above; 0: none.
    int occupyDescriptorsBelow = 0;
    // The program's open-file limits (soft, hard); 0: inherited.
    unsigned long openFileSoftLimit = 0;
    unsigned long openFileHardLimit = 0;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The lines of a text (a process's output), without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// A background process, killed (SIGTERM, then SIGKILL) and reaped when destroyed.
class BackgroundProcess
{
public:
    BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits until a line of standard output equals `line`; false at the time limit or
    // when the process ended first.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit);
    // Sends SIGTERM and waits for the exit status.
    int stop();
    // Waits for the process to end by itself, reading its output meanwhile; its exit
    // status, or -1 when the limit passes first.
    int wait(std::chrono::milliseconds limit);
    // Everything the process printed so far.
    const std::string& output() const { return m_out; }
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_outFd = -1;
    int m_inFd = -1;
    std::string m_out;
    bool m_reaped = false;
    int m_status = -1;
};

// The whole file, or "<missing>" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// A fresh empty folder under the system's temporary folder, removed when destroyed.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace ostrel::test
