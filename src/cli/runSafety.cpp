// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/runSafety.h"

#include "cli/addressWords.h"
#include "cli/cliCommands.h"
#include "ostrel/bulk/runLimits.h"
#include "ostrel/common/deviceTable.h"
#include "ostrel/common/text.h"
#include "ostrel/preflight/preflightRun.h"

#include <optional>

namespace ostrel::cmdline {

namespace {

// A whole number of PDUs from 1 up; unset after saying why not.
std::optional<std::size_t> countOf(const char* option, const std::optional<std::string>& value)
{
    if (!value)
        return 0;
    // Nine digits at most, as the count has always been read.
    const std::optional<long long> count =
        value->size() <= 9 ? text::wholeNumber(*value, 1, 999'999'999) : std::nullopt;
    if (!count) {
        say(std::string("Error: ") + option + " takes a number of PDUs from 1 up, not '" + *value +
            "'");
        return std::nullopt;
    }
    return static_cast<std::size_t>(*count);
}

// The one operation the options give; unset unless exactly one is given.
std::optional<preflight::Request> requestOf(const CliOptions& o, bool allowDowngrade)
{
    using Operation = preflight::Request::Operation;
    // Collects one request for each operation option given; a size of 0 or 2 and more means there
    // is no single operation, and the result is unset.
    std::vector<preflight::Request> asked;
    if (o.fwversion)
        asked.push_back({.operation = Operation::Upgrade,
                         .version = *o.fwversion,
                         .allowDowngrade = allowDowngrade});
    if (o.conffile)
        asked.push_back({.operation = Operation::PutConf, .file = *o.conffile});
    if (o.nameconfig)
        asked.push_back({.operation = Operation::NameCfg,
                         .file = o.nameconfig->first,
                         .outletState = o.nameconfig->second});
    if (o.lbtconfig)
        asked.push_back({.operation = Operation::LbtConf, .file = *o.lbtconfig});
    if (asked.size() != 1)
        return std::nullopt;
    return asked.front();
}

} // namespace

bool takeRunLimits(const CliOptions& options, bulk::RunLimits& limits)
{
    const auto canary = countOf("--canary", options.canary);
    const auto maxFail = canary ? countOf("--max-fail", options.maxFail) : std::nullopt;
    if (!canary || !maxFail)
        return false;
    limits = {.canary = *canary, .maxFail = *maxFail};
    return true;
}

bool preflightUsable(const CliOptions& options)
{
    if (!options.batchCommand.empty()) {
        say("Error: --preflight works with the dashed options only, not with a BATCH_COMMAND");
        return false;
    }
    if (options.resume) {
        say("Error: --preflight does not take --resume; give the addresses with --addr");
        return false;
    }
    // Only the presence of a request counts here, so the downgrade flag passed makes no
    // difference; runPreflight builds the request anew with the real one.
    if (!requestOf(options, false)) {
        say("Error: --preflight needs exactly one of --fwversion, --conffile, --nameconfig, "
            "--lbtconfig");
        return false;
    }
    return true;
}

int runPreflight(const CliOptions& options, bool allowDowngrade, const bulk::RunSettings& settings)
{
    utils::DeviceList devices;
    std::string source = "--addr";
    if (options.addr && !options.addr->empty()) {
        devices = *options.addr;
    } else {
        source = utils::deviceTableName();
        auto [loaded, list] = utils::loadDeviceTable();
        if (loaded != 0) {
            say("Load Table Failed");
            return 1;
        }
        devices = std::move(list);
    }
    if (devices.empty()) {
        say("Error: no IP addresses were specified");
        return 1;
    }
    if (!addressesUsable(devices, source))
        return 1;
    return preflight::runPreflight({.devices = devices,
                                    .user = *options.user,
                                    .password = *options.pass,
                                    .request = *requestOf(options, allowDowngrade),
                                    .workers = settings.workers > 0
                                                   ? static_cast<std::size_t>(settings.workers)
                                                   : preflight::kPreflightWorkers});
}

} // namespace ostrel::cmdline
