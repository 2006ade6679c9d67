// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swingarm_version.h"

namespace {

// Runs tables of argument lists through ParseCommandLine and compares the action and error line
// that come back with the expected ones. A row holds the arguments without a program name;
// ExpectCases turns both actions into words so that a mismatch reads as text, and prints the
// joined arguments to identify the row. The last test stands apart and checks the version text,
// the help text and the hint constant directly.
struct Case {
  std::vector<std::string> args;
  CommandLineAction action;
  std::string error;  // the whole line, for usage errors
};

const char* Describe(CommandLineAction action) {
  switch (action) {
    case CommandLineAction::kRun: return "run";
    case CommandLineAction::kShowHelp: return "help";
    case CommandLineAction::kShowVersion: return "version";
    case CommandLineAction::kUsageError: return "usage error";
  }
  // Reached only by a value outside the enumerators above, which then fails the comparison with
  // the expected word.
  return "?";
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  // The separator goes in only once text has content, so "-platform" and "offscreen" print as
  // [-platform offscreen]. A list holding one empty string prints as [], just like an empty list.
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return "[" + text + "]";
}

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const CommandLine parsed = ParseCommandLine(c.args);
    EXPECT_STREQ(Describe(parsed.action), Describe(c.action)) << Joined(c.args);
    EXPECT_EQ(parsed.error, c.error) << Joined(c.args);
  }
}

constexpr auto kRun = CommandLineAction::kRun;
constexpr auto kHelp = CommandLineAction::kShowHelp;
constexpr auto kVersion = CommandLineAction::kShowVersion;
constexpr auto kError = CommandLineAction::kUsageError;

// The first argument that settles the action ends the matter: --help before --bogus gives help
// with no error, and the reverse order gives the error. A Qt option with its value settles
// nothing, so a --version after it still counts.
TEST(ParseCommandLine, OwnOptionsAreRecognisedAndTheFirstDecides) {
  ExpectCases({
      {{}, kRun, ""},
      {{"--help"}, kHelp, ""},
      {{"-h"}, kHelp, ""},
      {{"--version"}, kVersion, ""},
      {{"--version", "--help"}, kVersion, ""},
      {{"--help", "--bogus"}, kHelp, ""},
      {{"--bogus", "--help"}, kError, "swingarm: unrecognized option '--bogus'"},
      {{"-platform", "offscreen", "--version"}, kVersion, ""},
  });
}

TEST(ParseCommandLine, QtOptionsPassWithTheirValues) {
  ExpectCases({
      {{"-platform", "offscreen"}, kRun, ""},
      {{"--platform", "offscreen"}, kRun, ""},  // Qt reads two dashes as one
      {{"-display", ":1", "-style", "Fusion", "-reverse"}, kRun, ""},
      {{"-style=Fusion", "-stylesheet=a.qss", "-widgetcount"}, kRun, ""},
      {{"-qwindowtitle", "Meter", "-qwindowgeometry", "304x192+10+10"}, kRun, ""},
      {{"-platformpluginpath", "/p", "-platformtheme", "gtk3", "-plugin", "evdevmouse"}, kRun, ""},
      {{"-name", "meter", "-visual", "0x21", "-nograb", "-dograb", "-session", "s1"}, kRun, ""},
      {{"-geometry", "+0+0", "-title", "T", "-icon", "i.png", "-testability"}, kRun, ""},
      {{"-qmljsdebugger=port:1234"}, kRun, ""},
      // A value is never read as an option, even when it looks like one.
      {{"-qwindowtitle", "--version"}, kRun, ""},
      {{"-title", "--bogus"}, kRun, ""},
  });
}

// The form with '=' is accepted per option: -style=Fusion passes in the test above, while
// -platform=offscreen is refused here. After "--" even --help is a plain argument, so it is
// reported as unexpected and shows no help.
TEST(ParseCommandLine, AnythingElseIsAUsageErrorNamingIt) {
  ExpectCases({
      {{"--bogus"}, kError, "swingarm: unrecognized option '--bogus'"},
      {{"-x"}, kError, "swingarm: unrecognized option '-x'"},
      {{"-help"}, kError, "swingarm: unrecognized option '-help'"},
      {{"--help=all"}, kError, "swingarm: unrecognized option '--help=all'"},
      {{"-platform=offscreen"}, kError, "swingarm: unrecognized option '-platform=offscreen'"},
      {{"-qmljsdebugger", "port:1"}, kError, "swingarm: unrecognized option '-qmljsdebugger'"},
      {{"-display", ":1", "--verbose"}, kError, "swingarm: unrecognized option '--verbose'"},
      {{"-platform"}, kError, "swingarm: option '-platform' requires an argument"},
      {{"-style"}, kError, "swingarm: option '-style' requires an argument"},
      {{"song.wav"}, kError, "swingarm: unexpected argument 'song.wav'"},
      {{"-"}, kError, "swingarm: unexpected argument '-'"},
      {{""}, kError, "swingarm: unexpected argument ''"},
      {{"--", "--help"}, kError, "swingarm: unexpected argument '--help'"},
  });
}

TEST(CommandLineTexts, VersionIsTheBuildsAndHelpNamesOptionsAndTheSettingsFile) {
  EXPECT_EQ(VersionText(), std::string("swingarm ") + SWINGARM_VERSION_TEXT + "\n");
  const std::string help = HelpText("/home/u/.config/Quillon/Swingarm3.conf");
  // With a start position of 0, rfind can match only at index 0, which makes this a prefix test.
  EXPECT_EQ(help.rfind("Usage: swingarm", 0), 0u) << help;
  for (const char* part : {"--help", "--version", "-platform", "-display",
                           "\nSettings file: /home/u/.config/Quillon/Swingarm3.conf\n"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(help.back(), '\n');
  EXPECT_STREQ(kTryHelpText, "Try 'swingarm --help'.");
}

}  // namespace
