// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// ostrel-pdusim: serves a fleet of simulated PDUs until SIGTERM or SIGINT.

#include "controlServer.h"
#include "firmwareImage.h"
#include "fleet.h"
#include "listener.h"
#include "pduState.h"
#include "services.h"
#include "snmpAgent.h"

#include "ostrel/common/timing.h"

#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace ostrel::sim;

const char* kHelp = R"(usage:
  ostrel-pdusim --count N [--base ADDRESS] [--user U] [--password P] [--firmware V]
                [--chain K] [--outlets M] [--control HOST:PORT] [--keys DIR]
                [--journal-entries J]
  ostrel-pdusim --fleet FILE.json [--control HOST:PORT] [--keys DIR] [--journal-entries J]
  ostrel-pdusim make-image VERSION SIZE_BYTES OUT
  ostrel-pdusim --help

Serves simulated Ostrel PDUs, each at its own loopback address on the standard ports:
SSH 22, FTPS 21, SNMP v2c UDP 161, HTTP 80 and HTTPS 443. Binding these ports needs a
private network namespace: run it under scripts/netns-run together with its clients.
It prints "ready" once every listener is up, and stops on SIGTERM or SIGINT.

Uniform fleet:
  --count N            number of addresses (at least 1)
  --base ADDRESS       the first address, the others follow it (default 127.0.0.10)
  --user U             login of every channel (default admin)
  --password P         password of every channel (default admin)
  --firmware V         firmware release of every PDU (default 2.3.27)
  --chain K            PDUs daisy-chained behind each address (default 1)
  --outlets M          outlets of each PDU (default 24)

Fleet file (JSON): {"defaults": {...}, "devices": [{"address": "127.0.0.10", ...}, ...]}
or a bare array of device entries. Each entry gives any part of the state document
described in sim/STATE.md and is merged over the defaults; "chain" is merged PDU by PDU,
and its length sets the number of PDUs.

Common options:
  --control HOST:PORT  control interface, plain HTTP with JSON (default 127.0.0.1:8700):
                         GET   /devices
                         GET   /devices/ADDRESS/state
                         PATCH /devices/ADDRESS/state   (merge patch; JSON patch with
                                                         Content-Type application/json-patch+json)
                         GET   /devices/ADDRESS/journal          (the newest entries kept)
                         GET   /devices/ADDRESS/journal/counts   (every entry counted)
                         POST  /devices/ADDRESS/reboot
  --keys DIR           folder of the SSH host keys and TLS certificates, one folder per
                       address, made on first use and kept (default ./pdusim-keys)
  --journal-entries J  journal entries each address keeps in memory, the newest ones
                       (default 4096, about 150 bytes each); the counts stay exact

Each address holds five descriptors while it serves (SSH, FTPS, SNMP, HTTP, HTTPS
listeners) and one more per open connection. The simulator raises its soft descriptor
limit to the hard one at start, so the hard limit bounds the addresses: about a fifth of
it, less the connections open at once (a hard limit of 1024: some 200 idle addresses).
Raise it to serve more: as root, `ulimit -Hn 65536` in the shell that starts the
simulator, or `prlimit --nofile=65536:65536 ostrel-pdusim ...`.

make-image writes a firmware image of the simulator's own format naming VERSION, exactly
SIZE_BYTES long; upload it as "Quorvex.FW" and "sys upd all" installs that version.

Environment:
  OSTREL_TIME_SCALE    test-rig setting: multiplies every reboot, settle and prompt delay
)";

struct Options
{
    std::optional<std::string> fleetFile;
    UniformFleet uniform;
    bool uniformGiven = false;
    std::string controlHost = "127.0.0.1";
    int controlPort = 8700;
    std::string keys = "pdusim-keys";
    std::size_t journalEntries = kJournalEntries;
};

// Ends the process with status 2, while failures at run time give 1. As it does not return, code
// after a failed check may rely on the value.
[[noreturn]] void usage(const std::string& message)
{
    std::cerr << "ostrel-pdusim: " << message << "\n(see ostrel-pdusim --help)\n";
    std::exit(2);
}

int number(const char* text, const char* option)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // end shows where the reading stopped: at the start for "abc", at the x for "12x". On overflow
    // strtol gives the largest long, which the upper limit refuses too, so the cast to int loses
    // nothing.
    if (end == text || *end != '\0' || value < 0 || value > 100000)
        usage(std::string("--") + option + " needs a whole number, not \"" + text + "\"");
    return static_cast<int>(value);
}

void parseControl(const std::string& text, Options& options)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        usage("--control needs HOST:PORT, not \"" + text + "\"");
    options.controlHost = text.substr(0, colon);
    options.controlPort = number(text.c_str() + colon + 1, "control");
    // number lets 0 and values up to 100000 through, so the narrower range of a TCP port is
    // checked here.
    if (options.controlPort < 1 || options.controlPort > 65535)
        usage("--control port out of range");
}

Options parseOptions(int argc, char** argv)
{
    static const option longOptions[] = {{"fleet", required_argument, nullptr, 'f'},
                                         {"count", required_argument, nullptr, 'n'},
                                         {"base", required_argument, nullptr, 'b'},
                                         {"user", required_argument, nullptr, 'u'},
                                         {"password", required_argument, nullptr, 'p'},
                                         {"firmware", required_argument, nullptr, 'w'},
                                         {"chain", required_argument, nullptr, 'c'},
                                         {"outlets", required_argument, nullptr, 'o'},
                                         {"control", required_argument, nullptr, 'C'},
                                         {"keys", required_argument, nullptr, 'k'},
                                         {"journal-entries", required_argument, nullptr, 'j'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    Options options;
    int c = 0;
    opterr = 0;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'f':
            options.fleetFile = optarg;
            break;
        case 'n':
            options.uniform.count = number(optarg, "count");
            options.uniformGiven = true;
            break;
        case 'b':
            options.uniform.base = optarg;
            break;
        case 'u':
            options.uniform.user = optarg;
            break;
        case 'p':
            options.uniform.password = optarg;
            break;
        case 'w':
            options.uniform.firmware = optarg;
            break;
        case 'c':
            options.uniform.chain = number(optarg, "chain");
            break;
        case 'o':
            options.uniform.outlets = number(optarg, "outlets");
            break;
        case 'C':
            parseControl(optarg, options);
            break;
        case 'k':
            options.keys = optarg;
            break;
        case 'j':
            options.journalEntries = static_cast<std::size_t>(number(optarg, "journal-entries"));
            if (options.journalEntries == 0)
                usage("--journal-entries needs at least 1");
            break;
        case 'h':
            std::cout << kHelp;
            std::exit(0);
        default:
            usage(std::string("unknown or incomplete option ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        usage(std::string("unexpected argument \"") + argv[optind] + "\"");
    if (options.fleetFile.has_value() == options.uniformGiven)
        usage("give either --fleet FILE.json or --count N");
    return options;
}

// The three operands follow the program name and the command word, hence an argc of 5. A malformed
// call leaves through usage with status 2, a failed write returns 1.
int makeImage(int argc, char** argv)
{
    if (argc != 5)
        usage("make-image needs VERSION SIZE_BYTES OUT");
    char* end = nullptr;
    const unsigned long long size = std::strtoull(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0')
        usage(std::string("SIZE_BYTES must be a whole number, not \"") + argv[3] + "\"");
    if (auto error = writeImage(argv[2], size, argv[4])) {
        std::cerr << "ostrel-pdusim: " << *error << "\n";
        return 1;
    }
    return 0;
}

// Every descriptor the process may have: 250 addresses hold over a thousand sockets.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the old limit stays and the start goes on.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Gives running connection handlers a moment to see their sockets shut down.
void drainConnections(Fleet& fleet)
{
    using namespace std::chrono_literals;
    // The connections are dropped first, then the count is polled every 10 ms for at most 3 s. The
    // steady clock keeps a change of the system time from stretching or cutting the wait.
    for (SimDevice* device : fleet.devices())
        device->dropConnections();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (Listener::activeConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

int serve(const Options& options)
{
    std::vector<Json> states =
        options.fleetFile ? loadFleetFile(*options.fleetFile) : uniformFleet(options.uniform);
    registerSshService();
    registerFtpsService();
    registerSnmpService();
    registerWebServices();
    Fleet fleet(std::move(states), options.keys, options.journalEntries);
    Listener listener(fleet.devices());
    listener.start();
    ControlServer control(fleet);
    control.start(options.controlHost, options.controlPort);
    std::cout << "ready" << std::endl;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    int signal = 0;
    sigwait(&stopSignals, &signal);

    control.stop();
    listener.stop();
    drainConnections(fleet);
    for (SimDevice* device : fleet.devices())
        cancelOutletTimers(*device); // no delayed outlet step may fire on a destroyed device
    if (Listener::activeConnections() > 0) {
        std::cout.flush();
        std::_Exit(0); // a handler stuck in a library call must not delay the stop
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "make-image")
        return makeImage(argc, argv);
    const Options options = parseOptions(argc, argv);
    if (auto error = ostrel::timing::initFromEnvironment())
        usage(*error);

    // Every thread inherits this mask, so only sigwait in serve sees the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed raises SIGPIPE, whose default action ends the
    // process. When it is ignored, the write just fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    try {
        return serve(options);
    } catch (const std::exception& e) {
        // One such error is that of listener.start, naming the address and port it could not bind.
        std::cerr << "ostrel-pdusim: " << e.what() << "\n";
        return 1;
    }
}
