// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "firmwareImage.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace ostrel::sim {

namespace {

// Writes and recognises images by their text header, and orders the dotted version numbers they
// carry. writeImage, through imageHeader, and imageVersion must agree on kMagic and the version
// line, so a change to the header has to be made on both sides. isReleaseNumber guards writing,
// reading and comparing alike.
const std::string kMagic = "OSTREL-PDUSIM-IMAGE 1\n";

std::vector<unsigned long> numbersOf(const std::string& text)
{
    std::vector<unsigned long> numbers;
    if (!isReleaseNumber(text))
        return numbers;
    std::stringstream in(text);
    std::string part;
    // The check above limits each part to six digits, so std::stoul can neither fail nor overflow
    // here.
    while (std::getline(in, part, '.'))
        numbers.push_back(std::stoul(part));
    return numbers;
}

} // namespace

std::string imageHeader(const std::string& version)
{
    return kMagic + "version=" + version + "\n\n";
}

bool isReleaseNumber(const std::string& text)
{
    // The whole text has to match: "3" passes, while "3." and "1234567" do not.
    static const std::regex pattern(R"([0-9]{1,6}(\.[0-9]{1,6}){0,5})");
    return std::regex_match(text, pattern);
}

std::optional<std::string> writeImage(const std::string& version, std::uintmax_t size,
                                      const std::filesystem::path& out)
{
    if (!isReleaseNumber(version))
        return "not a release number: \"" + version + "\"";
    const std::string header = imageHeader(version);
    if (size < header.size())
        return "an image needs at least " + std::to_string(header.size()) + " bytes";
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file)
        return "cannot write " + out.string();
    file << header;
    std::string filler(64 * 1024, '\0');
    for (std::size_t i = 0; i < filler.size(); ++i)
        filler[i] = static_cast<char>((i * 131 + 7) & 0xff);
    std::uintmax_t left = size - header.size();
    // With size 100000 and version "3.2.0" the header takes 37 bytes, so the loop writes 65536 and
    // then 34427 bytes.
    while (left > 0 && file) {
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, filler.size()));
        file.write(filler.data(), n);
        left -= static_cast<std::uintmax_t>(n);
    }
    file.close();
    // Closing flushes buffered data, so a write error may first show here.
    if (!file)
        return "cannot write " + out.string();
    return std::nullopt;
}

std::optional<std::string> imageVersion(const std::string& leadingBytes)
{
    const std::string head = leadingBytes.substr(0, kImageHeaderLimit);
    if (head.compare(0, kMagic.size(), kMagic) != 0)
        return std::nullopt;
    const std::string key = "version=";
    const std::size_t start = kMagic.size();
    if (head.compare(start, key.size(), key) != 0)
        return std::nullopt;
    // The key matched above holds no newline, so end lies at or past the key's end and the length
    // below cannot wrap.
    const std::size_t end = head.find('\n', start);
    if (end == std::string::npos)
        return std::nullopt;
    std::string version = head.substr(start + key.size(), end - start - key.size());
    if (!isReleaseNumber(version))
        return std::nullopt;
    return version;
}

int compareVersions(const std::string& a, const std::string& b)
{
    auto x = numbersOf(a);
    auto y = numbersOf(b);
    // Padding makes "3.2" equal to "3.2.0"; comparing numbers, not text, puts "2.3.27" above
    // "2.3.9".
    const std::size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

} // namespace ostrel::sim
