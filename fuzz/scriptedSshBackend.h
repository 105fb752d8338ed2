// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// An SSH backend that plays a PDU's side from a fuzz input, under the real session. The
// first byte says how connecting ends and how the channel ends once the script is used
// up; the second how many writes succeed (255: all). The rest are the chunks the PDU
// sends, one per record; a chunk longer than a read's buffer takes several reads. Every
// session made from one script shares it, as the sessions of one operation follow each
// other on one PDU.
#pragma once

#include "ostrel/clients/sshBackend.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ostrel::fuzz {

class SshScript
{
public:
    explicit SshScript(std::string_view input);

    // A factory for the sessions; each backend reads on from where the last one stopped.
    [[nodiscard]] SshBackendFactory factory() const;
    // Whether the PDU's side sends the text at some point.
    [[nodiscard]] bool sends(std::string_view text) const;

    struct State
    {
        SshStatus connect = SshStatus::Ok;
        SshBackend::ReadResult end{SshStatus::Timeout, 0};
        int writesLeft = -1; // -1: no limit
        std::vector<std::string_view> chunks;
        std::size_t chunk = 0;
        std::size_t offset = 0;
    };

private:
    std::shared_ptr<State> m_state;
};

} // namespace ostrel::fuzz
