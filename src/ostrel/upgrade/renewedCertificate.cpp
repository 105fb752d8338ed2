// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/upgrade/renewedCertificate.h"

#include "ostrel/clients/ftpsGreeting.h"
#include "ostrel/clients/jsonTransport.h"
#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/jobRecord.h"

namespace ostrel::upgrade {

namespace {

// `error` is empty when the handshake completed and the trust store took the key.
void noteHandshake(const std::string& ipAddr, const std::string& service, const std::string& error)
{
    if (error.empty()) {
        utils::logDebug(ipAddr, "The TLS certificate of the " + service + " service is recorded");
        record::step("certificate", {{"service", service}, {"completed", true}});
        return;
    }
    utils::logUpdate(ipAddr, "Could not read the TLS certificate of the " + service +
                                 " service after the reboot: " + error +
                                 ". If the PDU came back with a new certificate, the next "
                                 "job will refuse it.");
    record::step("certificate", {{"service", service}, {"completed", false}, {"error", error}});
}

} // namespace

void recordRenewedCertificate(const ostrelInterface& pdu)
{
    const std::string& ipAddr = pdu.ipAddr;
    if (!trust::changeAllowed(trust::Kind::TlsCertificate, ipAddr))
        return;
    const FtpsGreeting ftps = readFtpsGreeting(ipAddr, JSON_TIMEOUT);
    noteHandshake(ipAddr, "FTPS", ftps.tlsCompleted ? "" : ftps.error);
    if (pdu.json.isHttpsMode())
        noteHandshake(ipAddr, "HTTPS", httpsHandshake(ipAddr, JSON_TIMEOUT));
}

} // namespace ostrel::upgrade
