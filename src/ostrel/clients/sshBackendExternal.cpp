// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The SSH backend that runs through an operator-supplied library's function table, and
// the choice between it and the built-in one.

#include "ostrel/clients/sshBackend.h"
#include "ostrel/clients/sshBackendDebugLog.h"

#include <atomic>

namespace ostrel {
namespace {

// Holds the address of the operator's table, not a copy, and does not own it. Null selects the
// built-in backend. It is atomic because sessions on several threads may read it while making
// their backends.
std::atomic<const OstrelExternalSsh*> g_external{nullptr};

// Any code without a case of its own becomes Error, so an unexpected value from the library can
// never pass as success.
SshStatus fromExternal(long status)
{
    switch (status) {
    case OSTREL_SSH_OK:
        return SshStatus::Ok;
    case OSTREL_SSH_AUTH_DENIED:
        return SshStatus::AuthDenied;
    case OSTREL_SSH_TIMEOUT:
        return SshStatus::Timeout;
    case OSTREL_SSH_PEER_REFUSED:
        return SshStatus::PeerRefused;
    default:
        return SshStatus::Error;
    }
}

// Owns one library session from create to destroy. While m_session is null, operations report
// failure or empty text without entering the table, except close, which then has nothing to do and
// succeeds.
class ExternalBackend final : public SshBackend
{
public:
    // Keeps a reference, so the table must outlive the backend.
    explicit ExternalBackend(const OstrelExternalSsh& api) : m_api(api) {}
    ~ExternalBackend() override { release(); }

    SshStatus connect(const SshConnectParams& params) override;
    std::string serverBanner() override { return text(m_api.serverIdentification); }
    SshStatus openShell(const std::string& term, int columns, int rows) override
    {
        return m_session ? fromExternal(m_api.openShell(m_session, term.c_str(), columns, rows))
                         : SshStatus::Error;
    }
    bool isActive() override { return m_session && m_api.isActive(m_session) == 1; }
    long pending() override { return m_session ? m_api.pending(m_session) : -1; }
    ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
    bool write(const char* data, std::size_t size) override
    {
        // A short count is a failure just like a negative one; the caller gets no partial progress
        // to resume from.
        return m_session && m_api.write(m_session, data, size) == static_cast<long>(size);
    }
    bool close() override;
    std::string lastError() override
    {
        // A saved text wins over the library's own, because it was kept for cases the library
        // cannot answer: no session left, or a refusal decided on this side.
        return m_lostError.empty() && m_session ? text(m_api.lastError) : m_lostError;
    }

private:
    std::string text(const char* (*fn)(OstrelSshSession*))
    {
        // Covers both a missing session and a null text from the library, and copies the result so
        // that it survives the session.
        const char* t = m_session ? fn(m_session) : nullptr;
        return t ? t : "";
    }
    void release()
    {
        if (m_session != nullptr)
            m_api.destroy(m_session);
        m_session = nullptr;
    }

    const OstrelExternalSsh& m_api;
    OstrelSshSession* m_session = nullptr;
    std::string m_lostError;
};

// The library calls back with the host key before it sends the password; the reason
// for a refusal stays here, since the table carries only a status back.
struct HostKeyContext
{
    const HostKeyCheck* check;
    std::string refusal;
};

// Bridges the table's plain function pointer to the C++ check. The result is inverted: an empty
// refusal gives 0 to go on, any text gives 1. The blob is binary, so its size is passed along
// instead of relying on a terminator.
int checkHostKeyTrampoline(void* context, const unsigned char* keyBlob, size_t keySize)
{
    auto* c = static_cast<HostKeyContext*>(context);
    c->refusal = (*c->check)(std::string(reinterpret_cast<const char*>(keyBlob), keySize));
    return c->refusal.empty() ? 0 : 1;
}

SshStatus ExternalBackend::connect(const SshConnectParams& params)
{
    release();
    m_lostError.clear();
    m_session = m_api.create();
    if (m_session == nullptr) {
        const char* why = m_api.lastError(nullptr);
        m_lostError = why ? why : "the SSH library could not create a session";
        return SshStatus::Error;
    }
    HostKeyContext context{&params.checkHostKey, {}};
    // The library opens the log itself: the tool's rule for the name is checked first.
    const bool logWritable =
        !params.debugLogPath.empty() && !sshDebugLogRefusal(params.debugLogPath);
    const OstrelSshConnectParams p{params.host.c_str(),
                                   static_cast<uint16_t>(params.port),
                                   params.user.c_str(),
                                   params.password.c_str(),
                                   static_cast<long>(params.connectTimeout.count()),
                                   static_cast<long>(params.bannerTimeout.count()),
                                   static_cast<long>(params.authTimeout.count()),
                                   static_cast<long>(params.keepAlive.count()),
                                   logWritable ? params.debugLogPath.c_str() : nullptr,
                                   params.checkHostKey ? checkHostKeyTrampoline : nullptr,
                                   &context};
    const SshStatus status = fromExternal(m_api.connect(m_session, &p));
    if (status == SshStatus::PeerRefused)
        m_lostError = context.refusal;
    return status;
}

SshBackend::ReadResult ExternalBackend::read(char* buffer, std::size_t size,
                                             std::chrono::milliseconds timeout)
{
    if (m_session == nullptr)
        return {SshStatus::Error, 0};
    const long n = m_api.read(m_session, buffer, size, static_cast<long>(timeout.count()));
    // Zero stays Ok and means the end of the channel; only negative results are status codes.
    if (n >= 0)
        return {SshStatus::Ok, static_cast<std::size_t>(n)};
    return {fromExternal(n), 0};
}

bool ExternalBackend::close()
{
    const bool ok = m_session == nullptr || m_api.close(m_session) == OSTREL_SSH_OK;
    // The text must be copied before release destroys the session it belongs to.
    if (!ok)
        m_lostError = text(m_api.lastError);
    release();
    return ok;
}

} // namespace

std::unique_ptr<SshBackend> makeExternalSshBackend(const OstrelExternalSsh& api)
{
    return std::make_unique<ExternalBackend>(api);
}

// Affects only backends made afterwards; existing ones keep the table they were built with.
void setExternalSshLibrary(const OstrelExternalSsh* api)
{
    g_external.store(api);
}

const OstrelExternalSsh* externalSshLibraryInUse()
{
    return g_external.load();
}

std::unique_ptr<SshBackend> makeSshBackend()
{
    // One load serves both the test and the use, so the two cannot see different values.
    if (const OstrelExternalSsh* api = g_external.load())
        return makeExternalSshBackend(*api);
    return makeLibsshBackend();
}

} // namespace ostrel
