// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The trust files and the permission text a worker receives, run through the real store
// in a scratch working folder. Records: ostrel_known_hosts, ostrel_known_certs, the
// address, the key the address presents, the permission text; the first byte picks the
// kind. A key that is trusted is trusted again on the next connection, a key the file
// records for the address is trusted, and a permission reads back as it was exported.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "ostrel/clients/trustStore.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ostrel::fuzz {

namespace {

using namespace trust;

std::string field(const std::vector<std::string_view>& parts, std::size_t index)
{
    return index < parts.size() ? std::string(parts[index]) : std::string();
}

// An address as the store's lines can hold one: a single word.
bool oneWord(const std::string& text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(),
                                         [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string firstWord(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
}

// Whether the file's text has a line recording exactly this key for the address.
bool recorded(const std::string& file, const std::string& address, const std::string& key)
{
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string a;
        std::string k;
        if (!line.empty() && line[0] != '#' && words >> a >> k && a == address)
            return k == key; // the first line of an address is the one that counts
    }
    return false;
}

void checkPermission(const std::string& text)
{
    importPermission(text);
    const std::string address = firstWord(text);
    const std::string exported = exportPermission(address);
    if (exported.empty())
        return;
    importPermission(exported);
    require(exportPermission(address) == exported, "a permission does not read back");
}

} // namespace

int fuzzOneTrustFiles(const std::uint8_t* data, std::size_t size)
{
    const QuietRun quiet;
    const InScratchFolder folder;
    InputReader input(asText(data, size));
    const Kind kind = input.byte() % 2 == 0 ? Kind::SshHostKey : Kind::TlsCertificate;
    const std::vector<std::string_view> parts = records(input.rest());
    writeFile(KNOWN_HOSTS_FILE, field(parts, 0));
    writeFile(KNOWN_CERTS_FILE, field(parts, 1));
    const std::string address = field(parts, 2);
    const std::string key = sha256Fingerprint(field(parts, 3));
    const std::string permission = field(parts, 4);
    // Permissions end with the scopes of their addresses, so none outlives this input.
    const JobTrustScope scope(address);
    const JobTrustScope permissionScope(firstWord(permission));
    checkPermission(permission);
    const Verdict first = checkPeer(kind, address, key);
    require(first.trusted == first.error.empty(), "a verdict's error does not match it");
    if (!oneWord(address))
        return 0;
    const std::string& file = field(parts, kind == Kind::SshHostKey ? 0 : 1);
    require(!recorded(file, address, key) || first.trusted, "a recorded key was refused");
    if (first.trusted)
        require(checkPeer(kind, address, key).trusted, "a trusted key is refused next time");
    return 0;
}

} // namespace ostrel::fuzz
