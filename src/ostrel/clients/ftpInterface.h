// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// FTP over explicit TLS to a PDU (TCP port 21): AUTH TLS before the login, PBSZ 0 and
// PROT P after it, passive data connections. The PDU's certificate is checked against
// the trust store. Each call opens its own connection and ends it before returning,
// reports every step as a progress line for the PDU and turns every failure into a
// status; no exception leaves them. Safe to call from several threads at once.
#pragma once

#include "ostrel/clients/channelSettings.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace ostrel {

// Uploads the local file `fileName` as `ftpDstFilename` (binary, STOR), into
// `directory` when it is not empty (made with MKD when CWD fails). The protocol dialogue
// is printed, the password masked. 0 when the file was stored, -1 on any failure; the
// failure line names the step that was under way. `timeout` limits connecting (unless
// `channels` bounds it further) and every later wait on the network.
[[nodiscard]] int ftpFile(const std::string& ipAddr, const std::string& username,
                          const std::string& password, const std::string& directory,
                          const std::string& fileName,
                          const std::string& ftpDstFilename = "Quorvex.FW",
                          std::chrono::seconds timeout = FTP_TIMEOUT,
                          const ChannelSettings& channels = {});

// The names in `directory` (the login directory when empty) as the PDU lists them (NLST),
// in its order: (0, names), or (-1, empty) on any failure.
[[nodiscard]] Result<std::vector<std::string>>
ftpQuery(const std::string& ipAddr, const std::string& username, const std::string& password,
         const std::string& directory, std::chrono::seconds timeout = FTP_TIMEOUT);

namespace ftp {

// A seam for the tests: called after each transfer, on the transferring thread, with the
// control connection's socket while it is still open (-1 when there is none). None is
// set by the program.
using SocketObserver = void (*)(int socket);
void setSocketObserver(SocketObserver observer);

// The dialogue line as printed: the argument of PASS replaced by asterisks.
[[nodiscard]] std::string maskedCommand(const std::string& line);

// A remote path as the path of an ftp:// URL: each segment percent-encoded, a leading
// "/" (an absolute path) as "%2F".
[[nodiscard]] std::string urlPath(const std::string& path);

} // namespace ftp

} // namespace ostrel
