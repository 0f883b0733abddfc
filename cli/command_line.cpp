// The shared layout and wording over CLI11.
#include "command_line.h"

#include <charconv>

#include "config_file.h"

namespace q7cli {
namespace {

// The width counts the two leading spaces. "  --max-clients N" is 17 characters, so 8 spaces
// follow it.
constexpr size_t kNameColumn = 25;  // "  --max-clients N" and its padding

class Layout : public CLI::Formatter {
public:
    Layout() { column_width(kNameColumn); }

    // Help and version are held back from the loop and appended after it, which puts them last
    // whatever order the options were added in. The version option may be absent, but the help
    // flag is used unchecked: MakeApp sets it.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override {
        std::string out = "Usage: " + name + " [options]\n\n";
        if (!app->get_description().empty()) out += app->get_description() + "\n\n";
        out += "Options:\n";
        const CLI::Option *version = app->get_option_no_throw("--version");
        for (const CLI::Option *option : app->get_options())
            if (option != app->get_help_ptr() && option != version) out += make_option(option, false);
        out += make_option(app->get_help_ptr(), false);
        if (version) out += make_option(version, false);
        out += "  Every value may also be given as --name=VALUE.\n";
        if (!app->get_footer().empty()) out += "\n" + app->get_footer() + "\n";
        return out;
    }
    // "-h, --help", as manual pages and other programs show it.
    std::string make_option_name(const CLI::Option *option, bool) const override {
        return option->get_name(false, true) == "-h,--help" ? "-h, --help" : option->get_name(false, true);
    }
    // Shows only the text set with option_text, so an option without one appears as its bare name,
    // with none of the type or default notes CLI11 adds itself.
    std::string make_option_opts(const CLI::Option *option) const override {
        return option->get_option_text().empty() ? "" : " " + option->get_option_text();
    }
    // At least two spaces between an option and its description, which
    // otherwise starts on the next line: readers and help2man take a single
    // space for part of the option's value.
    std::string make_option(const CLI::Option *option, bool positional) const override {
        std::string out = "  " + make_option_name(option, positional) + make_option_opts(option);
        const std::string indent(kNameColumn, ' ');
        // 23 characters still leave the two spaces (23 + 2 = 25) and share the line; 24 push the
        // description to the next one.
        if (out.size() + 2 > kNameColumn) out += "\n" + indent;
        else out += std::string(kNameColumn - out.size(), ' ');
        for (char c : make_option_desc(option)) {
            out += c;
            if (c == '\n') out += indent;
        }
        return out + "\n";
    }
};

// CLI11 gives a flag an expected count of 0, so a maximum other than 0 marks an option that takes
// a value.
bool TakesValue(const CLI::Option *option) { return option->get_expected_max() != 0; }

}  // namespace

std::unique_ptr<CLI::App> MakeApp(const std::string &program, const std::string &summary,
                                  const std::string &footer) {
    auto app = std::make_unique<CLI::App>(summary, program);
    app->formatter(std::make_shared<Layout>());
    app->allow_extras(true);  // named in our own words by Parse
    // CLI11 copies these defaults into an option when it is added, so they are set before the
    // program adds its own.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app->set_help_flag("-h,--help", "show this text and exit");
    // Unlike help, this flag does not interrupt CLI11's parsing; Parse looks at its count
    // afterwards.
    app->add_flag("--version")->description("show the release number and exit");
    app->footer(footer);
    return app;
}

// CLI11 keeps a reference to *text and writes it during Parse, so the string must live at least
// that long.
CLI::Option *AddLogLevel(CLI::App &app, std::string *text) {
    return app.add_option("--log-level", *text,
                          "what goes to stderr: error, warn, info or debug,\n"
                          "each with the ones before it (default info)")
        ->option_text("LEVEL");
}

// *error is written only when the result is empty. The message begins with the option's name,
// which ValueError needs to find the config line the value came from.
std::optional<LogLevel> CheckLogLevel(const std::string &text, std::string *error) {
    std::optional<LogLevel> level = LogLevelNamed(text);
    if (!level) *error = "--log-level must be one of error, warn, info, debug, not '" + text + "'";
    return level;
}

// Works in three steps and returns at the first mistake: a walk over the arguments that checks
// values and rebuilds the list in `given`, CLI11's parse of that list, then a look at what CLI11
// did not recognise.
Parsed Parse(CLI::App &app, std::vector<std::string> args) {
    Parsed parsed;
    // Our wording for the mistakes CLI11 would word its own way; the rest is CLI11's.
    std::vector<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // From "--" on, the arguments are handed over as they stand, the "--" included, with none
        // of the checks below.
        if (arg == "--") {
            given.insert(given.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        std::string name = arg;
        // Only an argument starting with "--" is split, and at its first '=': "--name=a=b" is
        // looked up as "--name". npos from here on means that no value is attached.
        size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        if (equals != std::string::npos) name = arg.substr(0, equals);
        const CLI::Option *option = app.get_option_no_throw(name);
        if (option && !TakesValue(option) && equals != std::string::npos) {
            parsed.error = name + " takes no value";
            return parsed;
        }
        // Without an '=' the value has to be the next argument, so an option standing last has
        // none. This check is also what keeps the ++i below within args.
        if (option && TakesValue(option) && equals == std::string::npos && i + 1 >= args.size()) {
            parsed.error = name + " needs a value; see --help";
            return parsed;
        }
        // "--name=" gives an empty value, as "--name ''" does; CLI11 would call it missing.
        if (option && TakesValue(option) && equals == arg.size() - 1) {
            given.push_back(name);
            given.emplace_back();
            continue;
        }
        // An argument that names no option is passed on too; it turns up in app.remaining() after
        // the parse.
        given.push_back(arg);
        // The next argument is this option's value, whatever it looks like.
        if (option && TakesValue(option) && equals == std::string::npos) given.push_back(args[++i]);
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    // The order of the handlers matters: CallForHelp, FileError and ConfigError all derive from
    // ParseError, so that one has to come last or it would take them all.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // Returning here skips the check for leftovers, so "--help stray" shows the help and no
        // error.
        parsed.help = true;
        return parsed;
    } catch (const CLI::FileError &e) {
        parsed.error = ConfigFileError(app, e);
        return parsed;
    } catch (const CLI::ConfigError &e) {
        parsed.error = ConfigFileError(app, e);
        return parsed;
    } catch (const CLI::ParseError &e) {
        parsed.error = std::string(e.what()) + "; see --help";
        return parsed;
    }
    // MakeApp allows extras, so CLI11 collects unknown arguments instead of throwing. Only the
    // first is reported.
    if (!app.remaining().empty()) {
        const std::string first = app.remaining().front();
        // A lone "-" counts as a stray argument, not an option. For "--bogus=1" the message names
        // just "--bogus".
        if (first.rfind("-", 0) == 0 && first.size() > 1)
            parsed.error = "unknown option '" + first.substr(0, first.rfind("--", 0) == 0 ? first.find('=') : std::string::npos) +
                           "'; see --help";
        else
            parsed.error = "unexpected argument '" + first + "'; options start with --, see --help";
        return parsed;
    }
    if (const CLI::Option *version = app.get_option_no_throw("--version"); version && version->count() > 0)
        parsed.version = true;
    return parsed;
}

std::string HelpText(const CLI::App &app) { return app.help(); }

std::optional<uint64_t> Number(const std::string &text, uint64_t low, uint64_t high) {
    // The largest number of 19 digits, 9999999999999999999, is below 2^64, so nothing that passes
    // here can overflow. Leading zeros count towards the 19.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading space for an unsigned value, and stops at the first
    // character that is no digit. Comparing `end` with the end of the text refuses "12x", where it
    // stops after "12".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Pass the same bounds as to Number, so that the message states the range that was really checked.
// `name` goes first because ValueError reads the option's name from the start of the message.
std::string RangeError(const std::string &name, const char *unit, uint64_t low, uint64_t high,
                       const std::string &text) {
    return name + " must be " + unit + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
           text + "'";
}

}  // namespace q7cli
