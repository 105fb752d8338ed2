// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/processPeek.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace ostrel::test {

// Reads to the end of the stream, as /proc files report no useful size. An empty file gives an
// empty string; nullopt means it could not be opened.
std::optional<std::string> procFile(int pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process that is already gone counts as a zombie too.
bool isZombie(int pid)
{
    const auto stat = procFile(pid, "stat");
    if (!stat)
        return true;
    // The command name in parentheses may itself hold spaces or ")", so the last ")" is the
    // anchor: in "42 (a) b) S 1" the state is S.
    const auto close = stat->rfind(')');
    return close == std::string::npos || stat->substr(close + 2, 1) == "Z";
}

std::set<int> childrenOf(int pid)
{
    std::set<int> children;
    std::error_code ec;
    // The kernel lists a child under the thread that created it, so every task is read. With ec, a
    // vanished process gives an empty set.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (int child; in >> child;)
            children.insert(child);
    }
    return children;
}

std::set<int> descendantsOf(int pid)
{
    std::set<int> found;
    std::vector<int> open{pid};
    while (!open.empty()) {
        const int next = open.back();
        open.pop_back();
        // Only newly found children are queued, so none is expanded twice; pid itself is not added
        // at the start.
        for (int child : childrenOf(next))
            if (found.insert(child).second)
                open.push_back(child);
    }
    return found;
}

bool runWithoutPtrace(const std::function<void()>& start)
{
    bool dropped = false;
    // The bounding set belongs to a thread and a dropped capability cannot be regained, so a
    // short-lived thread takes the loss. Processes launched by start on this thread inherit it; if
    // the drop fails, start is not run.
    std::thread starter([&] {
        dropped = prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE) == 0;
        if (dropped)
            start();
    });
    starter.join();
    return dropped;
}

bool memoryReadableBySameUser(int pid)
{
    bool readable = false;
    std::thread peer([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return;
        // Changes this thread's effective set only, so the open below is judged without the ptrace
        // privilege.
        data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        if (syscall(SYS_capset, &header, data) != 0)
            return;
        const std::string path = "/proc/" + std::to_string(pid) + "/mem";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The kernel checks access when mem is opened, so no read is needed.
        readable = fd >= 0;
        if (fd >= 0)
            close(fd);
    });
    peer.join();
    return readable;
}

} // namespace ostrel::test
