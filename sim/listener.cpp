// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrel::sim {

namespace {

// Gives each device one socket per registered port and lets a single acceptor thread watch them
// all through epoll. Each TCP connection is served on a detached thread, while datagrams are
// answered on the acceptor's own thread. A device's Availability decides what its ports do: Up
// serves, Hanging accepts but stays silent, Refusing closes the sockets. A change reaches the
// acceptor through notify, which queues it, wakes epoll and waits for run to apply it. Services
// must be registered before the Listener is built; start and stop follow.
thread_local int t_datagramSocket = -1;

std::map<std::uint16_t, TcpHandler>& tcpRegistry()
{
    // Created on first use, so services can register at any point of start-up. There is no lock:
    // registering must be over before the acceptor runs.
    static std::map<std::uint16_t, TcpHandler> registry;
    return registry;
}

std::map<std::uint16_t, UdpHandler>& udpRegistry()
{
    static std::map<std::uint16_t, UdpHandler> registry;
    return registry;
}

// Raised by accept before the thread starts and lowered by serveConnection as its last step. Held
// connections are not counted.
std::atomic<int> g_active{0};

// More held connections than this per address are closed at once: a hanging PDU must
// not use up the process's descriptors.
constexpr std::size_t kMaxHeld = 64;

struct Endpoint
{
    SimDevice* device = nullptr;
    std::size_t deviceIndex = 0;
    std::uint16_t port = 0;
    bool udp = false;
    int fd = -1;
    std::string bound; // the address the open socket listens on
};

int openSocket(Endpoint& endpoint)
{
    endpoint.bound = endpoint.device->servingAddress();
    const int type = (endpoint.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    inet_pton(AF_INET, endpoint.bound.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (!endpoint.udp && listen(fd, 128) != 0)) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Runs one connection's handler. The handler gets its own descriptor of the socket and
// closes it; the listener's descriptor stays registered for dropping until the handler
// is done, so a reboot never shuts down a descriptor number that was reused meanwhile.
void serveConnection(SimDevice* device, const TcpHandler& handler, int fd)
{
    {
        // The inner block ends this registration before `fd` is closed below.
        SimDevice::ConnectionGuard guard(*device, fd);
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own >= 0) {
            // An exception that left a detached thread would end the whole process.
            try {
                handler(*device, own);
            } catch (const std::exception& e) {
                std::cerr << "pdusim: " << device->address() << ": connection handler: " << e.what()
                          << "\n";
            } catch (...) {
                std::cerr << "pdusim: " << device->address() << ": connection handler failed\n";
            }
        }
    }
    close(fd);
    --g_active;
}

} // namespace

int currentDatagramSocket()
{
    // Meant for datagram handlers: receive sets the value on its own thread, so other threads read
    // -1.
    return t_datagramSocket;
}

void registerTcpService(std::uint16_t port, TcpHandler handler)
{
    tcpRegistry()[port] = std::move(handler);
}

void registerUdpService(std::uint16_t port, UdpHandler handler)
{
    udpRegistry()[port] = std::move(handler);
}

const std::map<std::uint16_t, TcpHandler>& tcpServices()
{
    return tcpRegistry();
}

const std::map<std::uint16_t, UdpHandler>& udpServices()
{
    return udpRegistry();
}

int Listener::activeConnections()
{
    return g_active.load();
}

// Shared by the Listener and, weakly, the devices' callbacks. The sockets and `held` belong to the
// acceptor while it runs; start and stop touch them only before and after it.
struct Listener::State
{
    std::vector<SimDevice*> devices;
    std::vector<Endpoint> endpoints;
    std::vector<std::vector<std::size_t>> endpointsOf; // per device
    std::vector<std::vector<int>> held;                // per device, while hanging
    int epoll = -1;
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Guards pending, requested and applied, and keeps wake from being closed during a notify.
    std::mutex pendingLock;
    std::deque<std::size_t> pending; // devices whose availability changed
    std::uint64_t requested = 0;     // changes notified, and applied by the acceptor
    std::uint64_t applied = 0;
    std::condition_variable appliedWake;

    void openEndpoint(std::size_t index, bool mustSucceed);
    void closeEndpoint(std::size_t index);
    void closeHeld(std::size_t device);
    void apply(std::size_t device);
    void accept(Endpoint& endpoint);
    void receive(Endpoint& endpoint);
    void run();
    void notify(std::size_t device);
};

void Listener::State::openEndpoint(std::size_t index, bool mustSucceed)
{
    Endpoint& endpoint = endpoints[index];
    if (endpoint.fd >= 0)
        return;
    endpoint.fd = openSocket(endpoint);
    if (endpoint.fd < 0) {
        const std::string what = std::string("cannot listen on ") + endpoint.bound + ":" +
                                 std::to_string(endpoint.port) + (endpoint.udp ? "/udp: " : ": ") +
                                 std::strerror(errno);
        if (mustSucceed)
            throw std::runtime_error(what);
        std::cerr << "pdusim: " << what << "\n";
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, endpoint.fd, &event);
}

void Listener::State::closeEndpoint(std::size_t index)
{
    Endpoint& endpoint = endpoints[index];
    if (endpoint.fd < 0)
        return;
    epoll_ctl(epoll, EPOLL_CTL_DEL, endpoint.fd, nullptr);
    close(endpoint.fd);
    endpoint.fd = -1;
}

void Listener::State::closeHeld(std::size_t device)
{
    for (int fd : held[device])
        close(fd);
    held[device].clear();
}

void Listener::State::apply(std::size_t device)
{
    if (stopping || device >= devices.size())
        return;
    const Availability now = devices[device]->availability();
    if (now != Availability::Hanging)
        closeHeld(device);
    const std::string serving = devices[device]->servingAddress();
    for (std::size_t index : endpointsOf[device]) {
        // A PDU that moved stops answering where it was.
        if (now == Availability::Refusing || endpoints[index].bound != serving)
            closeEndpoint(index);
        if (now != Availability::Refusing)
            openEndpoint(index, false);
    }
}

void Listener::State::accept(Endpoint& endpoint)
{
    for (;;) {
        // Without SOCK_NONBLOCK in the flags the handler gets a blocking socket, although the
        // listening one is not.
        const int fd = accept4(endpoint.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        switch (endpoint.device->availability()) {
        case Availability::Up: {
            // A PDU's shell echoes byte by byte and its protocols answer in small
            // records; none of them should wait for the client's delayed ACK.
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ++g_active;
            std::thread(serveConnection, endpoint.device, tcpRegistry().at(endpoint.port), fd)
                .detach();
            break;
        }
        case Availability::Hanging: {
            auto& list = held[endpoint.deviceIndex];
            if (list.size() < kMaxHeld)
                list.push_back(fd);
            else
                close(fd);
            break;
        }
        // Possible between the device's change and the moment apply closes the port.
        case Availability::Refusing:
            close(fd);
            break;
        }
    }
}

void Listener::State::receive(Endpoint& endpoint)
{
    // More than the largest UDP payload over IPv4, 65507 bytes, so no datagram is cut off.
    static thread_local std::string buffer(65536, '\0');
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(endpoint.fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        // 0 is an empty datagram and goes on like any other; only an error, normally an empty
        // queue, ends the loop.
        if (n < 0)
            return;
        // Read and dropped: left in the queue, it would make epoll report the socket over and
        // over.
        if (endpoint.device->availability() != Availability::Up)
            continue;
        std::optional<std::string> answer;
        try {
            t_datagramSocket = endpoint.fd;
            // Runs on the acceptor's thread, so a slow handler holds up all devices. An empty
            // optional sends nothing.
            answer = udpRegistry().at(endpoint.port)(
                *endpoint.device, buffer.substr(0, static_cast<std::size_t>(n)), from);
            t_datagramSocket = -1;
        } catch (const std::exception& e) {
            std::cerr << "pdusim: " << endpoint.device->address()
                      << ": datagram handler: " << e.what() << "\n";
        }
        // The analyzer loses track of the optional's reassignment inside the try block.
        // NOLINTBEGIN(clang-analyzer-cplusplus.InnerPointer)
        if (answer)
            sendto(endpoint.fd, answer->data(), answer->size(), 0,
                   reinterpret_cast<sockaddr*>(&from), length);
        // NOLINTEND(clang-analyzer-cplusplus.InnerPointer)
    }
}

void Listener::State::notify(std::size_t device)
{
    std::unique_lock lock(pendingLock);
    if (wake < 0)
        return;
    pending.push_back(device);
    // With 4 changes requested so far, this one gets ticket 5 and waits until applied reaches 5.
    // Only run() raises applied, so call this from a thread other than the acceptor's.
    const std::uint64_t ticket = ++requested;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake, &one, sizeof one);
    // The change takes effect before the device goes on (a reboot drops its connections
    // next), so that no client slips in between. The limit only guards a stopped acceptor.
    appliedWake.wait_for(lock, std::chrono::seconds(1),
                         [&] { return applied >= ticket || stopping; });
}

void Listener::State::run()
{
    // Marks the wake descriptor; no endpoint has this index.
    constexpr std::uint64_t kWake = ~std::uint64_t{0};
    epoll_event events[64];
    while (!stopping) {
        const int n = epoll_wait(epoll, events, 64, -1);
        // An interrupted wait gives -1, and the loop is skipped.
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kWake) {
                std::uint64_t count = 0;
                // Resets the counter, or epoll would keep reporting the descriptor.
                [[maybe_unused]] auto got = read(wake, &count, sizeof count);
                std::deque<std::size_t> changed;
                std::uint64_t upTo = 0;
                {
                    // Taking the list and the count under one lock makes upTo cover just the
                    // changes taken out; later ones bring their own wake-up.
                    std::lock_guard lock(pendingLock);
                    changed.swap(pending);
                    upTo = requested;
                }
                for (std::size_t device : changed)
                    apply(device);
                {
                    std::lock_guard lock(pendingLock);
                    // Published only after the sockets have changed, which is what notify waits
                    // for.
                    applied = upTo;
                }
                appliedWake.notify_all();
                continue;
            }
            Endpoint& endpoint = endpoints[events[i].data.u64];
            if (endpoint.fd < 0)
                continue; // closed by an earlier event of this round
            if (endpoint.udp)
                receive(endpoint);
            else
                accept(endpoint);
        }
    }
}

Listener::Listener(std::vector<SimDevice*> devices) : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    s.devices = std::move(devices);
    s.endpointsOf.resize(s.devices.size());
    s.held.resize(s.devices.size());
    for (std::size_t d = 0; d < s.devices.size(); ++d) {
        for (const auto& [port, handler] : tcpRegistry()) {
            s.endpointsOf[d].push_back(s.endpoints.size());
            s.endpoints.push_back({s.devices[d], d, port, false, -1, {}});
        }
        for (const auto& [port, handler] : udpRegistry()) {
            s.endpointsOf[d].push_back(s.endpoints.size());
            s.endpoints.push_back({s.devices[d], d, port, true, -1, {}});
        }
    }
}

Listener::~Listener()
{
    stop();
}

void Listener::start()
{
    State& s = *m_state;
    s.epoll = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.epoll < 0 || s.wake < 0)
        throw std::runtime_error("cannot create the acceptor's event queue");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ~std::uint64_t{0};
    epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.wake, &event);
    for (std::size_t d = 0; d < s.devices.size(); ++d) {
        std::weak_ptr<State> weak = m_state;
        s.devices[d]->onAvailabilityChange([weak, d](Availability) {
            if (auto state = weak.lock())
                state->notify(d);
        });
        s.devices[d]->onAddressChange([weak, d] {
            if (auto state = weak.lock())
                state->notify(d);
        });
        if (s.devices[d]->availability() != Availability::Refusing)
            for (std::size_t index : s.endpointsOf[d])
                s.openEndpoint(index, true);
    }
    s.thread = std::thread([&s] { s.run(); });
}

void Listener::stop()
{
    State& s = *m_state;
    if (!s.thread.joinable())
        return;
    // Set before the wake-up, since run() looks at it only after epoll_wait returns. Connection
    // threads are detached and not waited for.
    s.stopping = true;
    s.appliedWake.notify_all();
    s.notify(0);
    s.thread.join();
    for (std::size_t index = 0; index < s.endpoints.size(); ++index)
        s.closeEndpoint(index);
    for (std::size_t d = 0; d < s.devices.size(); ++d)
        s.closeHeld(d);
    {
        // A callback may call notify at this moment; under the lock it finds the descriptor either
        // still open or already -1.
        std::lock_guard lock(s.pendingLock);
        close(s.wake);
        s.wake = -1;
    }
    close(s.epoll);
}

} // namespace ostrel::sim
