// SPDX-License-Identifier: MIT
// The Linux program's command line: its own two options (--help, --version) and the options
// Qt takes for itself (-platform, -display, -style, ...), checked before any window or audio
// connection exists. Anything else is a usage error. (The Windows program reads no command
// line.)
#pragma once
#include <string>
#include <vector>

enum class CommandLineAction {
  kRun,          // no option of the program's own: start the meter (Qt takes its options)
  kShowHelp,     // --help or -h: print HelpText() on stdout, exit 0
  kShowVersion,  // --version: print VersionText() on stdout, exit 0
  kUsageError,   // print `error` and kTryHelpText on stderr, exit kExitUsage
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  std::string error;  // kUsageError: one line naming the argument ("swingarm: ..."), no newline
};

constexpr int kExitUsage = 2;  // exit code of a usage error, as GNU programs use it
extern const char kTryHelpText[];  // "Try 'swingarm --help'."

// args: the arguments after the program's name, in order. The first of --help, --version and a
// wrong argument decides; the values of Qt's options are skipped, not read as options.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// "swingarm <version>\n", the version of the build.
std::string VersionText();

// Usage, options, and settingsPath: the file the settings are kept in.
std::string HelpText(const std::string& settingsPath);
