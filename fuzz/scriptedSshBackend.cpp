// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "scriptedSshBackend.h"

#include "fuzzSupport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace ostrel::fuzz {

namespace {

// Plays the far end of an SSH session from fuzz input: two bytes and a list of records become one
// shared state, and each backend the factory makes holds that same state. Connecting returns a
// preset status, reads move one common position through the chunks, and writes spend one common
// allowance. The open flag is a backend's own, so closing one leaves the position where it was for
// the next. The chunks are views, so the input's bytes must outlive the script and its backends.
constexpr std::array<SshStatus, 8> kConnectEndings{
    SshStatus::Ok,      SshStatus::Ok,    SshStatus::Ok,         SshStatus::Ok,
    SshStatus::Timeout, SshStatus::Error, SshStatus::AuthDenied, SshStatus::PeerRefused};

constexpr std::array<SshBackend::ReadResult, 4> kChannelEndings{
    {{SshStatus::Timeout, 0}, {SshStatus::Ok, 0}, {SshStatus::Error, 0}, {SshStatus::Timeout, 0}}};

class ScriptedBackend final : public SshBackend
{
public:
    explicit ScriptedBackend(std::shared_ptr<SshScript::State> state) : m_state(std::move(state)) {}

    SshStatus connect(const SshConnectParams&) override
    {
        m_open = m_state->connect == SshStatus::Ok;
        return m_state->connect;
    }
    std::string serverBanner() override { return "SSH-2.0-scripted"; }
    SshStatus openShell(const std::string&, int, int) override { return SshStatus::Ok; }
    bool isActive() override { return m_open; }
    long pending() override
    {
        // Counts what is left of the current chunk: with 5 of 8 bytes read it says 3, even if more
        // chunks follow.
        SshScript::State& s = *m_state;
        return s.chunk < s.chunks.size() ? static_cast<long>(s.chunks[s.chunk].size() - s.offset)
                                         : 0;
    }
    ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds) override
    {
        SshScript::State& s = *m_state;
        while (s.chunk < s.chunks.size() && s.chunks[s.chunk].empty())
            ++s.chunk; // an empty record sends nothing
        if (s.chunk == s.chunks.size())
            return s.end;
        const std::string_view chunk = s.chunks[s.chunk];
        const std::size_t count = std::min(size, chunk.size() - s.offset);
        std::memcpy(buffer, chunk.data() + s.offset, count);
        s.offset += count;
        if (s.offset == chunk.size()) {
            ++s.chunk;
            s.offset = 0;
        }
        return {SshStatus::Ok, count};
    }
    bool write(const char*, std::size_t) override
    {
        // A count of 2 lets two writes through and refuses the third; -1 passes both tests and is
        // never lowered.
        if (m_state->writesLeft == 0)
            return false;
        if (m_state->writesLeft > 0)
            --m_state->writesLeft;
        return true;
    }
    bool close() override
    {
        m_open = false;
        return true;
    }
    std::string lastError() override { return "scripted failure"; }

private:
    std::shared_ptr<SshScript::State> m_state;
    bool m_open = false;
};

} // namespace

SshScript::SshScript(std::string_view input) : m_state(std::make_shared<State>())
{
    InputReader reader(input);
    const std::uint8_t endings = reader.byte();
    const std::uint8_t writes = reader.byte();
    // The low three bits choose the connect status and the next two the channel's end, which
    // leaves the top bit free for a target to use. A byte of 12 gives 12 % 8 = 4, Timeout, and 12
    // >> 3 = 1, the ending {Ok, 0}.
    m_state->connect = kConnectEndings[endings % kConnectEndings.size()];
    m_state->end = kChannelEndings[(endings >> 3) % kChannelEndings.size()];
    m_state->writesLeft = writes == 255 ? -1 : writes;
    m_state->chunks = records(reader.rest());
}

SshBackendFactory SshScript::factory() const
{
    return [state = m_state] { return std::make_unique<ScriptedBackend>(state); };
}

bool SshScript::sends(std::string_view text) const
{
    // The chunks are joined first so that a text split between two of them is still found.
    std::string all;
    for (const auto chunk : m_state->chunks)
        all += chunk;
    return all.find(text) != std::string::npos;
}

} // namespace ostrel::fuzz
