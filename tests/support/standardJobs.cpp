// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "support/standardJobs.h"

namespace ostrel::test {

SimJson simPdu(const std::string& address, const std::string& firmware, const std::string& password,
               const SimJson& extra)
{
    SimJson entry = {{"address", address},
                     {"user", "admin"},
                     {"password", password},
                     {"chain", SimJson::array({{{"firmware", firmware}}})}};
    entry.merge_patch(extra);
    return entry;
}

std::string standardWorkbook(const std::string& address)
{
    return "Cabinet Number,,,," + address +
           "\n"
           "CABINET TYPE,,,,\n"
           "System Management,System Information,System Name,string32,rack-a\n"
           "Power Strip,Rating,Region,string,EMEA\n"
           "Power Strip,PDU 1 Outlet 3,Name,string,web-01\n";
}

JobEffect upgradedTo(const std::string& release)
{
    JobEffect e;
    e.firmware = release;
    return e;
}

JobEffect namedAndOff()
{
    JobEffect e;
    e.pduNames = {"rack-a"};
    e.outletNames = {{"1.3", "web server"}};
    e.allOutlets = "off";
    return e;
}

JobEffect workbookApplied()
{
    JobEffect e;
    e.outletNames = {{"1.3", "web-01"}};
    e.settings = {{"dualInput", "emea"}, {"system", {{"systemName", "rack-a"}}}};
    return e;
}

} // namespace ostrel::test
