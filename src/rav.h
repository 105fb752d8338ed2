// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// Start-up and the application's identity: console handling, the optional
// operator-supplied SSH library, the application log, the start banner and the choice
// between the window and the command line. Start-up runs once, on the main thread,
// before any other thread exists; the identity functions may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Exit statuses of start-up itself.
inline constexpr int kStatusExternalSshFailed = 65;
inline constexpr int kStatusCliReturned = 66;
inline constexpr int kStatusExternalSshDeclined = 67;
inline constexpr int kStatusUnknownWindowOption = 2;

inline constexpr const char* kShortName = "rav";
// Prefixes the notes sent to the debugger output channel.
inline constexpr const char* PRODUCT = "RAV";

// ---- Identity ----

[[nodiscard]] std::string getAPP_NAME();
// The content of files/version.txt without CR and LF, read on first use and kept;
// "UNKNOWN" when the file cannot be read.
[[nodiscard]] std::string getAPP_VER();
// "<name> v<version>"
[[nodiscard]] std::string getVerstring();
// The two notices of the banner and the About window; their wording is set by the build.
[[nodiscard]] std::string licenceNotice();
[[nodiscard]] std::string copyrightNotice();

// The version text held in the file: its content with every CR and LF removed, or
// "UNKNOWN" (with the failure printed to standard error) when it cannot be read.
[[nodiscard]] std::string versionTextFrom(const std::filesystem::path& file);

// The start banner: the version string at INFO in the application log, then the
// licence notice and the copyright notice on standard output.
void helloWorld();

// ---- Mode decision ----

enum class FrontEnd { Window, CommandLine };

// The front end for the command-line words after the program name.
[[nodiscard]] FrontEnd chooseFrontEnd(const std::vector<std::string>& args,
                                      bool windowSystemMissing);
// True off Windows when DISPLAY is not set.
[[nodiscard]] bool windowSystemMissing();

// ---- SSH library choice ----

enum class LoaderAnswer { Proceed, Cancel };

// The console form of the confirmation: asks until the answer is O/OK or C/Cancel.
// The end of input counts as Cancel. Texts go through utils::logInfo.
[[nodiscard]] LoaderAnswer LOADERprompt(std::istream& in);

// A modal OK/Cancel question: true for OK, false for any other answer, nothing when the
// question cannot be shown (no display). The window sets one; without it the console
// form asks.
using QuestionBox =
    std::function<std::optional<bool>(const std::string& title, const std::string& text)>;
void setLoaderQuestionBox(QuestionBox box);

// Step A of start-up: 0 to go on, kStatusExternalSshDeclined or kStatusExternalSshFailed
// to end the process with.
[[nodiscard]] int chooseSshLibrary(const std::vector<std::string>& args,
                                   const std::string& programPath, std::istream& in);

// ---- The window's own option reading ----

struct WindowOptions
{
    bool demo = false;
    bool allowDowngrade = false;
    bool help = false;
    std::vector<std::string> unknown; // words the window does not know, in order
};

[[nodiscard]] WindowOptions parseWindowOptions(const std::vector<std::string>& args);
// The usage line and the full help, with the version string as the description.
[[nodiscard]] std::string windowUsage(const std::string& programName);
[[nodiscard]] std::string windowHelp(const std::string& programName);

// ---- Start-up steps ----

// Hands a hidden worker start (ostrel/common/worker.h) to the worker entry. Returns
// true, with the worker's exit status, when this process was started as a worker; such a
// process runs none of the start-up steps.
[[nodiscard]] bool runHiddenWorkerIfRequested(int argc, char** argv, int& exitStatus);

// Console attach, log set-up and mode decision. Returns only when the window is to run;
// in command-line mode it prints the banner and hands over to the command line.
void pre_init(int argc, char** argv);

// The whole start-up after the SSH library choice. Returns the exit status.
[[nodiscard]] int vp_start_gui(int argc, char** argv);

// The program entry after the time scale and the worker hand-off.
[[nodiscard]] int programEntry(int argc, char** argv);

} // namespace ostrel
