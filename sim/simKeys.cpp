// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "simKeys.h"

#include <libssh/libssh.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace ostrel::sim {

namespace {

// Held from the freshness check to the journal entry, so two connections cannot both make the same
// file. The device lock is taken inside it, by record; code that runs with the device locked must
// therefore not ask for a key.
std::mutex g_keyLock;

long generationOf(SimDevice& device)
{
    return device.withState([](Json& state) {
        const Json& keys = state["keys"];
        return keys.is_object() ? keys.value("generation", 0L) : 0L;
    });
}

// -1 stands for a missing or unreadable number; it differs from the default generation 0, so the
// key is made anew.
long storedGeneration(const std::filesystem::path& file)
{
    std::ifstream in(file.string() + ".generation");
    long value = -1;
    if (!(in >> value))
        return -1;
    return value;
}

void makeEd25519Key(const std::filesystem::path& path)
{
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        throw std::runtime_error("cannot generate an Ed25519 key");
    std::filesystem::remove(path);
    const int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str());
    // Freed before the result is tested, so the failure path releases it too.
    ssh_key_free(key);
    if (rc != SSH_OK)
        throw std::runtime_error("cannot write " + path.string());
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
}

} // namespace

std::filesystem::path keyFile(SimDevice& device, const std::string& name, const KeyMaker& make)
{
    const long generation = generationOf(device);
    std::filesystem::path path = device.keyDirectory() / name;
    std::lock_guard lock(g_keyLock);
    if (std::filesystem::exists(path) && storedGeneration(path) == generation)
        return path;
    std::filesystem::create_directories(device.keyDirectory());
    make(path);
    // Written last: when make throws, the number of the new generation is not recorded and the
    // next call tries again.
    std::ofstream(path.string() + ".generation", std::ios::trunc) << generation << "\n";
    device.record("device", {{"event", "key made"}, {"file", name}, {"generation", generation}});
    return path;
}

std::filesystem::path sshHostKeyPath(SimDevice& device)
{
    return keyFile(device, "ssh_host_ed25519_key", makeEd25519Key);
}

} // namespace ostrel::sim
