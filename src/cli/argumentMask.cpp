// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "cli/argumentMask.h"

#include <cstring>
#include <string>

namespace ostrel {
namespace {

// Overwrites secrets held in the process's own argument strings. Entries that don't fit argv are
// dropped first, so the later steps can index and subtract without checks. The masked words are
// built as copies before argv's memory changes. If the strings form one block and the new words
// fit in it, they are written back packed together and argv is repointed; otherwise only the
// secret characters are starred out.
bool valid(int argc, char** argv, const ArgumentSecret& secret)
{
    return secret.index >= 0 && secret.index < argc && argv[secret.index] != nullptr &&
           secret.offset <= std::strlen(argv[secret.index]);
}

// Whether argv's strings lie back to back, and the bytes they take together.
bool contiguous(int argc, char** argv, std::size_t& area)
{
    // The running total is also the offset where the next string must start: after "ab" (3 bytes
    // with its terminator) argv[1] has to be argv[0] + 3.
    area = 0;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr || (i > 0 && argv[i] != argv[0] + area))
            return false;
        area += std::strlen(argv[i]) + 1;
    }
    return argc > 0;
}

// The masked arguments; none of them holds a secret.
std::vector<std::string> maskedCopy(int argc, char** argv,
                                    const std::vector<ArgumentSecret>& secrets)
{
    std::vector<bool> secret(static_cast<std::size_t>(argc), false);
    std::vector<std::size_t> offset(static_cast<std::size_t>(argc), 0);
    for (const ArgumentSecret& s : secrets) {
        secret[static_cast<std::size_t>(s.index)] = true;
        offset[static_cast<std::size_t>(s.index)] = s.offset;
    }
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const auto n = static_cast<std::size_t>(i);
        words.push_back(secret[n] ? std::string(argv[i], offset[n]) + kMaskedSecret
                                  : std::string(argv[i]));
    }
    return words;
}

void maskEachInPlace(char** argv, const std::vector<ArgumentSecret>& secrets)
{
    for (const ArgumentSecret& s : secrets) {
        // The terminator stays, so the string keeps its length and argv its pointers. An offset
        // equal to the length writes nothing.
        char* value = argv[s.index] + s.offset;
        std::memset(value, '*', std::strlen(value));
    }
}

} // namespace

void maskArguments(int argc, char** argv, const std::vector<ArgumentSecret>& secrets)
{
    std::vector<ArgumentSecret> usable;
    for (const ArgumentSecret& s : secrets)
        if (valid(argc, argv, s))
            usable.push_back(s);
    if (usable.empty())
        return;
    std::size_t area = 0;
    const std::vector<std::string> words = maskedCopy(argc, argv, usable);
    std::size_t needed = 0;
    for (const std::string& word : words)
        needed += word.size() + 1;
    // A three-character secret makes its word five bytes longer, which fits only if other masked
    // words shrink by at least as much.
    if (!contiguous(argc, argv, area) || needed > area) {
        maskEachInPlace(argv, usable);
        return;
    }
    char* const start = argv[0];
    std::memset(start, 0, area); // the secrets go first, whatever happens next
    char* at = start;
    for (int i = 0; i < argc; ++i) {
        const std::string& word = words[static_cast<std::size_t>(i)];
        // Copies the terminator too; needed <= area keeps the last write inside the block.
        std::memcpy(at, word.c_str(), word.size() + 1);
        argv[i] = at;
        at += word.size() + 1;
    }
}

} // namespace ostrel
