// --config FILE, which both programs take: their options read from a file,
// one NAME = VALUE a line, NAME being the option without its "--":
//   listen = 0.0.0.0:39217
//   name = Upstairs room
//   quiet = true
// The value is the rest of the line; lines starting with # are comments. A
// value given on the command line wins over the file's.
#pragma once
#include <string>

#include <CLI/CLI.hpp>

namespace q7cli {

CLI::Option *AddConfigFile(CLI::App &app);

// A mistake in the file, in the shared wording: which file, and what is wrong.
std::string ConfigFileError(const CLI::App &app, const CLI::Error &error);

}  // namespace q7cli
