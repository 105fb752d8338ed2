// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Trust on first use for the TLS peers of libcurl transfers (FTPS, the web API over
// HTTPS). PDUs carry self-signed certificates for their IP address, so neither the chain
// nor the name can be verified; instead the public key of the certificate a PDU presents
// is checked against the trust store during the handshake, and a refused key ends the
// handshake before any request (a login among them) is sent.
//
// One TlsPeerCheck serves the transfers of one CURL handle on one thread; it must outlive
// every transfer made with the handle.
#pragma once

#include <curl/curl.h>

#include <string>

namespace ostrel::trust {

class TlsPeerCheck
{
public:
    // `address` is the PDU's address as the trust store records it.
    explicit TlsPeerCheck(std::string address);
    TlsPeerCheck(const TlsPeerCheck&) = delete;
    TlsPeerCheck& operator=(const TlsPeerCheck&) = delete;

    // Makes every TLS handshake of the handle check the server's certificate against the
    // trust store (and turns libcurl's chain and host name checks off, which would refuse
    // every PDU). Returns the libcurl error when the TLS backend cannot take the check;
    // the handle must then not be used, as its peer would go unchecked.
    [[nodiscard]] CURLcode install(CURL* handle);

    // The trust store's one-line error when the peer was refused; empty otherwise.
    [[nodiscard]] const std::string& refusal() const { return m_refusal; }

    // Called from the handshake: true when the DER-encoded SubjectPublicKeyInfo is
    // trusted for the address (recorded on first use).
    bool checkPublicKey(const std::string& spkiDer);

private:
    std::string m_address;
    std::string m_refusal;
    std::string m_trustedFingerprint; // already checked during this handle's life
};

} // namespace ostrel::trust
