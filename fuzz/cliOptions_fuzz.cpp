// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The command line, one word per input line: the parser's word places stay inside the
// words, the --pass value it reports is the option's value, the options' description
// never shows a password, and masking the passwords in argument strings laid out as the
// kernel lays them out leaves every other argument as it was.

#include "fuzzSupport.h"
#include "fuzzTargets.h"

#include "cli/argumentMask.h"
#include "cli/cliCommands.h"
#include "cli/cliOptions.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace ostrel::fuzz {

namespace {

using namespace cmdline;

void checkPlaces(const std::vector<std::string>& args, const ParseResult& parsed)
{
    for (const WordSpan& span : parsed.passwords)
        require(span.word < args.size() && span.offset <= args[span.word].size(),
                "a password place lies outside the words");
    for (const std::size_t index : parsed.batchWordIndexes)
        require(index < args.size(), "a batch word index lies outside the words");
    if (!parsed.options)
        return;
    const CliOptions& options = *parsed.options;
    require(options.batchCommand.size() == parsed.batchWordIndexes.size(),
            "batch words and their places differ in number");
    for (std::size_t i = 0; i < options.batchCommand.size(); ++i)
        require(args[parsed.batchWordIndexes[i]] == options.batchCommand[i],
                "a batch word is not the word at its place");
    if (options.pass) {
        require(!parsed.passwords.empty(), "a password was taken without its place");
        const WordSpan& last = parsed.passwords.back();
        require(args[last.word].substr(last.offset) == *options.pass,
                "the password is not the text at its place");
    }
}

// The password leaves no trace in the description: two passwords describe alike.
void checkDescription(CliOptions options, bool debugWord)
{
    options.pass = "first-password";
    const std::string first = describeOptions(options, debugWord, "");
    options.pass = "another, longer password";
    require(describeOptions(options, debugWord, "") == first, "the description shows the password");
}

// Where the program hides the passwords: the --pass values and the batch command's
// password word, as argv places (argv[0] is the program).
std::vector<ArgumentSecret> secretsOf(const std::vector<std::string>& args,
                                      const ParseResult& parsed)
{
    std::vector<ArgumentSecret> secrets;
    for (const WordSpan& span : parsed.passwords)
        secrets.push_back({static_cast<int>(span.word) + 1, span.offset});
    std::vector<std::string> batchWords;
    for (const std::size_t index : parsed.batchWordIndexes)
        batchWords.push_back(args[index]);
    if (const auto password = commandTable().passwordWordOf(batchWords))
        secrets.push_back({static_cast<int>(parsed.batchWordIndexes[*password]) + 1, 0});
    return secrets;
}

void checkMasking(const std::vector<std::string>& args, const ParseResult& parsed)
{
    std::vector<std::string> words{"ostrel-upgrade-tool"};
    words.insert(words.end(), args.begin(), args.end());
    std::string area; // the strings back to back, as the kernel passes them
    for (const auto& word : words)
        area += word + '\0';
    std::vector<char> bytes(area.begin(), area.end());
    std::vector<char*> argv;
    for (std::size_t at = 0; at < bytes.size(); at += std::strlen(&bytes[at]) + 1)
        argv.push_back(&bytes[at]);
    const std::vector<ArgumentSecret> secrets = secretsOf(args, parsed);
    std::map<int, std::size_t> secretAt;
    for (const auto& s : secrets)
        secretAt[s.index] = s.offset;
    maskArguments(static_cast<int>(argv.size()), argv.data(), secrets);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string now(argv[i]);
        const auto found = secretAt.find(static_cast<int>(i));
        if (found == secretAt.end()) {
            require(now == words[i], "masking changed an argument without a password");
            continue;
        }
        const std::string kept = words[i].substr(0, found->second);
        const std::string masked = now.substr(std::min(now.size(), kept.size()));
        require(now.rfind(kept, 0) == 0, "masking changed the text before a password");
        require(masked == kMaskedSecret || (masked.size() == words[i].size() - kept.size() &&
                                            masked.find_first_not_of('*') == std::string::npos),
                "a password is not masked");
    }
}

} // namespace

int fuzzOneCliOptions(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = asText(data, size);
    if (text.find('\0') != std::string_view::npos)
        return 0; // argument strings end at their first zero byte
    std::vector<std::string> args;
    if (!text.empty())
        for (const auto word : records(text, '\n'))
            args.emplace_back(word);
    const bool debugWord = std::find(args.begin(), args.end(), "--debug") != args.end();
    const ParseResult parsed = parseCommandLine(args, debugWord);
    checkPlaces(args, parsed);
    if (parsed.options)
        checkDescription(*parsed.options, debugWord);
    checkMasking(args, parsed);
    return 0;
}

} // namespace ostrel::fuzz
