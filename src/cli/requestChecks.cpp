// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/requestChecks.h"

#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/deviceTable.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/upgrade/ciSearchFilename.h"
#include "ostrel/upgrade/upgradePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::cmdline {

namespace {

namespace fs = std::filesystem;
using upgrade::ReleaseVersion;

constexpr const char* kReleaseFolder = "pduReleases";

// Why the file cannot be read as the run reads it; unset when it can. Opened as every input
// is, so that a named pipe planted in its place does not hang the check.
std::optional<std::string> unreadable(const NamedFile& file)
{
    const utils::OpenedFile opened = utils::openInputFile(file.path, file.maxBytes);
    if (opened.opened())
        return std::nullopt;
    if (opened.missing)
        return file.label + " " + file.path + " cannot be read: " + std::strerror(ENOENT);
    return file.label + " cannot be read: " + opened.error;
}

// Why the file cannot be written, in place or as a new file of its folder; unset when it
// can.
std::optional<std::string> unwritable(const std::string& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return "it is a folder";
        return ::access(path.c_str(), W_OK) == 0 ? std::nullopt
                                                 : std::optional<std::string>(std::strerror(errno));
    }
    if (errno != ENOENT)
        return std::strerror(errno);
    const fs::path folder = fs::path(path).parent_path();
    const std::string where = folder.empty() ? "." : folder.string();
    return ::access(where.c_str(), W_OK | X_OK) == 0
               ? std::nullopt
               : std::optional<std::string>(std::strerror(errno));
}

} // namespace

std::vector<std::string> requestProblems(const RunRequest& request)
{
    std::vector<std::string> problems;
    if (request.release && !ReleaseVersion::parse(*request.release))
        problems.push_back("Error: the requested firmware version \"" + *request.release +
                           "\" is not a release number such as 3.2.0");
    for (const NamedFile& file : request.reads)
        if (const auto why = unreadable(file))
            problems.push_back("Error: " + *why);
    for (const NamedFile& file : request.writes)
        if (const auto why = unwritable(file.path))
            problems.push_back("Error: " + file.label + " cannot be written: " + *why);
    for (const std::string& address : request.addresses)
        if (const auto problem = addressProblem(address))
            problems.push_back("Error: --addr: " + *problem);
    return problems;
}

RunRequest dashedRequest(const CliOptions& o)
{
    RunRequest request;
    request.release = o.fwversion;
    if (o.conffile)
        request.reads.push_back({"the conf.ini file", *o.conffile, utils::kConfIniMaxBytes});
    if (o.nameconfig)
        request.reads.push_back(
            {"the names.csv file", o.nameconfig->first, utils::kNamesCsvMaxBytes});
    if (o.lbtconfig)
        request.reads.push_back({"the config.csv file", *o.lbtconfig, utils::kWorkbookMaxBytes});
    if (o.addr)
        request.addresses = *o.addr;
    // The addresses of --addr, or of the journal of --resume, replace ip.txt.
    if ((o.addr && !o.addr->empty()) || o.resume)
        request.writes.push_back({utils::IP_FILE, utils::IP_FILE});
    if (o.passedFilename)
        request.writes.push_back({"the passed file " + *o.passedFilename, *o.passedFilename});
    if (o.failedFilename)
        request.writes.push_back({"the failed file " + *o.failedFilename, *o.failedFilename});
    if (o.report)
        request.writes.push_back({"the report " + *o.report, *o.report});
    return request;
}

std::vector<std::string> releasesHeld()
{
    std::vector<std::pair<ReleaseVersion, std::string>> found;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(upgrade::ciSearchFilename(kReleaseFolder), error)) {
        const std::string name = entry.path().filename().string();
        if (const auto release = ReleaseVersion::parse(name);
            release && upgrade::firmwareImageIsFile(name))
            found.emplace_back(*release, name);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (const auto& [release, name] : found)
        names.push_back(name);
    return names;
}

std::optional<std::string> missingImageNotice(const std::string& release)
{
    if (!ReleaseVersion::parse(release) || upgrade::firmwareImageIsFile(release))
        return std::nullopt;
    std::string held;
    for (const std::string& name : releasesHeld())
        held += (held.empty() ? "" : ", ") + name;
    return "Firmware image for " + release + " not found in " + kReleaseFolder + "; " +
           (held.empty() ? "it holds no release" : "it holds: " + held);
}

} // namespace ostrel::cmdline
