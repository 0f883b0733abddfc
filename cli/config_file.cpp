// Reading options from --config FILE through CLI11, worded as the command line's errors are.
#include "config_file.h"

#include <algorithm>
#include <istream>
#include <map>
#include <memory>
#include <vector>

#include "protocol/text_rule.h"
#include "text_file.h"

namespace q7cli {
namespace {

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string LineText(size_t number) { return "line " + std::to_string(number); }

// The next line of input, without its end, within the caps; false at the end.
bool ReadLine(std::istream &input, size_t number, size_t *total, std::string *line) {
    line->clear();
    for (int c; (c = input.get()) != std::char_traits<char>::eof();) {
        if (++*total > kMaxTextFileBytes) throw CLI::ConfigError(FileTooLarge());
        if (c == '\n') return true;
        if (line->size() == kMaxTextLineBytes) throw CLI::ConfigError(LineText(number) + " " + LineTooLong());
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

// NAME = VALUE, the value whole: CLI11's own reader would cut it at a '#'
// and split it at spaces and commas into several, of which the last would
// count (a server named "Upstairs room" would be "room"). A value may be
// put in double quotes; an option given more than once takes one line each.
class LineConfig : public CLI::Config {
public:
    explicit LineConfig(const CLI::App *app) : app_(app) {}

    std::string to_config(const CLI::App *, bool, bool, std::string) const override { return {}; }

    std::vector<CLI::ConfigItem> from_config(std::istream &input) const override {
        std::vector<CLI::ConfigItem> items;
        origins_.clear();
        std::string line;
        size_t total = 0;
        for (size_t number = 1; ReadLine(input, number, &total, &line); ++number) {
            line = Trim(line);
            if (line.empty() || line.front() == '#') continue;
            const size_t equals = line.find('=');
            CLI::ConfigItem item;
            item.name = Trim(line.substr(0, equals));
            if (item.name.empty())
                throw CLI::ConfigError(LineText(number) + ": expected NAME = VALUE, found '" + line + "'");
            std::string value = equals == std::string::npos ? "true" : Trim(line.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // CLI11 reads the file after the command line, and takes a file's
            // value only for an option the command line left out.
            const CLI::Option *option = app_->get_option_no_throw("--" + item.name);
            if (option && option->count() == 0) origins_[option->get_name()] = number;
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

    // The line that gave the option its value, or 0 when the file did not.
    size_t Origin(const std::string &option) const {
        auto found = origins_.find(option);
        return found == origins_.end() ? 0 : found->second;
    }

private:
    const CLI::App *app_;
    mutable std::map<std::string, size_t> origins_;  // the last line of each option the file gave
};

std::string ConfigFileName(const CLI::App &app) {
    const CLI::Option *config = app.get_option_no_throw("--config");
    return config && !config->results().empty() ? config->results().back() : std::string();
}

// Checked before CLI11 opens the file, which would wait for ever on a FIFO
// and read /dev/zero until memory runs out.
std::string CheckConfigFile(std::string &path) {
    TextFile file = ReadTextFile(path);
    if (!file.read) throw CLI::FileError("cannot read the --config file " + path + ": " + file.error);
    return {};
}

}  // namespace

CLI::Option *AddConfigFile(CLI::App &app) {
    app.config_formatter(std::make_shared<LineConfig>(&app));
    // A name the file sets that is no option is a mistake, not something to skip.
    app.allow_config_extras(CLI::config_extras_mode::error);
    return app
        .set_config("--config", "",
                    "read options from FILE, one NAME = VALUE a line, NAME\n"
                    "without its --, a flag set with true; lines starting\n"
                    "with # are comments. The command line overrides it.\n"
                    "FILE is a regular file of at most 256 KiB, with\n"
                    "lines of at most 4096 bytes.")
        ->option_text("FILE")
        ->check(CLI::Validator(CheckConfigFile, "FILE"));
}

std::string ConfigFileError(const CLI::App &app, const CLI::Error &error) {
    const std::string file = ConfigFileName(app);
    std::string what = error.what();
    if (dynamic_cast<const CLI::FileError *>(&error)) {
        // Ours from the check above; CLI11's own ("... was not readable (missing?)") says less.
        if (what.rfind("cannot read the --config file ", 0) != 0) what = "cannot read the --config file " + file;
        return what;
    }
    // CLI11's own words for a name that is no option.
    const std::string unknown = "INI was not able to parse ";
    if (what.rfind(unknown, 0) == 0)
        return "--config " + file + ": unknown option '" + what.substr(unknown.size()) + "'; see --help";
    return "--config " + file + ": " + what;
}

std::string ValueError(const CLI::App &app, const std::string &error) {
    const std::string name = error.substr(0, error.find_first_of(" :"));
    const CLI::Option *option = app.get_option_no_throw(name);
    auto config = std::dynamic_pointer_cast<LineConfig>(app.get_config_formatter());
    const size_t line = option && config ? config->Origin(option->get_name()) : 0;
    if (line == 0) return q7proto::PrintableText(error);
    return q7proto::PrintableText("--config " + ConfigFileName(app) + ": " + LineText(line) + ": " + error);
}

}  // namespace q7cli
