// The command line as both programs read it. CLI11 takes the syntax: --name
// VALUE and --name=VALUE, flags, repeats (the last value wins unless an option
// collects them), -h/--help and --version. This adds one help layout and one
// wording for usage errors, so the two programs read alike:
//   PROGRAM: unknown option '--bogus'; see --help
//   PROGRAM: --listen needs a value; see --help
//   PROGRAM: --quiet takes no value
//   PROGRAM: unexpected argument 'stray'; options start with --, see --help
//   PROGRAM: --threads must be a number from 1 to 64, not '0'
// A usage error ends the program with kUsageExit.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/log_line.h"

// CLI11 is named here, not included: it costs seconds in every file that
// includes it, and most files that include this one only want the numbers and
// the log. A file that builds an app includes cli/config_file.h, which brings
// CLI11 whole.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace q7cli {

inline constexpr int kUsageExit = 2;

// An app with the shared layout: "Usage: PROGRAM [options]", the summary, the
// options in the order added (help and version last), then the footer. Option
// descriptions are written with their own line breaks, and continue in the
// description column.
std::unique_ptr<CLI::App> MakeApp(const std::string &program, const std::string &summary,
                                  const std::string &footer);

// --log-level LEVEL, into *level (left as it is when not given).
CLI::Option *AddLogLevel(CLI::App &app, std::string *text);
// The level named by --log-level's text, or an error in the shared wording.
std::optional<LogLevel> CheckLogLevel(const std::string &text, std::string *error);

struct Parsed {
    bool help = false;
    bool version = false;
    std::string error;  // one line, without the program's name; empty when good
};
// Parses the arguments after the program's name into the app's options.
Parsed Parse(CLI::App &app, std::vector<std::string> args);

// The app's --help text.
std::string HelpText(const CLI::App &app);

// A whole decimal number within [low, high], digits only.
std::optional<uint64_t> Number(const std::string &text, uint64_t low, uint64_t high);
// "NAME must be UNIT from LOW to HIGH, not 'TEXT'"; unit: "a number", "milliseconds", "bytes".
std::string RangeError(const std::string &name, const char *unit, uint64_t low, uint64_t high,
                       const std::string &text);

}  // namespace q7cli
