// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The PDUs of a run as operators write them: single addresses and host names, blocks
// ("127.1.2.0/28": every address of the block, its first and last included, since the tool
// does not know the network's own mask) and ranges ("127.1.2.10-20" within the last part,
// "127.1.2.10-127.1.2.20" across parts), together less the exclusions. The set is kept as
// address spans, so that a /12 costs no more than one address until it is listed, and its
// arithmetic is exact: an address is in the set when some included form holds it and no
// excluded form does, whatever the order of the words. A form that is plainly a slip (a
// reversed range, a prefix length above 32, a block whose base is not its first address, a
// block or range of host names) is refused by name; addresses keep the rules of
// deviceAddress.h. Host names are never expanded nor resolved. Pure functions, safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The addresses from `first` to `last`, both included.
struct AddressSpan
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend bool operator==(const AddressSpan&, const AddressSpan&) = default;
};

// What one word stands for: a span of IPv4 addresses (a single address is a span of one),
// or a host name.
struct TargetForm
{
    std::optional<AddressSpan> span{};
    std::string hostName{}; // when there is no span
    bool expanded = false;  // a block or a range, not a single address or name
};

// The form of the word; unset with `problem` set to one line that names the word and says
// why it is refused, such as "\"127.1.2.20-10\" is not a range: its end 127.1.2.10 lies
// below its start 127.1.2.20".
[[nodiscard]] std::optional<TargetForm> parseTargetWord(std::string_view word,
                                                        std::string& problem);

struct TargetSet
{
    std::vector<AddressSpan> spans;     // ascending, disjoint, none adjacent to the next
    std::vector<std::string> hostNames; // in the order first given, each once (case aside)

    // How many addresses and names the set holds.
    [[nodiscard]] std::uint64_t size() const;
    // Whether any address or name of the form is in the set.
    [[nodiscard]] bool touches(const TargetForm& form) const;
    // The addresses in ascending order, then the host names.
    [[nodiscard]] std::vector<std::string> addresses() const;
};

// The forms of `included` less those of `excluded`.
[[nodiscard]] TargetSet targetSet(const std::vector<TargetForm>& included,
                                  const std::vector<TargetForm>& excluded);

} // namespace ostrel
