// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/sshBackendDebugLog.h"

#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/rotatingLog.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel {
namespace {

thread_local std::string t_path;
thread_local std::string t_secret;

const char* priorityName(int priority)
{
    switch (priority) {
    case SSH_LOG_WARN:
        return "WARN";
    case SSH_LOG_INFO:
        return "INFO";
    case SSH_LOG_DEBUG:
        return "DEBUG";
    default:
        return priority > SSH_LOG_DEBUG ? "TRACE" : "NONE";
    }
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty())
        return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// One write under the file's lock keeps the lines of several writers whole, and the
// file is rotated by size. A name the tool may not write (a link to another owner's
// file, a FIFO) is passed over.
void appendLine(const std::string& path, const std::string& line)
{
    (void)utils::RotatingLogFile(path, utils::kSshDebugLogRotation, 0600).append(line + "\n");
}

// libssh reports its errors at the warning level, among a few warnings that every session
// gives by design: the known-hosts files are switched off (the trust store checks host
// keys) and the connected-socket notice. Those stay in ssh-debug.log only.
bool worthTheApplicationLog(int priority, const char* function)
{
    static constexpr std::string_view kRoutine[] = {"socket_callback_connected", "ssh_strict_fopen",
                                                    "ssh_known_hosts_read_entries"};
    return priority <= SSH_LOG_WARN && function != nullptr &&
           std::find(std::begin(kRoutine), std::end(kRoutine), function) == std::end(kRoutine);
}

void onLibsshLog(int priority, const char* function, const char* buffer, void* /*user*/)
{
    if (t_path.empty() || buffer == nullptr)
        return;
    appendLine(t_path, sshDebugLogLine(priority, buffer, t_secret));
    if (worthTheApplicationLog(priority, function))
        libraryLogger("ssh")->warn("{}", maskedText(buffer, t_secret));
}

} // namespace

std::optional<std::string> sshDebugLogRefusal(const std::string& path)
{
    const utils::WriteTarget target = utils::writeTarget(path, utils::LinkRule::OwnRegularFile);
    return target.error.empty() ? std::nullopt : std::optional(target.error);
}

std::string maskedText(const std::string& text, const std::string& secret)
{
    std::string body = text;
    replaceAll(body, secret, "********");
    std::replace(body.begin(), body.end(), '\n', ' ');
    return body;
}

std::string sshDebugLogLine(int priority, const std::string& text, const std::string& secret)
{
    const std::string body = maskedText(text, secret);
    return timeStamp() + " [" + std::to_string(getpid()) + ":" +
           std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] " + priorityName(priority) +
           " " + body;
}

void sshDebugLogAttach(const std::string& path, const std::string& secret)
{
    t_path = path;
    t_secret = secret;
    ssh_set_log_callback(onLibsshLog);
    ssh_set_log_level(path.empty() ? SSH_LOG_NONE : SSH_LOG_PROTOCOL);
}

void sshDebugLogDetach()
{
    t_secret.clear();
}

} // namespace ostrel
