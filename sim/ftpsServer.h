// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDU's FTP server with explicit TLS: AUTH TLS before the login, PBSZ 0 and PROT P,
// passive data connections under TLS, binary uploads that land in the state's "files"
// (size, SHA-256, and for a firmware image the version its header names; the bytes
// themselves are not kept), listings. The login directory holds files and one folder,
// "conf", which MKD creates. Each session runs on its connection's thread.
#pragma once

#include "simDevice.h"

namespace ostrel::sim {

// Serves one control connection until QUIT or until it ends, then closes `fd`.
void serveFtpsConnection(SimDevice& device, int fd);

} // namespace ostrel::sim
