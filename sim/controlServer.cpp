// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "controlServer.h"

#include "faultTable.h"

#include "ostrel/common/timing.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace ostrel::sim {

namespace {

// Turns HTTP requests into calls on the devices of a fleet and sends the results back as JSON. A
// request for one device goes from its route through withDevice, which finds the device by the
// address in the path, to a handler that replies through answer or fail. The constructor registers
// the routes, so they are in place before start binds the port and hands the server to its thread.
// State holds the Fleet by reference, so the fleet must outlive the server.
const char* kJson = "application/json";

std::string availabilityText(Availability availability)
{
    switch (availability) {
    case Availability::Up:
        return "up";
    case Availability::Refusing:
        return "refusing";
    case Availability::Hanging:
        return "hanging";
    }
    return "unknown";
}

void answer(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(2) + "\n", kJson);
}

void fail(httplib::Response& res, int status, const std::string& message)
{
    answer(res, status, Json{{"error", message}});
}

} // namespace

void applyControlPatch(Json& state, const Json& patch, bool jsonPatch)
{
    Json kept = {{"address", state["address"]},
                 {"rebooting", state["rebooting"]},
                 {"settling", state["settling"]}};
    Json next = state;
    if (jsonPatch)
        next = next.patch(patch);
    else
        next.merge_patch(patch);
    if (!next.is_object())
        throw std::invalid_argument("the patched state is not an object");
    if (!jsonPatch)
        checkPatchFaults(patch); // a null under a misspelt name would take nothing out
    checkStateFaults(next);
    next.update(kept);
    state = std::move(next);
}

struct ControlServer::State
{
    Fleet& fleet;
    httplib::Server server;
    std::thread thread;
    // Set when listening returns, so that the wait in start also ends if the server never gets to
    // run.
    std::atomic<bool> ended{false};

    explicit State(Fleet& f) : fleet(f) {}

    // Runs fn(device) for the address in the path, or answers 404.
    template <class Fn> void withDevice(const httplib::Request& req, httplib::Response& res, Fn fn)
    {
        SimDevice* device = fleet.find(req.matches[1]);
        if (device == nullptr)
            return fail(res, 404, "no simulated device at " + std::string(req.matches[1]));
        fn(*device);
    }

    void patchState(const httplib::Request& req, httplib::Response& res, SimDevice& device)
    {
        const bool jsonPatch =
            req.get_header_value("Content-Type").find("json-patch") != std::string::npos;
        try {
            const Json patch = Json::parse(req.body);
            // The lambda returns by value, so the answer is built from a copy taken right after
            // the patch.
            Json after = device.withState([&](Json& state) {
                applyControlPatch(state, patch, jsonPatch);
                return state;
            });
            // Reached only once the patch is applied; malformed JSON or a failing patch throws
            // past it.
            device.record("control", {{"event", "patch"}, {"patch", patch}});
            answer(res, 200, after);
        } catch (const std::exception& e) {
            fail(res, 400, std::string("bad patch: ") + e.what());
        }
    }

    void routes()
    {
        const std::string device = R"(/devices/([0-9.]+))";
        server.Get("/devices", [this](const httplib::Request&, httplib::Response& res) {
            Json list = Json::array();
            for (SimDevice* d : fleet.devices())
                list.push_back({{"address", d->address()},
                                {"availability", availabilityText(d->availability())}});
            answer(res, 200, list);
        });
        server.Get(device + "/state", [this](const httplib::Request& req, httplib::Response& res) {
            withDevice(req, res, [&](SimDevice& d) { answer(res, 200, d.snapshot()); });
        });
        server.Patch(device + "/state",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         withDevice(req, res, [&](SimDevice& d) { patchState(req, res, d); });
                     });
        server.Get(device + "/journal",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       withDevice(req, res, [&](SimDevice& d) { answer(res, 200, d.journal()); });
                   });
        server.Get(device + "/journal/counts", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
            withDevice(req, res, [&](SimDevice& d) { answer(res, 200, d.journalCounts()); });
        });
        server.Post(
            device + "/reboot", [this](const httplib::Request& req, httplib::Response& res) {
                withDevice(req, res, [&](SimDevice& d) {
                    d.startReboot("control");
                    answer(res, 202, {{"availability", availabilityText(d.availability())}});
                });
            });
    }
};

ControlServer::ControlServer(Fleet& fleet) : m_state(std::make_unique<State>(fleet))
{
    m_state->routes();
}

ControlServer::~ControlServer()
{
    stop();
}

void ControlServer::start(const std::string& host, int port)
{
    // Binding on the caller's thread lets a failure reach the caller; an exception leaving the new
    // thread would end the program.
    if (!m_state->server.bind_to_port(host, port))
        throw std::runtime_error("cannot listen for control on " + host + ":" +
                                 std::to_string(port));
    m_state->thread = std::thread([this] {
        m_state->server.listen_after_bind();
        m_state->ended = true;
    });
    // A stop that comes before the server runs would be lost, so start returns only
    // once it serves.
    while (!m_state->server.is_running() && !m_state->ended)
        timing::sleepFor(std::chrono::milliseconds(1));
}

void ControlServer::stop()
{
    // Makes a stop before start, or the destructor's stop after an explicit one, do nothing.
    if (!m_state->thread.joinable())
        return;
    m_state->server.stop();
    // The thread uses m_state, so it must finish before that is destroyed.
    m_state->thread.join();
}

} // namespace ostrel::sim
