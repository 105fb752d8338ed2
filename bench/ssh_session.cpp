// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One SSH shell session of the tool, as a whole process: connect, log in, read up to the
// prompt, one command, close. Built and run by bench/ssh_session.sh.
//   ssh_session bulk|logical ADDRESS USER PASSWORD
// Exit status 0 when the command was answered. OSTREL_TIME_SCALE scales the pauses.

#include "ostrel/clients/sshClient.h"
#include "ostrel/common/timing.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ssh_session bulk|logical ADDRESS USER PASSWORD\n");
        return 2;
    }
    if (const auto error = ostrel::timing::initFromEnvironment()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    const std::string variant = argv[1];
    ostrel::mySshClient session(variant == "bulk" ? ostrel::Variant::Bulk
                                                  : ostrel::Variant::LogicalBuild,
                                argv[2], argv[3], argv[4]);
    if (session.initConnection() != 0 || session.clear_buffer(ostrel::SshPrompt::command()) != 0)
        return 1;
    const ostrel::SshReply reply = session.sendCmd("sys ver", ostrel::SshPrompt::command());
    const bool answered =
        reply.status == 0 && reply.value && reply.value->find("SUCCESS") != std::string::npos;
    return session.closeChan() == 0 && answered ? 0 : 1;
}
