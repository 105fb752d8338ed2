// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// A PDU may come back from the installation or the reformat that the job caused with a new
// TLS certificate, and the job's own connections do not always meet it (the web API may be
// plain HTTP, and the next upload comes only after the change is no longer allowed). The
// job would then find a changed certificate and be refused. While the permission for that
// change is still open, a TLS handshake with each TLS service of the PDU, without a login, lets the
// trust store record the new certificate as the change the job allowed.
#pragma once

#include "ostrel/interface/ostrelInterface.h"

namespace ostrel::upgrade {

// At the end of the reconnects after a reboot the job caused, within their ChangeWindow:
// the FTPS handshake (AUTH TLS on 21)
// and, when the PDU serves HTTPS, the one on 443. Does nothing when the job allows no
// certificate change, or a connection of the job already took it. A failed handshake is
// logged for the PDU and noted as the journal's "certificate" step; it fails nothing.
void recordRenewedCertificate(const ostrelInterface& pdu);

} // namespace ostrel::upgrade
