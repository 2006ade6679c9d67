// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstddef>

#include "swingarm_version.h"

// Reduces the program's arguments to one decision: run the meter, show the help or version, or
// report a usage error. ParseCommandLine walks the list once and returns at the first argument
// that decides; FindQtOption looks up other options in a fixed table, and the value kind found
// there tells the parser whether to step over the next argument. Nothing is printed here and no
// state is kept between calls: the texts go back to the caller.
const char kTryHelpText[] = "Try 'swingarm --help'.";

namespace {

// The kind settles two questions: whether "=" may follow the name, and whether the parser must
// skip the next argument.
enum class QtValue {
  kNone,          // a switch: -reverse
  kNext,          // the value is the next argument: -platform offscreen
  kNextOrEquals,  // either that or -style=fusion
  kEquals,        // only -qmljsdebugger=port:1234
};

struct QtOption {
  const char* name;  // without its dash; Qt takes "--name" as "-name"
  QtValue value;
};

// The options QGuiApplication, QApplication and the xcb platform plugin read (Qt 6).
constexpr QtOption kQtOptions[] = {
    {"platform", QtValue::kNext},        {"platformpluginpath", QtValue::kNext},
    {"platformtheme", QtValue::kNext},   {"plugin", QtValue::kNext},
    {"qwindowgeometry", QtValue::kNext}, {"geometry", QtValue::kNext},
    {"qwindowicon", QtValue::kNext},     {"icon", QtValue::kNext},
    {"qwindowtitle", QtValue::kNext},    {"title", QtValue::kNext},
    {"session", QtValue::kNext},         {"reverse", QtValue::kNone},
    {"testability", QtValue::kNone},     {"style", QtValue::kNextOrEquals},
    {"stylesheet", QtValue::kNextOrEquals}, {"widgetcount", QtValue::kNone},
    {"qmljsdebugger", QtValue::kEquals}, {"display", QtValue::kNext},
    {"name", QtValue::kNext},            {"visual", QtValue::kNext},
    {"dograb", QtValue::kNone},          {"nograb", QtValue::kNone},
};

// The Qt option `arg` names, with whether its value is inside it ("-style=fusion"); nullptr
// when it names none.
const QtOption* FindQtOption(const std::string& arg, bool* valueInside) {
  // The caller has checked that `arg` starts with a dash and has at least two characters, so
  // removing one or two is within range.
  const std::size_t dashes = arg.compare(0, 2, "--") == 0 ? 2 : 1;
  const std::size_t equals = arg.find('=');
  // For "--style=fusion", dashes is 2 and equals is 7, so five characters remain: "style".
  const std::string name = arg.substr(dashes, equals == std::string::npos ? std::string::npos
                                                                          : equals - dashes);
  for (const QtOption& option : kQtOptions) {
    if (name != option.name) continue;
    *valueInside = equals != std::string::npos;
    const bool equalsAllowed =
        option.value == QtValue::kNextOrEquals || option.value == QtValue::kEquals;
    if (*valueInside && !equalsAllowed) return nullptr;   // -platform=x is not Qt's
    // "-qmljsdebugger" without "=" counts as no match, so the parser reports it as unrecognized.
    if (!*valueInside && option.value == QtValue::kEquals) return nullptr;
    return &option;
  }
  return nullptr;
}

CommandLine UsageError(const std::string& line) {
  return {CommandLineAction::kUsageError, "swingarm: " + line};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and end here, as does
    // everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      return UsageError("unexpected argument '" + arg + "'");
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return {CommandLineAction::kShowHelp, {}};
    if (arg == "--version") return {CommandLineAction::kShowVersion, {}};
    bool valueInside = false;
    const QtOption* option = FindQtOption(arg, &valueInside);
    if (option == nullptr) return UsageError("unrecognized option '" + arg + "'");
    // "-style fusion" needs the next argument and "-style=fusion" does not.
    const bool needsNext = option->value == QtValue::kNext ||
                           (option->value == QtValue::kNextOrEquals && !valueInside);
    if (!needsNext) continue;
    // Checked before the index moves on, so an option at the end of the list gives an error.
    if (i + 1 == args.size()) return UsageError("option '" + arg + "' requires an argument");
    // In "-title --help" the second word is a title and shows no help.
    ++i;  // the value, whatever it looks like
  }
  // The defaults of CommandLine mean kRun with an empty error.
  return {};
}

std::string VersionText() { return std::string("swingarm ") + SWINGARM_VERSION_TEXT + "\n"; }

std::string HelpText(const std::string& settingsPath) {
  return "Usage: swingarm [OPTION]...\n"
         "A VU meter: its needle follows the level of a capture device (a microphone, a line\n"
         "input, or what the computer plays). Right-click the meter, or press the Menu key or\n"
         "Shift+F10, to choose the device, the calibration and Always on Top.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "Qt's own options work as well, for instance -platform NAME, -display DISPLAY and\n"
         "-style STYLE.\n"
         "\n"
         "Settings file: " +
         settingsPath +
         "\n"
         "Set SWINGARM_DEBUG=1 for a line on stderr about every event of the audio stream.\n"
         "More in swingarm(1).\n";
}
