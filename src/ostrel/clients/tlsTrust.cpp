// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/tlsTrust.h"

#include "ostrel/clients/trustStore.h"
#include "ostrel/common/consoleOutput.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ostrel::trust {

namespace {

// Replaces OpenSSL's chain verification: the depth-0 certificate is the only thing a PDU's
// self-signed certificate lets us judge, and it is judged by its public key alone.
int verifyPeerCertificate(X509_STORE_CTX* store, void* arg)
{
    auto* check = static_cast<TlsPeerCheck*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    unsigned char* der = nullptr;
    const int length = leaf != nullptr ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der) : 0;
    if (length <= 0) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    const std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    if (check->checkPublicKey(spki))
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// libcurl calls this for every TLS context it builds for the handle (the control and
// each data connection of an FTPS transfer), after its own settings.
CURLcode installOnContext(CURL*, void* sslContext, void* arg)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeerCertificate, arg);
    return CURLE_OK;
}

} // namespace

TlsPeerCheck::TlsPeerCheck(std::string address) : m_address(std::move(address)) {}

CURLcode TlsPeerCheck::install(CURL* handle)
{
    // libcurl's own checks would refuse every self-signed PDU certificate; the callback
    // above takes their place.
    if (CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L); rc != CURLE_OK)
        return rc;
    if (CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L); rc != CURLE_OK)
        return rc;
    if (CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installOnContext);
        rc != CURLE_OK)
        return rc;
    return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
}

bool TlsPeerCheck::checkPublicKey(const std::string& spkiDer)
{
    const std::string fingerprint = sha256Fingerprint(spkiDer);
    if (!m_trustedFingerprint.empty() && fingerprint == m_trustedFingerprint)
        return true;
    const Verdict verdict = checkPeer(Kind::TlsCertificate, m_address, fingerprint);
    if (!verdict.trusted) {
        // The line the SSH client prints for a refused host key; once per handle, as the
        // callers retry and each retry meets the same key.
        if (verdict.error != m_refusal)
            utils::myPrint(m_address + ": " + verdict.error);
        m_refusal = verdict.error;
        return false;
    }
    m_trustedFingerprint = fingerprint;
    return true;
}

} // namespace ostrel::trust
