// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "rav.h"

#include "cli/cliPrompt.h"
#include "cli/externalSshLib.h"
#include "cli/workerEntry.h"
#include "console_hide.h"
#include "full_upgrade_script.h"
#include "ostrel/clients/sshBackend.h"
#include "ostrel/common/appLog.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/resources.h"
#include "ostrel/common/text.h"
#include "ostrel/common/worker.h"
#include "ostrel/interface/ostrelSshInterface.h"
#include "window/windowStart.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <istream>

#include <fcntl.h>
#include <unistd.h>

#ifndef OSTREL_LICENCE_NOTICE
// The guard lets a build pass its own notice text as a define; this literal is the fallback.
#define OSTREL_LICENCE_NOTICE "Released under the MIT licence."
#endif
#ifndef OSTREL_COPYRIGHT_NOTICE
#define OSTREL_COPYRIGHT_NOTICE "Copyright (c) 2026 The Ostrel Upgrade Tool developers"
#endif

namespace ostrel {

namespace {

// Empty until setLoaderQuestionBox fills it, and askLoaderQuestion tests for that before calling
// it. No lock protects it, so it has to be set before chooseSshLibrary runs.
QuestionBox g_questionBox;

// Compares whole words and case: "--debug=1" or "--Debug" does not count as "--debug".
bool contains(const std::vector<std::string>& args, const std::string& word)
{
    return std::find(args.begin(), args.end(), word) != args.end();
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    // With argc 0, argv + 1 would lie past argv + argc, so that case and a lone program name both
    // give an empty list.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::string programName(int argc, char** argv)
{
    return argc > 0 ? std::filesystem::path(argv[0]).filename().string() : kShortName;
}

// The words start-up examines; only these may stand alone without selecting the
// command line.
const char* const kStartupOnlyWords[] = {"--debug", "--loadexternallib", "--allow-downgrade"};

// One row per word the window accepts. The pointer to member lets parseWindowOptions set the right
// bool without a branch per option.
struct WindowOptionWord
{
    const char* shortName; // may be empty
    const char* longName;
    const char* help;
    bool WindowOptions::*flag; // nullptr: accepted without effect
};

// Parser, usage line and help text all walk this table, so a new row reaches all three, and the
// row order is the order the user sees.
const WindowOptionWord kWindowOptions[] = {
    {"-h", "--help", "show this help message and exit", &WindowOptions::help},
    {"-d", "--demo", "enable demo mode", &WindowOptions::demo},
    {"", "--allow-downgrade", "Allow user to downgrade fwversion.", &WindowOptions::allowDowngrade},
    {"", "--debug", "start-up switch; no effect on the window", nullptr},
    {"", "--loadexternallib", "start-up switch; no effect on the window", nullptr},
};

const WindowOptionWord* findWindowOption(const std::string& word)
{
    // The test of the short name's first character matters for an empty argument: without it ""
    // would equal the empty short name of --allow-downgrade and switch downgrades on. The result
    // points into the static table, or is nullptr for an unknown word.
    for (const auto& option : kWindowOptions)
        if (word == option.longName || (*option.shortName && word == option.shortName))
            return &option;
    return nullptr;
}

const char* const kDemoText = "\n"
                              "DEMO MODE:\n"
                              "* Action->Generate adds a bunch of devices based on Start IP.\n"
                              "* Start Upgrade button purposely passes and fails every other "
                              "device.\n"
                              "\n";

std::string loaderWarning()
{
    return "Warning! The --loadexternallib argument was given: every SSH session of this run "
           "would use the SSH library in " +
           externalSshFolder().string() + " instead of the built-in SSH client.";
}

const char* const kLoaderQuestion = "Load the external SSH library?";

const char* const kLoaderDeclined = "The operator chose not to load the external SSH library.";

// The question box when the window provides one and it can be shown; else the console.
LoaderAnswer askLoaderQuestion(bool consoleOnly, const std::string& programPath, std::istream& in)
{
    if (!consoleOnly && g_questionBox) {
        std::string title = std::filesystem::path(programPath).filename().string() +
                            ": Warning! --loadexternallib argument";
        // The box returns no value when it could not be shown, and control then falls through to
        // the console prompt. A value of false is a real answer and means Cancel.
        if (auto ok = g_questionBox(title, loaderWarning() + "\n\n" + kLoaderQuestion))
            return *ok ? LoaderAnswer::Proceed : LoaderAnswer::Cancel;
    }
    return LOADERprompt(in);
}

// Returns 0 or kStatusExternalSshFailed. Only ExternalSshLoadError becomes a status; another
// exception passes to the caller. The setter runs after a successful load, so a failed one leaves
// the SSH library setting untouched.
int loadExternalSsh()
{
    utils::logInfo("Loading the external SSH library.");
    try {
        setExternalSshLibrary(&loadExternalSshLibrary(externalSshFolder()));
        return 0;
    } catch (const ExternalSshLoadError& e) {
        utils::logInfo(std::string("WARNING: The external SSH library could not be loaded: ") +
                       e.what());
        utils::logInfo(exceptionTrace(e) + " (" + e.detail() + ")");
        return kStatusExternalSshFailed;
    }
}

// Window mode: the window's own options, the demo text, the banner, then the window.
int runWindow(int argc, char** argv, const std::string& program,
              const std::vector<std::string>& args)
{
    WindowOptions options = parseWindowOptions(args);
    // Unknown words are checked before help, so "--demo --help --foo" ends with the error and not
    // the help text. The loop joins them with single spaces, so one message names them all.
    if (!options.unknown.empty()) {
        std::string words;
        for (const auto& word : options.unknown)
            words += (words.empty() ? "" : " ") + word;
        std::cerr << windowUsage(program) << program << ": error: unrecognized arguments: " << words
                  << std::endl;
        return kStatusUnknownWindowOption;
    }
    if (options.help) {
        std::cout << windowHelp(program) << std::flush;
        return 0;
    }
    if (options.demo)
        std::cout << kDemoText << std::flush;
    helloWorld();
    std::string reason;
    // chooseFrontEnd only knew whether a display was configured. A display that is named but
    // cannot be reached is caught here, with the reason printed, before the window is started.
    if (!window::windowSystemReachable(reason)) {
        std::cerr << program << ": the window cannot open: " << reason
                  << "; use --nogui or a command for the command line." << std::endl;
        return 1;
    }
    // The values are matched by position, and the last four are all strings, so a swapped pair
    // would still compile.
    window::WindowStart start{options.demo, options.allowDowngrade, getAPP_NAME(),
                              getAPP_VER(), copyrightNotice(),      licenceNotice()};
    return window::runMainWindow(argc, argv, start);
}

} // namespace

std::string getAPP_NAME()
{
    return "Ostrel Upgrade Tool";
}

// An unreadable file gives "UNKNOWN" and a line on stderr, so a missing version never stops the
// program. Line breaks are removed everywhere, not just at the end: "1.4\r\n" becomes "1.4".
std::string versionTextFrom(const std::filesystem::path& file)
{
    auto content = readWholeFile(file);
    if (!content) {
        std::fprintf(stderr, "Cannot read the version file %s: %s\n", file.string().c_str(),
                     "the file is missing or not readable");
        return "UNKNOWN";
    }
    std::string text = *content;
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

std::string getAPP_VER()
{
    // Read once, on the first call, and kept for the whole run; a version file changed later is
    // not noticed.
    static const std::string version = versionTextFrom(resourcePath("version.txt"));
    return version;
}

std::string getVerstring()
{
    return getAPP_NAME() + " v" + getAPP_VER();
}

std::string licenceNotice()
{
    return OSTREL_LICENCE_NOTICE;
}

std::string copyrightNotice()
{
    return OSTREL_COPYRIGHT_NOTICE;
}

void helloWorld()
{
    appLog()->info(getVerstring());
    std::cout << licenceNotice() << "\n" << copyrightNotice() << std::endl;
}

FrontEnd chooseFrontEnd(const std::vector<std::string>& args, bool windowSystemMissing)
{
    // Tested first, so --demo selects the window even beside --nogui or without a display.
    if (contains(args, "--demo"))
        return FrontEnd::Window;
    // Counts which start-up words occur, not how often. "--debug --allow-downgrade" gives 2 words
    // against 2, so the window opens; "--debug --debug" gives 2 against 1 and selects the command
    // line, as does "--help" alone with 1 against 0.
    auto startupWords = static_cast<size_t>(
        std::count_if(std::begin(kStartupOnlyWords), std::end(kStartupOnlyWords),
                      [&](const char* word) { return contains(args, word); }));
    bool argumentsPresent = args.size() > startupWords;
    if (argumentsPresent || contains(args, "--nogui") || windowSystemMissing)
        return FrontEnd::CommandLine;
    return FrontEnd::Window;
}

bool windowSystemMissing()
{
#if defined(_WIN32)
    return false;
#else
    // Only an unset variable counts as missing; one set to an empty text still counts as present
    // here.
    return std::getenv("DISPLAY") == nullptr;
#endif
}

// Asks again until one of the four exact answers comes; a lower-case "ok" repeats the question.
// End of input counts as Cancel, otherwise a run without a console would loop forever.
LoaderAnswer LOADERprompt(std::istream& in)
{
    utils::logInfo(loaderWarning());
    for (;;) {
        utils::myPrint(std::string(kLoaderQuestion) + " [O]K [C]ancel", true);
        std::string line;
        if (!std::getline(in, line)) {
            utils::logInfo("No answer before the end of input.");
            utils::logInfo(kLoaderDeclined);
            return LoaderAnswer::Cancel;
        }
        std::string answer = text::trimmed(line);
        if (answer == "O" || answer == "OK")
            return LoaderAnswer::Proceed;
        if (answer == "C" || answer == "Cancel") {
            utils::logInfo(kLoaderDeclined);
            return LoaderAnswer::Cancel;
        }
    }
}

void setLoaderQuestionBox(QuestionBox box)
{
    g_questionBox = std::move(box);
}

// 0 means go on, either with the built-in client or with the external library loaded. Any other
// status makes programEntry end the run, so a declined or failed load never falls back to the
// built-in client.
int chooseSshLibrary(const std::vector<std::string>& args, const std::string& programPath,
                     std::istream& in)
{
    if (!contains(args, "--loadexternallib"))
        return 0;
    bool consoleOnly = contains(args, "--nogui");
    LoaderAnswer answer = askLoaderQuestion(consoleOnly, programPath, in);
    if (answer == LoaderAnswer::Cancel) {
        if (!consoleOnly)
            utils::logInfo(kLoaderDeclined);
        return kStatusExternalSshDeclined;
    }
    return loadExternalSsh();
}

WindowOptions parseWindowOptions(const std::vector<std::string>& args)
{
    WindowOptions options;
    for (const auto& word : args) {
        // Parsing goes on after an unknown word so that the caller can report them all. A row with
        // a null flag is recognized but sets nothing.
        const WindowOptionWord* option = findWindowOption(word);
        if (!option)
            options.unknown.push_back(word);
        else if (option->flag)
            options.*(option->flag) = true;
    }
    return options;
}

std::string windowUsage(const std::string& programName)
{
    std::string usage = "usage: " + programName;
    // Shows the short form where a row has one: "[-h] [-d] [--allow-downgrade]" and so on.
    for (const auto& option : kWindowOptions)
        usage += std::string(" [") + (*option.shortName ? option.shortName : option.longName) + "]";
    return usage + "\n";
}

std::string windowHelp(const std::string& programName)
{
    std::string help = windowUsage(programName) + "\n" + getVerstring() + "\n\noptions:\n";
    for (const auto& option : kWindowOptions) {
        std::string names = *option.shortName
                                ? std::string(option.shortName) + ", " + option.longName
                                : std::string(option.longName);
        // Pads the names to a column of 21 but keeps at least two spaces before the help text.
        // "-h, --help" has 10 characters and is filled to 21; a name of 24 would get 26 and push
        // its own text to the right.
        names.resize(std::max<size_t>(names.size() + 2, 21), ' ');
        help += "  " + names + option.help + "\n";
    }
    return help;
}

// programEntry does not make this call, so its caller has to try it first.
bool runHiddenWorkerIfRequested(int argc, char** argv, int& exitStatus)
{
    // Before any start-up step: no console handling, no log, no banner, no window.
    return runWorkerIfRequested(argc, argv, exitStatus);
}

void pre_init(int argc, char** argv)
{
    // The console is set up before the log exists, so its notes are held here and written once
    // initLog has run.
    std::vector<std::string> notes = console_init(PRODUCT);
    initLog();
    for (const auto& note : notes)
        appLog()->info(note);
    // Returning from pre_init means the window was chosen; the command-line path below ends the
    // process. vp_start_gui relies on this and opens the window without asking again.
    if (chooseFrontEnd(argumentsOf(argc, argv), windowSystemMissing()) == FrontEnd::Window)
        return;
    // The command line gets its banner here. runWindow prints its own later, after the options are
    // checked, so window help and option errors appear without it.
    helloWorld();
    cli(argc, argv);
    // The command line ends the process itself; coming back here is a fault of its own.
    std::exit(kStatusCliReturned);
}

int vp_start_gui(int argc, char** argv)
{
    pre_init(argc, argv);
    return runWindow(argc, argv, programName(argc, argv), argumentsOf(argc, argv));
}

int programEntry(int argc, char** argv)
{
#if defined(_WIN32)
    std::fputs("Starting...\n", stdout);
    // Standard output may be buffered, so without the flush the line could appear only after the
    // slow start-up steps.
    std::fflush(stdout);
#endif
    std::string programPath = argc > 0 ? argv[0] : kShortName;
    useWorkerProgram();
    // Has to come before chooseSshLibrary, which would otherwise find no box and ask on the
    // console.
    setLoaderQuestionBox(window::askOkCancelBeforeTheWindow);
    // The SSH library is settled before either front end starts, so no session can open with the
    // wrong one. The unbuffered stream keeps the prompt from swallowing input beyond its answer
    // that a later reader needs.
    if (int status = chooseSshLibrary(argumentsOf(argc, argv), programPath,
                                      cmdline::unbufferedStandardInput()))
        return status;
    // The HTTP wire trace is switched on by the web client itself, for the whole run.
    return vp_start_gui(argc, argv);
}

} // namespace ostrel
