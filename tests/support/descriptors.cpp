// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

// Raises the soft limit to at least `wanted`; the limit before, 0 when it could not.
rlim_t raiseSoftLimit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 0;
    }
    return before;
}

void setSoftLimit(rlim_t soft)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = soft;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Opens /dev/null until the number `bound` - 1 is reached, calling `taken` with each; false
// when an open fails first.
template <class Taken> bool fillBelow(int bound, int flags, Taken&& taken)
{
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | flags);
        if (fd < 0)
            return false;
        taken(fd);
        if (fd >= bound - 1)
            return true;
    }
}

} // namespace

OccupiedDescriptors::OccupiedDescriptors(int bound)
{
    m_softLimit = raiseSoftLimit(static_cast<rlim_t>(bound) + 256);
    if (m_softLimit == 0)
        return;
    m_ok = fillBelow(bound, O_CLOEXEC, [this](int fd) { m_taken.push_back(fd); }) &&
           nextDescriptor() >= bound;
}

OccupiedDescriptors::~OccupiedDescriptors()
{
    for (int fd : m_taken)
        close(fd);
    if (m_softLimit != 0)
        setSoftLimit(m_softLimit);
}

int nextDescriptor()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd;
}

bool occupyDescriptorsForExec(int bound)
{
    if (raiseSoftLimit(static_cast<rlim_t>(bound) + 256) == 0)
        return false;
    return fillBelow(bound, 0, [](int) {});
}

} // namespace ostrel::test
