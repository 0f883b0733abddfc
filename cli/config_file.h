// --config FILE, which both programs take: their options read from a file,
// one NAME = VALUE a line, NAME being the option without its "--":
//   listen = 0.0.0.0:39217
//   name = Upstairs room
//   quiet = true
// The value is the rest of the line; lines starting with # are comments. A
// value given on the command line wins over the file's. The file is a regular
// file of at most 256 KiB, each line at most 4096 bytes (cli/text_file.h).
#pragma once
#include <string>

#include <CLI/CLI.hpp>

namespace q7cli {

CLI::Option *AddConfigFile(CLI::App &app);

// A mistake in the file, in the shared wording: which file, and what is wrong.
// It quotes the file as it is: a program shows it through ValueError, or
// escaped as ValueError does.
std::string ConfigFileError(const CLI::App &app, const CLI::Error &error);

// A program's error about a value, as the user reads it. The error starts
// with the option's name ("--threads must be ..."); when that option's value
// came from the --config file, the file and its line go first:
//   --config server.conf: line 3: --threads must be a number from 1 to 64, not '0'
// Whatever the input quoted in it holds is shown escaped (PrintableText).
std::string ValueError(const CLI::App &app, const std::string &error);

}  // namespace q7cli
