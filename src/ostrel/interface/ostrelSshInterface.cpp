// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/interface/ostrelSshInterface.h"

#include <cerrno>
#include <stdexcept>

namespace ostrel {

struct ostrelSshInterface::Command
{};

ostrelSshInterface::ostrelSshInterface(Variant variant, std::string ip, std::string user,
                                       std::string pass, std::optional<bool> verboseFlag)
    : m_variant(variant), ipAddr(std::move(ip)), username(std::move(user)),
      password(std::move(pass)), verbose(verboseFlag.value_or(false))
{}

Result<bool> ostrelSshInterface::isHttpsMode()
{
    return {-1, false};
}
Result<bool> ostrelSshInterface::isRestfulEnabled()
{
    return {-1, false};
}
int ostrelSshInterface::enableRestfulApi()
{
    return -1;
}
int ostrelSshInterface::disableRestfulApi()
{
    return -1;
}
int ostrelSshInterface::rebootPDU()
{
    return -1;
}
int ostrelSshInterface::fixfilesys()
{
    return -1;
}
int ostrelSshInterface::setRegion(const std::string&)
{
    return -1;
}
Result<bool> ostrelSshInterface::isHttpsMode_direct()
{
    return {-1, false};
}
Result<bool> ostrelSshInterface::isRestfulEnabled_direct()
{
    return {-1, false};
}
int ostrelSshInterface::enableRestfulApi_direct()
{
    return -1;
}
int ostrelSshInterface::disableRestfulApi_direct()
{
    return -1;
}
int ostrelSshInterface::rebootPDU_direct()
{
    return -1;
}
int ostrelSshInterface::upgradePDU_direct()
{
    return -1;
}
int ostrelSshInterface::putconfPDU_direct()
{
    return -1;
}
int ostrelSshInterface::fixfilesys_direct()
{
    return -1;
}
Result<bool> ostrelSshInterface::runCommandInThread(const std::string&, int, int, int)
{
    return {ETIMEDOUT, false};
}
std::optional<OstrelResponse> ostrelSshInterface::parseOstrelData(const std::string&) const
{
    return std::nullopt;
}
std::span<const worker::Tool> ostrelSshWorkerTools()
{
    return {};
}

} // namespace ostrel
