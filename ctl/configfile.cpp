// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/configfile.h"

#include "ctl/commands.h"
#include "ctl/paramfile.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

namespace Ctl {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string HexByte(unsigned value) {
    // Two upper-case digits of the low eight bits: 0x9B gives "0x9B". CheckText cuts off the first
    // two characters where it writes a code point instead.
    static const char* const Hex = "0123456789ABCDEF";
    return std::string("0x") + Hex[(value >> 4) & 15] + Hex[value & 15];
}

void CheckText(std::string_view text, const std::string& name);

// At most ConfigLimit bytes of in, or EConfig: for more, the first byte that
// is no text if there is one (/dev/zero's NUL), else the size.
std::string ReadBounded(std::istream& in, const std::string& name) {
    std::string text;
    char chunk[65536];
    // The last read usually comes up short and fails, yet gcount still tells how many bytes it
    // brought. The loop ends when a read brings none.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Tested after each chunk, so an endless input costs at most the limit and one chunk of
        // memory.
        if (text.size() > ConfigLimit) {
            CheckText(text, name);
            throw EConfig{name, 0,
                          "holds more than " + std::to_string(ConfigLimit >> 20) +
                              " MiB: not a config file"};
        }
    }
    // Reaching the end also makes the stream fail; only bad() tells a real read error from that.
    if (in.bad())
        throw EConfig{name, 0, std::string("cannot be read: ") + std::strerror(errno)};
    return text;
}

// The length of the well-formed UTF-8 character at `at` (no overlong form, no
// surrogate, nothing above U+10FFFF); 0 when the bytes there are none.
std::size_t Utf8Char(std::string_view text, std::size_t at) {
    // The caller guarantees that at is inside the text, so the lead byte can be read unchecked.
    const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(text[at + n]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    // The range the second byte must lie in. Four lead bytes narrow it: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, F4 to stop at U+10FFFF. So ED A0 80, which would be
    // U+D800, fails because A0 is above 9F. Leads C0 and C1, which could only be overlong, match
    // no branch and leave length at 0.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    // The size is tested before byte(1) is read: with E2 82 at the very end, length is 3, two
    // bytes are left, and the result is 0 without reading past the text.
    if (length == 0 || at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    // The bytes after the second have no special ranges and need only the continuation pattern
    // 10xxxxxx.
    for (std::size_t n = 2; n < length; ++n) {
        if ((byte(n) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Text, or EConfig at the first byte that no text config holds: what is
// quoted from the file in a message can then not act on a terminal.
void CheckText(std::string_view text, const std::string& name) {
    unsigned line = 1;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n')
            ++line;
        // DEL (0x7F) is outside this range and ends up among the control characters below.
        if (c == '\n' || c == '\t' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
            ++at;
            continue;
        }
        if (c == 0)
            throw EConfig{name, line, "a NUL byte: not a text config"};
        if (c < 0x80)
            throw EConfig{name, line,
                          "a control character (" + HexByte(c) + "): not a text config"};
        // A length other than 0 is at least 2, so the C1 test below may read the byte after the
        // lead.
        const std::size_t length = Utf8Char(text, at);
        if (length == 0)
            throw EConfig{name, line,
                          "a byte that is not UTF-8 (" + HexByte(c) + "): not a text config"};
        // U+0080 to U+009F: the C1 controls, CSI among them.
        if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)
            throw EConfig{name, line,
                          "a control character (U+00" +
                              HexByte(static_cast<unsigned char>(text[at + 1])).substr(2) +
                              "): not a text config"};
        // Steps over the whole character, so that a continuation byte is not taken for a lead.
        at += length;
    }
}

std::string Trim(std::string_view text) {
    // The carriage return counts as blank, so a file with CRLF line ends reads like one with LF.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept, so that lines[n] is the file's line n + 1 and messages can name it.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The option a config's key names, as CLI11 finds it: "--key", "-k", or the
// name of a positional.
CLI::Option* FindOption(CLI::App& app, const std::string& key) {
    // A positional is looked up too, so that Configurable can refuse it as a key no file may give,
    // instead of its being called unknown.
    CLI::Option* option = app.get_option_no_throw("--" + key);
    if (option == nullptr && key.size() == 1)
        option = app.get_option_no_throw("-" + key);
    return option != nullptr ? option : app.get_option_no_throw(key);
}

// Whether a file may set the option: not --help, --version or --config, nor
// a positional (address's NEW).
bool Configurable(CLI::App& app, const CLI::Option* option) {
    return option != app.get_help_ptr() && option->get_configurable() && option->nonpositional();
}

bool HasOptions(CLI::App& command) {
    // Configurable leaves --help out, so a command with nothing but --help counts as having no
    // options.
    for (const CLI::Option* option : command.get_options()) {
        if (Configurable(command, option))
            return true;
    }
    return false;
}

// The commands that may have a section: those with options.
std::vector<CLI::App*> SectionCommands(CLI::App& app) {
    return app.get_subcommands([](CLI::App* command) { return HasOptions(*command); });
}

CLI::App* FindCommand(CLI::App& app, const std::string& name) {
    // "[program.run]": the section of a command's own command.
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        // Goes down one level per dot: "program.run" finds program in app, then run in program. If
        // either is absent the result is null.
        CLI::App* outer = FindCommand(app, name.substr(0, dot));
        return outer ? FindCommand(*outer, name.substr(dot + 1)) : nullptr;
    }
    // With a filter, CLI11 searches the defined commands; without one it would give only those met
    // on the command line.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_name() == name)
            return command;
    }
    return nullptr;
}

std::string SectionList(CLI::App& app) {
    const std::vector<CLI::App*> commands = SectionCommands(app);
    std::string list;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        // Three commands give "[a], [b] or [c]", two give "[a] or [b]". Commands inside a command
        // are not listed, though FindCommand takes them.
        list += n == 0 ? "" : n + 1 < commands.size() ? ", " : " or ";
        list += "[" + commands[n]->get_name() + "]";
    }
    return list;
}

// One option line of the file.
struct TEntry {
    // Counted from 1; for an array over several lines, the line it begins on.
    unsigned Line;
    std::string Section; // "" at the top
    CLI::ConfigItem Item;
    // Belongs to the app given to the reader, which must outlive the entry.
    CLI::Option* Option;
};

// Reads the file into entries, refusing what is not clear: a section that
// is no command or comes again, a key that is no option or comes again.
class TConfigReader {
public:
    // Without keyed, a section such as [alarm.2] has no special meaning and is looked up as a
    // command. The app and keyed are not copied and must outlive the reader.
    TConfigReader(CLI::App& app, std::string name, TKeyedSections* keyed)
        : App(app), Name(std::move(name)), Keyed(keyed) {}

    // Goes through the lines in order: Section sets where the following keys belong, and Key files
    // each one there. The first fault throws. The entries are moved out at the end, so a reader is
    // good for one text.
    std::vector<TEntry> Read(const std::string& text) {
        const std::vector<std::string> lines = SplitLines(text);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const auto number = static_cast<unsigned>(n + 1);
            const std::string line = Trim(lines[n]);
            if (line.empty() || line.front() == '#' || line.front() == ';')
                continue;
            if (line.front() == '[') {
                // A comment may follow the section's name, as in TOML.
                const std::string header = Trim(line.substr(0, line.find('#')));
                if (header.size() < 2 || header.back() != ']')
                    Fail(number, QuotedText(line) + " is no section line ([COMMAND])");
                Section(number, header);
                continue;
            }
            // The line goes to CLI11's parser as it stands in the file; value below only serves to
            // see whether an array is still open.
            std::string logical = lines[n];
            // A TOML array may go on over the lines below, up to its "]".
            const std::size_t equals = line.find('=');
            std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
            value = Trim(value.substr(0, value.find('#')));
            if (value.size() > 1 && value.front() == '[') {
                // For "address = [2," followed by "3]", value grows from "[2," to "[2,3]" and
                // logical holds both lines. The end of the file stops the gathering as well.
                while (value.back() != ']' && n + 1 < lines.size()) {
                    // Advancing n here keeps the outer loop from reading the array's further lines
                    // as options of their own; number stays at the first line.
                    value += Trim(lines[++n]);
                    logical += "\n" + lines[n];
                }
            }
            Key(number, line, logical);
        }
        return std::move(Entries);
    }

private:
    [[noreturn]] void Fail(unsigned line, const std::string& message) const {
        throw EConfig{Name, line, message};
    }

    void Section(unsigned number, const std::string& line) {
        // Read has made sure of a leading "[", a closing "]" and at least two characters.
        // "[[watch]]" loses one pair here and the other just below.
        std::string name = line.substr(1, line.size() - 2);
        // TOML's [[name]]: the same section again, as CLI11 takes it.
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        name = Trim(name);
        const std::string shown = "[" + name + "]";
        // Back to the top before the name is examined, so that nothing of the section before,
        // keyed or not, carries over.
        Command = &App;
        InKeyed = nullptr;
        if (Keyed != nullptr &&
            (name == Keyed->Prefix || name.rfind(Keyed->Prefix + ".", 0) == 0)) {
            // With the prefix "alarm", "alarm.3" leaves "3". A bare "alarm" leaves nothing and
            // "alarm.3.4" still has a dot, so both are refused; "alarms" does not get this far,
            // since the prefix must be followed by a dot. Whether the rest is a valid number is
            // not checked here.
            const std::string rest =
                name.size() > Keyed->Prefix.size() ? name.substr(Keyed->Prefix.size() + 1) : "";
            if (rest.empty() || rest.find('.') != std::string::npos)
                Fail(number, shown + ": " + Keyed->Form);
            // When the name is there already, emplace changes nothing and returns the earlier
            // entry, whose line the message then names.
            const auto [seen, first] = Sections.emplace(name, number);
            if (!first)
                Fail(number, shown + " again: it begins at line " + std::to_string(seen->second) +
                                 " already");
            // Points into the caller's Sections. The pointer is dropped at the next section line,
            // before another section is added.
            InKeyed = &Keyed->Sections[rest];
            InKeyed->Line = number;
            SectionName = name;
            return;
        }
        // A [default] section, in upper or lower case, means the top: Command is the app already,
        // and the empty name makes its keys common options.
        if (CLI::detail::to_lower(name) == "default") {
            name.clear();
        } else {
            Command = FindCommand(App, name);
            if (Command == nullptr)
                Fail(number, "unknown section " + QuotedText(shown) + ": the sections are " +
                                 SectionList(App) + ", each for its command's options");
            if (!HasOptions(*Command))
                Fail(number, shown + ": " + name + " has no options to give");
        }
        const auto [seen, first] = Sections.emplace(name, number);
        if (!first)
            Fail(number, shown + " again: it begins at line " + std::to_string(seen->second) +
                             " already, and a command has one section");
        SectionName = name;
    }

    void Key(unsigned number, const std::string& line, const std::string& logical) {
        std::istringstream stream(logical);
        std::vector<CLI::ConfigItem> items = App.get_config_formatter()->from_config(stream);
        // One logical line has to give exactly one item; anything else is refused instead of being
        // taken in part.
        if (items.size() != 1)
            Fail(number, QuotedText(line) + " is no option line (NAME = VALUE)");
        CLI::ConfigItem item = std::move(items.front());
        // Comes before the option lookup, since a keyed section's names are no options of the app.
        if (InKeyed != nullptr) {
            KeyedKey(number, line, item);
            return;
        }
        // A dotted key at the top: "watch.interval = 10" is [watch]'s.
        CLI::App* command = Command;
        std::string section = SectionName;
        const std::string key = item.fullname();
        if (!item.parents.empty()) {
            // The dotted form is taken only at the top and with a single parent: "watch.interval"
            // inside [watch], or "program.run.interval" anywhere, is refused as unknown.
            CLI::App* named = item.parents.size() == 1 && Command == &App
                                  ? FindCommand(App, item.parents.front())
                                  : nullptr;
            if (named == nullptr || !HasOptions(*named))
                Unknown(number, key, *Command, SectionName);
            command = named;
            section = named->get_name();
        }
        CLI::Option* option = FindOption(*command, item.name);
        if (option == nullptr)
            Unknown(number, key, *command, section);
        // Tested after the lookup, so that a known option that no file may set gets its own
        // message.
        if (!Configurable(*command, option))
            Fail(number, QuotedText(key) + " cannot be given in a config file");
        // Recorded by option and not by spelling, so "watch.interval" at the top and "interval" in
        // [watch] count as the same option given twice. A long and a short name of one option
        // collide likewise.
        const auto [seen, first] = Given.emplace(option, number);
        if (!first)
            Fail(number, QuotedText(key) + (section.empty() ? "" : " in [" + section + "]") +
                             " again: it is given at line " + std::to_string(seen->second) +
                             " already; an option is given once");
        Entries.push_back({number, section, std::move(item), option});
    }

    void KeyedKey(unsigned number, const std::string& line, const CLI::ConfigItem& item) {
        const std::string where = "[" + SectionName + "] " + item.fullname();
        if (!item.parents.empty())
            Fail(number, QuotedText(line) + " in [" + SectionName + "]: a plain NAME = VALUE");
        // An array such as "high = [1, 2]" arrives as two inputs and is refused.
        if (item.inputs.size() != 1)
            Fail(number, where + ": one value");
        // The value is stored as text with its line. Neither the key's name nor the value is
        // judged here; that is left to whoever takes the sections.
        const auto [seen, first] =
            InKeyed->Keys.emplace(item.name, TKeyedSections::TValue{number, item.inputs.front()});
        if (!first)
            Fail(number, where + " again: it is given at line " +
                             std::to_string(seen->second.Line) + " already; a key is given once");
    }

    [[noreturn]] void Unknown(unsigned number, const std::string& key, CLI::App& command,
                              const std::string& section) const {
        const std::string quoted = QuotedText(key);
        // Tries to say where the key belongs: at the top, the first command that has such an
        // option is named; in a section, an option of the app itself is pointed back to the top.
        // Failing both, the message refers to the help.
        if (section.empty()) {
            for (CLI::App* other : SectionCommands(App)) {
                if (FindOption(*other, key) != nullptr)
                    Fail(number, "unknown option " + quoted + " at the top: it is " +
                                     other->get_name() + "'s, and goes under [" +
                                     other->get_name() + "]");
            }
            Fail(number, "unknown option " + quoted + " (hv5ctl --help lists the options)");
        }
        if (FindOption(App, key) != nullptr && &command != &App)
            Fail(number, quoted + " in [" + section +
                             "] is a common option: it goes at the top, above the first section");
        Fail(number, "unknown option " + quoted + " in [" + section + "] (hv5ctl " + section +
                         " --help lists its options)");
    }

    CLI::App& App;
    std::string Name;
    TKeyedSections* Keyed;
    TKeyedSections::TSection* InKeyed = nullptr; // in a section of Keyed's family
    CLI::App* Command = &App;                    // the section's command; App at the top
    // Empty at the top and in [default].
    std::string SectionName;
    // Each section's name, keyed ones included, with the line it begins at; used to refuse a
    // second one.
    std::map<std::string, unsigned> Sections;
    // Each option the file has set so far, with its line, across all sections.
    std::map<const CLI::Option*, unsigned> Given;
    std::vector<TEntry> Entries;
};

// CLI11's message without the option's name in front: the message names the
// key as the file spells it.
std::string WithoutOptionName(const std::string& message, const CLI::Option& option) {
    // For an option named --interval, a message "--interval: reason" becomes "reason". A message
    // that does not begin that way is kept whole.
    const std::string prefix = option.get_name() + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

} // namespace

std::string ConfigErrorText(const EConfig& error) {
    return error.Name + (error.Line > 0 ? ":" + std::to_string(error.Line) : std::string()) + ": " +
           error.Message;
}

std::string ReadConfig(const std::string& path, std::istream& in) {
    const bool fromStdin = IsStdio(path);
    const std::string name = fromStdin ? "stdin" : path;
    std::string text;
    if (fromStdin) {
        text = ReadBounded(in, name);
    } else {
        std::error_code error;
        // Follows symbolic links, so a link to a regular file is accepted. The kind is checked
        // before opening, because opening a FIFO could already block.
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (error)
            throw EConfig{name, 0, "cannot be read: " + error.message()};
        if (std::filesystem::is_directory(status))
            throw EConfig{name, 0, "is a folder, not a config file"};
        // A device (/dev/zero), a FIFO or a socket may never end, or block
        // the start of a service until someone writes to it.
        if (!std::filesystem::is_regular_file(status))
            throw EConfig{name, 0,
                          "is not a regular file (a device, FIFO or socket): not a config "
                          "file; --config - reads one from stdin"};
        // Binary, so that CheckText sees the bytes as they are in the file, with no line-end
        // translation on Windows.
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw EConfig{name, 0, std::string("cannot be read: ") + std::strerror(errno)};
        text = ReadBounded(file, name);
    }
    // The mark is valid UTF-8 and would pass CheckText, and Trim does not remove it, so it would
    // stick to the first key or section name.
    if (text.rfind(ByteOrderMark, 0) == 0)
        text.erase(0, ByteOrderMark.size());
    CheckText(text, name);
    return text;
}

TConfigLines ApplyConfig(CLI::App& app, const std::string& text, const std::string& name,
                         TKeyedSections* keyed) {
    // The whole file is read and checked before the first option is set, so a fault in a later
    // line leaves the app's options as the command line made them.
    const std::vector<TEntry> entries = TConfigReader(app, name, keyed).Read(text);
    const std::shared_ptr<CLI::Config> formatter = app.get_config_formatter();
    TConfigLines taken;
    for (const TEntry& entry : entries) {
        CLI::Option& option = *entry.Option;
        // The reader lets an option appear once per file, so a value present here was there before
        // the file's. With --interval 5 given, "interval = 10" is passed over and does not appear
        // in the returned lines.
        if (!option.empty()) // given on the command line, which wins
            continue;
        taken.emplace(&option, entry.Line);
        const CLI::ConfigItem& item = entry.Item;
        try {
            // An option that may stand without a value is a flag: CLI11 first turns the file's
            // text into a flag value for the name used.
            if (option.get_expected_min() == 0) {
                option.add_result(option.get_flag_value(item.name, formatter->to_flag(item)));
            } else if (option.get_multi_option_policy() == CLI::MultiOptionPolicy::Join) {
                // "address = 2,3" comes as two values: the one list again.
                std::string joined;
                // The inputs "2" and "3" become "2,3", the same text that the command line would
                // have passed.
                for (const std::string& input : item.inputs)
                    joined += (joined.empty() ? "" : ",") + input;
                option.add_result(joined);
            } else {
                option.add_result(item.inputs);
            }
            // Converts and checks the value now, inside the try, so that a bad one is reported
            // with the line it came from.
            option.run_callback();
        } catch (const CLI::Error& error) {
            throw EConfig{name, entry.Line,
                          (entry.Section.empty() ? "" : "[" + entry.Section + "] ") + item.name +
                              ": " + WithoutOptionName(error.what(), option)};
        }
    }
    // What the options together must satisfy (--to-all needs --load, ...),
    // now over the command line's and the file's.
    std::istringstream nothing;
    // Unlike a fresh parse of arguments, this does not clear the results first, so the values from
    // both sources take part. An error from here is CLI11's own and names no line, since the fault
    // may lie between several options.
    app.parse_from_stream(nothing);
    return taken;
}

} // namespace Ctl
