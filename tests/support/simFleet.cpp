// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/simFleet.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace ostrel::test {

namespace {

std::vector<std::string> commandLine(const SimFleetOptions& o, const std::filesystem::path& dir)
{
#ifdef OSTREL_SIM_PATH
    const std::string builtSimulator = OSTREL_SIM_PATH;
#else
    const std::string builtSimulator;
#endif
    // An explicit simulator path wins over the built one. When OSTREL_SIM_PATH is not defined, the
    // options have to name the program, since the fallback is empty.
    std::vector<std::string> argv = {o.simulator.empty() ? builtSimulator : o.simulator};
    // A given fleet replaces count, base, user and the other uniform settings, which are then not
    // passed at all. The stream closes at the end of its statement, so the file is complete before
    // the simulator starts.
    if (o.fleet) {
        const auto file = dir / "fleet.json";
        std::ofstream(file) << o.fleet->dump(2);
        argv.insert(argv.end(), {"--fleet", file.string()});
    } else {
        argv.insert(argv.end(),
                    {"--count", std::to_string(o.count), "--base", o.base, "--user", o.user,
                     "--password", o.password, "--firmware", o.firmware, "--chain",
                     std::to_string(o.chain), "--outlets", std::to_string(o.outlets)});
    }
    argv.insert(argv.end(), {"--control", o.controlHost + ":" + std::to_string(o.controlPort),
                             "--keys", (dir / "keys").string()});
    // Extra arguments come last, after the control address and key folder that both kinds of fleet
    // get.
    argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
    return argv;
}

} // namespace

SimFleet::SimFleet(SimFleetOptions options) : m_options(std::move(options))
{
    ProcessOptions process;
    process.workDir = m_dir.path();
    process.env = m_options.env;
    // Set after env is copied, so the timeScale option wins over an OSTREL_TIME_SCALE entry in
    // env.
    process.env["OSTREL_TIME_SCALE"] = m_options.timeScale;
    m_process = std::make_unique<BackgroundProcess>(commandLine(m_options, m_dir.path()), process);
    // When this throws, the destructor of SimFleet does not run, but the members already built are
    // destroyed: the simulator is stopped and its folder removed. The message holds standard
    // output alone, as BackgroundProcess keeps no standard error.
    if (!m_process->waitForLine("ready", m_options.readyLimit))
        throw SimFleetError("the simulator did not become ready; it printed: " +
                            m_process->output());
}

// Members are destroyed in reverse order of declaration, so m_process stops the simulator before
// m_dir removes the folder it works in. Keep that order in the class.
SimFleet::~SimFleet() = default;

std::string SimFleet::address(int n) const
{
    in_addr base{};
    inet_pton(AF_INET, m_options.base.c_str(), &base);
    in_addr next{};
    next.s_addr = htonl(ntohl(base.s_addr) + static_cast<unsigned>(n));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &next, text, sizeof text);
    return text;
}

SimJson SimFleet::request(const std::string& method, const std::string& path,
                          const std::string& body, const std::string& contentType)
{
    // Each request uses its own client, so no connection is carried from one call to the next. The
    // limits are in seconds: 5 to connect, 10 to read.
    httplib::Client client(m_options.controlHost, m_options.controlPort);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    // Any method other than GET and PATCH goes out as POST; a GET ignores body and contentType.
    httplib::Result result = method == "GET"     ? client.Get(path)
                             : method == "PATCH" ? client.Patch(path, body, contentType)
                                                 : client.Post(path, body, contentType);
    // Two kinds of failure end in SimFleetError: no reply at all (refused, timed out), and below,
    // a reply with a status of 300 or more, whose body goes into the message.
    if (!result)
        throw SimFleetError(method + " " + path + ": " + httplib::to_string(result.error()));
    if (result->status >= 300)
        throw SimFleetError(method + " " + path + ": status " + std::to_string(result->status) +
                            ": " + result->body);
    // A reply that passes must hold JSON, even where the caller drops the value as reboot does;
    // parse throws the library's own exception otherwise.
    return SimJson::parse(result->body);
}

SimJson SimFleet::state(const std::string& address)
{
    return request("GET", "/devices/" + address + "/state", "", "");
}

SimJson SimFleet::patch(const std::string& address, const SimJson& mergePatch)
{
    return request("PATCH", "/devices/" + address + "/state", mergePatch.dump(),
                   "application/merge-patch+json");
}

SimJson SimFleet::journal(const std::string& address)
{
    return request("GET", "/devices/" + address + "/journal", "", "");
}

SimJson SimFleet::journalCounts(const std::string& address)
{
    return request("GET", "/devices/" + address + "/journal/counts", "", "");
}

SimJson SimFleet::journal(const std::string& address, const std::string& channel)
{
    SimJson picked = SimJson::array();
    // The whole journal is fetched and filtered here, which keeps the order of the entries. An
    // entry without a channel counts as "" and so matches no named channel.
    for (const auto& entry : journal(address))
        if (entry.value("channel", "") == channel)
            picked.push_back(entry);
    return picked;
}

void SimFleet::reboot(const std::string& address)
{
    // Returns once the control interface has answered; a test that needs a later state of the
    // device polls for it with waitForState.
    request("POST", "/devices/" + address + "/reboot", "{}", "application/json");
}

SimJson SimFleet::devices()
{
    return request("GET", "/devices", "", "");
}

bool SimFleet::waitForState(const std::string& address,
                            const std::function<bool(const SimJson&)>& pred,
                            std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The state is checked before the clock, so pred runs at least once even with a limit of
        // zero. A SimFleetError from the request is not caught and ends the wait.
        if (pred(state(address)))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool SimFleet::waitForEvent(const std::string& address, const std::string& event,
                            std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const SimJson& entry : journal(address))
            if (entry.value("event", "") == event)
                return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string writeReleaseImage(const std::filesystem::path& workDir, const std::string& version)
{
    const std::filesystem::path folder = workDir / "pduReleases" / version;
    std::error_code error;
    // A folder that already exists is not an error, so the same version can be written again.
    std::filesystem::create_directories(folder, error);
    if (error)
        return "cannot make " + folder.string() + ": " + error.message();
    const ProcessResult made = runProcess(
        {OSTREL_SIM_PATH, "make-image", version, "4096", (folder / "QUORVEX.FW").string()});
    // Both output streams go into the message, so the reason shows whichever one the simulator
    // used. A run stopped at the default limit of runProcess has a nonzero status and lands here
    // too.
    return made.status == 0 ? "" : "make-image " + version + " failed: " + made.out + made.err;
}

std::vector<std::string> stateChangingRequests(SimFleet& sim, const std::string& address)
{
    const std::set<std::string> reads = {"sys ver", "net https", "net redfish"};
    const std::set<std::string> pages = {"xhrlogin.jsp", "xhrlogout.jsp"};
    std::vector<std::string> found;
    for (const SimJson& entry : sim.journal(address)) {
        const std::string channel = entry.value("channel", "");
        const std::string event = entry.value("event", "");
        const bool read = reads.contains(entry.value("command", ""));
        if (channel == "ssh" && (event == "command" || event == "error answer") && read)
            continue;
        // "webtrace" traces every request, reads included.
        if ((channel == "ssh" && event == "login") || channel == "access" || channel == "control" ||
            channel == "webtrace" || (channel == "device" && event == "key made"))
            continue;
        if (channel == "web" && pages.contains(entry.value("page", "")))
            continue;
        found.push_back(entry.dump());
    }
    return found;
}

std::vector<std::filesystem::path> runJournals(const std::filesystem::path& workDir)
{
    std::vector<std::filesystem::path> journals;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(workDir / "ostrel-runs", ec))
        if (entry.path().extension() == ".jsonl")
            journals.push_back(entry.path());
    std::sort(journals.begin(), journals.end());
    return journals;
}

std::vector<SimJson> runJournalLines(const std::filesystem::path& workDir, const std::string& event)
{
    std::vector<SimJson> found;
    for (const std::filesystem::path& journal : runJournals(workDir)) {
        std::istringstream lines(readFile(journal));
        for (std::string line; std::getline(lines, line);) {
            const SimJson parsed = SimJson::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.value("event", "") == event)
                found.push_back(parsed);
        }
    }
    return found;
}

} // namespace ostrel::test
