// Reading options from --config FILE through CLI11, worded as the command line's errors are.
#include "config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <vector>

namespace q7cli {
namespace {

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// NAME = VALUE, the value whole: CLI11's own reader would cut it at a '#'
// and split it at spaces and commas into several, of which the last would
// count (a server named "Upstairs room" would be "room"). A value may be
// put in double quotes; an option given more than once takes one line each.
class LineConfig : public CLI::Config {
public:
    std::string to_config(const CLI::App *, bool, bool, std::string) const override { return {}; }

    std::vector<CLI::ConfigItem> from_config(std::istream &input) const override {
        std::vector<CLI::ConfigItem> items;
        std::string line;
        for (size_t number = 1; std::getline(input, line); ++number) {
            line = Trim(line);
            if (line.empty() || line.front() == '#') continue;
            const size_t equals = line.find('=');
            CLI::ConfigItem item;
            item.name = Trim(line.substr(0, equals));
            if (item.name.empty())
                throw CLI::ConfigError("line " + std::to_string(number) + ": expected NAME = VALUE, found '" + line + "'");
            std::string value = equals == std::string::npos ? "true" : Trim(line.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // CLI11 takes one item a name: a name's later lines add to it, as
            // repeats do on the command line (the last counts, unless the
            // option collects them).
            auto same = std::find_if(items.begin(), items.end(), [&](const auto &i) { return i.name == item.name; });
            if (same != items.end()) {
                same->inputs.push_back(value);
                continue;
            }
            item.inputs = {value};
            items.push_back(std::move(item));
        }
        return items;
    }
};

}  // namespace

CLI::Option *AddConfigFile(CLI::App &app) {
    app.config_formatter(std::make_shared<LineConfig>());
    // A name the file sets that is no option is a mistake, not something to skip.
    app.allow_config_extras(CLI::config_extras_mode::error);
    return app
        .set_config("--config", "",
                    "read options from FILE, one NAME = VALUE a line, NAME\n"
                    "without its --, a flag set with true; lines starting\n"
                    "with # are comments. The command line overrides it.")
        ->option_text("FILE");
}

std::string ConfigFileError(const CLI::App &app, const CLI::Error &error) {
    std::string file;
    if (const CLI::Option *config = app.get_option_no_throw("--config"); config && !config->results().empty())
        file = config->results().back();
    if (dynamic_cast<const CLI::FileError *>(&error)) {
        errno = 0;
        std::ifstream probe(file);
        const std::string why = errno ? std::strerror(errno) : "it cannot be read";
        return "cannot read the --config file " + file + ": " + why;
    }
    std::string what = error.what();
    // CLI11's own words for a name that is no option.
    const std::string unknown = "INI was not able to parse ";
    if (what.rfind(unknown, 0) == 0)
        return "--config " + file + ": unknown option '" + what.substr(unknown.size()) + "'; see --help";
    return "--config " + file + ": " + what;
}

}  // namespace q7cli
