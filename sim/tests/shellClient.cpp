// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "shellClient.h"

namespace ostrel::test {

// Holds one SSH session with one shell channel and turns its byte stream into text that tests can
// wait for. open() must succeed before the rest is of use; after that readSome() appends whatever
// arrives to m_text, and readUntil() cuts finished pieces off its front. An open() that fails
// half-way leaves its handles to the destructor, which frees the channel before the session it
// belongs to.
ShellClient::~ShellClient()
{
    if (m_channel != nullptr)
        ssh_channel_free(m_channel);
    if (m_session != nullptr) {
        ssh_disconnect(m_session);
        ssh_free(m_session);
    }
}

int ShellClient::open(const std::string& address, const std::string& user,
                      const std::string& password)
{
    m_session = ssh_new();
    // libssh takes this option as a pointer to a long, in seconds.
    long timeout = 5;
    ssh_options_set(m_session, SSH_OPTIONS_HOST, address.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    // With both files at /dev/null, host keys recorded on the test machine play no part and none
    // are added.
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(m_session) != SSH_OK)
        return -1;
    const int auth = ssh_userauth_password(m_session, nullptr, password.c_str());
    if (auth == SSH_AUTH_DENIED)
        return -2;
    if (auth != SSH_AUTH_SUCCESS)
        return -1;
    m_channel = ssh_channel_new(m_session);
    // The order is fixed by the protocol: the channel must be open before a terminal is asked for,
    // and the terminal must exist before the shell starts on it.
    if (m_channel == nullptr || ssh_channel_open_session(m_channel) != SSH_OK ||
        ssh_channel_request_pty(m_channel) != SSH_OK ||
        ssh_channel_request_shell(m_channel) != SSH_OK)
        return -1;
    return 0;
}

bool ShellClient::readSome(int waitMs)
{
    char buffer[4096];
    const int n = ssh_channel_read_timeout(m_channel, buffer, sizeof buffer, 0, waitMs);
    if (n == SSH_ERROR)
        return false;
    // Zero bytes can mean a quiet server or a finished one; only the channel's own state tells
    // them apart.
    if (n == 0)
        return !ssh_channel_is_eof(m_channel) && ssh_channel_is_open(m_channel);
    m_text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ShellClient::readUntil(const std::string& needle,
                                                  std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The kept text is searched before any read, so a needle that arrived with an earlier
        // answer is found at once. Searching the whole text again after each read also finds a
        // needle split over two reads.
        const auto at = m_text.find(needle);
        if (at != std::string::npos) {
            std::string found = m_text.substr(0, at + needle.size());
            m_text.erase(0, at + needle.size());
            return found;
        }
        // Short reads of 50 ms keep the deadline in view. On failure m_text stays as it is, so
        // pending() can show what came instead.
        if (m_channel == nullptr || std::chrono::steady_clock::now() >= deadline || !readSome(50))
            return std::nullopt;
    }
}

bool ShellClient::send(const std::string& line)
{
    return sendRaw(line + "\r");
}

bool ShellClient::sendRaw(const std::string& bytes)
{
    // A partial write counts as failure, as does libssh's negative error value.
    return m_channel != nullptr &&
           ssh_channel_write(m_channel, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
               static_cast<int>(bytes.size());
}

bool ShellClient::waitForClose(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Output that arrives while waiting is not lost; readSome() adds it to m_text.
    while (std::chrono::steady_clock::now() < deadline)
        if (!readSome(50))
            return true;
    return false;
}

std::string ShellClient::hostKeyFingerprint() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
        return "";
    unsigned char* hash = nullptr;
    size_t length = 0;
    std::string hex;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        // The text and the hash are both allocated by libssh and each has its own release
        // function; the key is freed below whether or not hashing worked.
        char* text = ssh_get_hexa(hash, length);
        hex = text;
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return hex;
}

} // namespace ostrel::test
