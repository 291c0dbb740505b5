// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5ctl --config FILE: options from an INI or TOML file, or from stdin for
// "-". The common options stand at the top, a command's under its section
// ("[watch]"), each named as on the command line without "--". The command
// line wins over the file.
//
// The whole text is read and checked before anything of it is taken, and
// whatever could make it mean something else than it says is refused with
// the file and the line: text that is not a text config (a NUL byte, a
// control character, bytes that are not UTF-8, more than ConfigLimit bytes,
// a device, folder, FIFO or socket in place of a file), a section that is no
// command or comes twice, an option named twice, a key that is no option.
#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace Ctl {

// The most a config may hold: a service's file is a few hundred bytes, and a
// stream that never ends (stdin from /dev/zero) must end the read.
inline constexpr std::size_t ConfigLimit = std::size_t{1} << 20;

// A config that cannot be taken. Name is the path, or "stdin"; Line is
// 1-based, 0 when the fault is the file as a whole.
struct EConfig {
    std::string Name;
    unsigned Line;
    std::string Message;
};

// "bench.conf:4: MESSAGE", or "bench.conf: MESSAGE" without a line.
std::string ConfigErrorText(const EConfig& error);

// The config's text, checked to be text: path "-" reads in. A UTF-8
// byte-order mark at the start is dropped. Throws EConfig.
std::string ReadConfig(const std::string& path, std::istream& in);

// The line of each option that a file gave (and the command line did not),
// for a check made after parsing to name it.
using TConfigLines = std::map<const CLI::Option*, unsigned>;

// Sections of a family that belongs to no command, PREFIX.NAME ([alarm.3]):
// each key's text and line, by NAME, for their owner to check. A section
// comes once, a key once in it, each with one value.
struct TKeyedSections {
    struct TValue {
        unsigned Line;
        std::string Text;
    };
    struct TSection {
        unsigned Line;
        std::map<std::string, TValue> Keys;
    };
    std::string Prefix; // "alarm"
    std::string Form;   // what the message for "[alarm]" says: "an alarm section is ..."
    std::map<std::string, TSection> Sections;
};

// Takes the options of text (ReadConfig's) into app, whose command line has
// been parsed: each option the command line left unset gets the file's value,
// checked as the command line's would be. name is what messages call the
// file. The sections of keyed's family (when given) go into keyed. Throws
// EConfig for what is wrong in the file, CLI::ParseError for what the
// options together do not allow (as for the command line).
TConfigLines ApplyConfig(CLI::App& app, const std::string& text, const std::string& name,
                         TKeyedSections* keyed = nullptr);

} // namespace Ctl
