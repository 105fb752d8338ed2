// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/workerEntry.h"

#include "cli/externalSshLib.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/resources.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelSshInterface.h"

#include <array>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

// A worker uses the SSH library its parent uses. The loader's notes were shown by the
// parent at start-up; a worker keeps them off its console, which the parent forwards.
bool prepareWorker(worker::Job& job)
{
    // Without an SSH context in the job there is no library to load, so the worker goes on with
    // its standard output untouched.
    if (!takeSshWorkerContext(job))
        return true;
    // Text buffered so far must leave before the descriptor is switched, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    const int console = ::dup(STDOUT_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (console < 0 || nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0)
        return false;
    ::close(nowhere);
    // Kept until standard output is back on the console; printed inside the handler, the message
    // would be lost.
    std::string failure;
    try {
        setExternalSshLibrary(&loadExternalSshLibrary(externalSshFolder()));
    } catch (const ExternalSshLoadError& e) {
        failure = e.what();
    }
    // Flushes while the descriptor still leads to /dev/null. Notes left in the buffer would
    // otherwise reach the console after the switch back.
    std::fflush(stdout);
    ::dup2(console, STDOUT_FILENO);
    ::close(console);
    if (!failure.empty())
        utils::myPrint("worker: the external SSH library could not be loaded: " + failure);
    return failure.empty();
}

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info
    {};
    // The file type is checked as well because access() with X_OK also succeeds for a folder that
    // may be searched. stat() follows links, so a link to an executable file counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// exitStatus is written only when the arguments start a worker; on false the caller's value stays
// as it was.
bool runWorkerIfRequested(int argc, char** argv, int& exitStatus)
{
    if (!worker::isWorkerStart(argc, argv))
        return false;
    const std::array tables{ostrelSshWorkerTools()};
    exitStatus = worker::workerMain(argc, argv, tables, prepareWorker);
    return true;
}

namespace {
// Both workerProgramFor and toolProgramFor use this name, so the two directions agree only while
// it matches the folder the worker is installed in.
constexpr const char* kInstalledFolder = "ostrel-upgrade-tool"; // <prefix>/lib/<this>
constexpr const char* kToolName = "ostrel-upgrade-tool";
} // namespace

std::filesystem::path workerProgramFor(const std::filesystem::path& executable)
{
    if (executable.empty())
        return {};
    // For /usr/bin/ostrel-upgrade-tool the candidates are /usr/bin/ostrel-upgrade-worker, then
    // /usr/lib/ostrel-upgrade-tool/ostrel-upgrade-worker. The first executable one wins, so a
    // worker beside the tool goes before an installed one.
    const std::filesystem::path folder = executable.parent_path();
    for (const auto& candidate :
         {folder / kWorkerProgramName,
          folder.parent_path() / "lib" / kInstalledFolder / kWorkerProgramName})
        if (isExecutableFile(candidate))
            return candidate;
    return {};
}

std::filesystem::path toolProgramFor(const std::filesystem::path& workerProgram)
{
    // Works on the path alone and does not check that the tool exists.
    // /usr/lib/ostrel-upgrade-tool/ostrel-upgrade-worker gives /usr/bin/ostrel-upgrade-tool; both
    // folder names must match, or the tool is taken to be beside the worker.
    const std::filesystem::path folder = workerProgram.parent_path();
    if (folder.filename() == kInstalledFolder && folder.parent_path().filename() == "lib")
        return folder.parent_path().parent_path() / "bin" / kToolName;
    return folder / kToolName;
}

void useWorkerProgram()
{
    // With no worker program found, the setting is left alone.
    if (auto program = workerProgramFor(executablePath()); !program.empty())
        worker::setWorkerExecutable(std::move(program));
}

} // namespace ostrel
