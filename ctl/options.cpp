// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl's command line: the common options, the eight commands and their
// options, and the usage message.
#include "ctl/commands.h"
#include "ctl/configfile.h"
#include "ctl/http.h"
#include "ctl/metrics.h"
#include "ctl/mqtt.h"
#include "ctl/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <type_traits>

namespace Ctl {

namespace {

// Turns hv5ctl's arguments into a filled TCommandLine, or into an exit code when the run ends
// there. ParseCommandLine binds CLI11 options straight to the fields of the line, parses the
// arguments, and then lets a config file supply options. Rules that span several options are
// checked after that, since they need the final values from both sources. Faults come as
// CLI::ParseError, EConfig or EUsage, and ParseCommandLine turns them into a message and
// ExitUsage.
constexpr const char* CommonUsage =
    "hv5ctl [-p PORT] [-a ADDRESS[,ADDRESS|A-B...]] [--delay MS] [--fast] [--json] [--trace] "
    "[--audit FILE]";

// A command as the option table knows it.
struct TCommandEntry {
    // Not owned: the CLI::App that made the subcommand keeps it, so the table is good for as long
    // as that app lives.
    CLI::App* App;
    TCommand Command;
    // What follows CommonUsage in the usage line when this command was given.
    const char* Usage;
};
using TCommandTable = std::array<TCommandEntry, 8>;

// The whole text as a whole number, or nothing.
std::optional<int> WholeNumber(const std::string& text) {
    // from_chars takes no leading space or plus sign. "7x" stops before the end and "99999999999"
    // overflows, so both give nothing. "-3" is a number here; the range is for the caller to
    // check.
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The check of an option's bus address, worded as -a's: "--from: wants a bus
// address from 1 to 255, not '300'".
CLI::Validator BusAddress(const TAddressRange& range) {
    // CLI11 takes an empty string as a pass and other text as the fault. The range is captured by
    // value because the validator is run long after this function has returned. The empty
    // description keeps the check out of --help.
    return CLI::Validator(
        [range](const std::string& text) {
            const std::optional<int> value = WholeNumber(text);
            if (value && range.Holds(*value))
                return std::string();
            return "wants a bus address from " + std::to_string(range.Lowest) + " to " +
                   std::to_string(range.Highest) + ", not " + QuotedText(text);
        },
        "", "BusAddress");
}

// A whole number from lowest up, worded for a person: CLI11's own check
// prints the largest double in full.
CLI::Validator WholeFrom(long long lowest) {
    // Works in long long, so a number too large for an int still gets compared with lowest. With
    // lowest 1, "0" fails the comparison, "1.5" stops at the point, and a number beyond long long
    // sets ec; all three get the same message.
    return CLI::Validator(
        [lowest](const std::string& text) {
            long long value = 0;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            if (!text.empty() && result.ec == std::errc{} &&
                result.ptr == text.data() + text.size() && value >= lowest)
                return std::string();
            return "wants a whole number from " + std::to_string(lowest) + " up, not " +
                   QuotedText(text);
        },
        "", "WholeFrom");
}

// Refuses an empty listening address; the rest of its form is checked where
// the server opens it, in a message that names the option.
CLI::Validator ListenGiven() {
    // An empty text must not get through: ParseCommandLine takes an empty Metrics as the option
    // not being given, and would skip its check without a word.
    return CLI::Validator(
        [](const std::string& text) {
            return text.empty() ? std::string("wants PORT, ADDR:PORT or [IPv6]:PORT, not ''")
                                : std::string();
        },
        "", "ListenGiven");
}

// -a's text: "7", or a list such as "2,3,7", "2-5" or "2,4-6" (two -a join
// with a line break, as CLI11 joins them). Throws EUsage naming what is
// wrong: an empty element, an item that is no address or range, an address
// out of range, one named twice.
std::vector<int> ParseAddresses(std::string text) {
    // From here two -a options look like one list: "2\n3" becomes "2,3".
    std::replace(text.begin(), text.end(), '\n', ',');
    std::vector<std::string> items;
    // Splits by hand so that empty elements are kept: "2,,3" gives "2", "" and "3". There is at
    // least one item, even for an empty text.
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    const TAddressRange range = CtlAddresses;
    const std::string wanted = "-a wants a bus address from " + std::to_string(range.Lowest) +
                               " to " + std::to_string(range.Highest) +
                               " (N, or a list such as 2,3,7 or 2-5)";
    // A lone empty text is not a stray comma; it falls through to the general message below.
    if (items.size() > 1 && std::find(items.begin(), items.end(), "") != items.end())
        throw EUsage{
            "-a " + QuotedText(text) + " has an empty element (a comma too many); " + wanted, ""};
    std::vector<int> addresses;
    std::vector<int> twice;
    std::vector<std::string> outside;
    for (const std::string& item : items) {
        // The search starts at the second character, so a leading minus stays with its number:
        // "-5" is the number -5, out of range, and not a range without a start. "2-5" splits into
        // 2 and 5.
        const std::size_t dash = item.find('-', 1);
        // Without a dash this takes the whole item, and high becomes the same number as low.
        const std::optional<int> low = WholeNumber(item.substr(0, dash));
        const std::optional<int> high =
            dash == std::string::npos ? low : WholeNumber(item.substr(dash + 1));
        // A range that runs backwards, such as 5-2, is refused and not turned round.
        if (!low || !high || *low > *high)
            throw EUsage{wanted + ", not '" + item + "'", ""};
        // Both ends are checked before the loop below, so 1-2000000000 is not counted out. The
        // item is noted and the loop goes on, so that one message can name every item out of
        // range.
        if (!range.Holds(*low) || !range.Holds(*high)) {
            outside.push_back(item);
            continue;
        }
        // Addresses keep the order in which they were first named: "7,2-4" gives 7, 2, 3, 4, and
        // they are read in that order. A repeated address is noted once, however often it comes.
        for (int a = *low; a <= *high; ++a) {
            if (std::find(addresses.begin(), addresses.end(), a) == addresses.end())
                addresses.push_back(a);
            else if (std::find(twice.begin(), twice.end(), a) == twice.end())
                twice.push_back(a);
        }
    }
    // Serves both the numbers of twice and the texts of outside. The choice must be made at
    // compile time, because std::to_string does not take a string.
    const auto join = [](const auto& values) {
        std::string joined;
        for (const auto& v : values) {
            if (!joined.empty())
                joined += ", ";
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int>)
                joined += std::to_string(v);
            else
                joined += v;
        }
        return joined;
    };
    // Both kinds of fault go into one message. "0,2,2,300" is told that 0 and 300 are out of range
    // and, after a semicolon, that -a names 2 more than once.
    std::string wrong;
    if (!outside.empty())
        wrong = wanted + ": " + join(outside) + " out of range";
    if (!twice.empty())
        wrong += (wrong.empty() ? "" : "; ") + std::string("-a names ") + join(twice) +
                 " more than once";
    if (!wrong.empty())
        throw EUsage{wrong, ""};
    // Not empty here: there was at least one item, and an item without a valid address has already
    // led to a throw. ParseCommandLine relies on this when it takes the front.
    return addresses;
}

// -a's option, for a message about a list that a config file gave.
CLI::Option* AddCommonOptions(CLI::App& app, TCommon& common, std::string& addresses) {
    // The options write into common and addresses through references, so both must outlive the
    // parse. The addresses stay text here because a list, and a fault in it, needs more than
    // CLI11's conversion.
    app.add_option("-p,--port", common.Port,
                   "Serial port: COM1 ... COM9 (on Linux /dev/ttyS0 ... /dev/ttyS8, or the "
                   "device in HV5_COM1 ... HV5_COM9), a device path, or over the network "
                   "tcp://HOST:PORT, rfc2217://HOST:PORT, mbtcp://HOST:PORT[?unit=N]")
        ->type_name("PORT")
        ->capture_default_str();
    // The list is split by ParseAddresses, not by CLI11: a delimiter would
    // make "-a ," no value at all, and CLI11 would take the next argument
    // (the command) for it. Two -a join as one list.
    CLI::Option* address =
        app.add_option("-a,--address", addresses,
                       "The controller's bus address, 1 to 255; for status, params and watch also "
                       "a list, such as 2,3,7 or 2-5, read in turn")
            ->type_name("ADDRESS")
            ->multi_option_policy(CLI::MultiOptionPolicy::Join)
            ->default_str("2");
    // A reply wait of 0 is refused; the longest is a minute.
    app.add_option("--delay", common.Delay, "Reply wait of each transaction, ms")
        ->type_name("MS")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    app.add_flag("--fast", common.Fast,
                 "End each transaction as soon as its reply is complete (Delay at the longest), "
                 "keeping 3.5 characters of silence before the next request");
    app.add_flag("--json", common.Json, "Machine-readable output");
    app.add_flag("--trace", common.Trace,
                 "Bus monitor: every frame on stderr, in hex with its direction, the ms since "
                 "the frame before and the check it failed");
    app.add_option("--audit", common.Audit,
                   "Audit log: a line for every write to a controller (default HV5_AUDIT, else "
                   "audit.log in the documents folder's HV5/)")
        ->type_name("FILE");
    // ParseCommandLine needs this pointer to look up whether a config file set the address, and on
    // which line.
    return address;
}

// None of the three options is marked as required, so a bare "set" passes the parser. The two
// switches take exactly "on" or "off"; CLI11's IsMember minds case, so "ON" is refused.
CLI::App* AddSet(CLI::App& app, TSetOptions& o) {
    CLI::App* set =
        app.add_subcommand("set", "Write the set temperature, display or heating; read back");
    set->add_option("--setpoint", o.Setpoint, "Set temperature, C: rounded to a tenth, 0 to 6553.5")
        ->type_name("T");
    set->add_option("--display", o.Display, "Display on or off")
        ->type_name("STATE")
        ->check(CLI::IsMember({"on", "off"}));
    set->add_option("--heating", o.Heating, "Heating on or off")
        ->type_name("STATE")
        ->check(CLI::IsMember({"on", "off"}));
    return set;
}

// Without --save and --load this is a plain read. Whether FILE needs {address} depends on the
// number of addresses, which is not known yet, so CheckAddresses decides that later.
CLI::App* AddParams(CLI::App& app, TParamsOptions& o) {
    CLI::App* params = app.add_subcommand(
        "params", "Read Kp, Ti, Td, Tp and the stored bus address (34 transactions)");
    CLI::Option* save = params
                            ->add_option("--save", o.Save,
                                         "Also write them to FILE; {address} in FILE stands for "
                                         "the address (needed with a list)")
                            ->type_name("FILE");
    CLI::Option* load =
        params
            ->add_option(
                "--load", o.Load,
                "Write Kp, Ti, Td, Tp from FILE into cells 0 to 15 instead, and read them back")
            ->type_name("FILE");
    // Works both ways in CLI11: whichever of the two comes first, the pair is refused.
    save->excludes(load);
    // Tied to --load, since without a file there is nothing to write to every controller.
    params
        ->add_flag("--to-all", o.ToAll,
                   "With a list of addresses, --load the one FILE (without {address}) into "
                   "every controller")
        ->needs(load);
    return params;
}

// NEW has a narrower range than -a: it ends at 247, the last address that Modbus gives to a single
// device, while -a still reaches a controller that answers at up to 255.
CLI::App* AddAddress(CLI::App& app, TAddressOptions& o) {
    CLI::App* address =
        app.add_subcommand("address", "Store a new bus address in the controller (cell 32)");
    address->add_option("NEW", o.NewAddress, "The new address, 1 to 247")
        ->type_name("NEW")
        ->required()
        ->check(BusAddress(CtlNewAddresses));
    address->add_flag("--restart", o.Restart,
                      "Then restart the controller and check that it answers at NEW");
    return address;
}

// Both ends use -a's range and not that of "address NEW", so a controller stored above 247 can be
// found too.
CLI::App* AddScan(CLI::App& app, TScanOptions& o) {
    CLI::App* scan =
        app.add_subcommand("scan", "Look for controllers: one read of register 0 per address");
    scan->add_option("--from", o.From, "First address, 1 to 255")
        ->type_name("A")
        ->check(BusAddress(CtlAddresses))
        ->capture_default_str();
    scan->add_option("--to", o.To, "Last address, 1 to 255")
        ->type_name("B")
        ->check(BusAddress(CtlAddresses))
        ->capture_default_str();
    // Sets how long a scan of a quiet bus takes: at 100 ms, 255 silent addresses cost 25.5 s on
    // top of the requests themselves.
    scan->add_option("--turnaround", o.Turnaround,
                     "ms from a request's end to a reply's first byte, at most; a silent "
                     "address costs the request's time plus this")
        ->type_name("MS")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    return scan;
}

} // namespace

// Stands outside the unnamed namespace so that another file can add the same options to its own
// command; here AddWatch uses it. The options are taken singly: which of them need or exclude each
// other is left to CheckMqttOptions and CheckHttpOptions, once a config file has been applied too.
void AddWatchPublishing(CLI::App& watch, TWatchOptions& o) {
    TMqttOptions& m = o.Mqtt;
    watch
        .add_option("--mqtt", m.Url, "Publish to the MQTT broker at mqtt://HOST[:PORT] or mqtts://")
        ->type_name("URL");
    watch.add_option("--mqtt-ca", m.Ca, "CA certificates (PEM) for mqtts; default: the system's")
        ->type_name("FILE");
    watch.add_option("--mqtt-user", m.User, "User name at the broker")->type_name("NAME");
    watch
        .add_option("--mqtt-password-file", m.PasswordFile,
                    "FILE whose first line is the broker password")
        ->type_name("FILE");
    watch.add_option("--mqtt-prefix", m.Prefix, "Topic prefix (default hv5/<host name>)")
        ->type_name("PREFIX");
    // CheckMqttOptions tests for 1 or more again, for a value that does not come through this
    // check.
    watch
        .add_option("--mqtt-queue", m.Queue,
                    "Messages kept while the broker is away (1 or more); the oldest go first")
        ->type_name("N")
        ->check(WholeFrom(1))
        ->capture_default_str();
    // Empty means no metrics. The form of the address is checked by ParseListenAddress after
    // parsing, before the serial port is opened.
    watch
        .add_option("--metrics", o.Metrics,
                    "Serve Prometheus metrics at http://[ADDR:]PORT/metrics (ADDR 127.0.0.1)")
        ->check(ListenGiven());
    watch
        .add_option("--http", o.Http.Listen,
                    "Serve the page of every controller at http://[ADDR:]PORT/ (ADDR 127.0.0.1)")
        ->check(ListenGiven());
    watch
        .add_option("--http-token-file", o.Http.TokenFile,
                    "FILE whose first line is the token that lets the page change settings")
        ->type_name("FILE");
    watch
        .add_option("--http-cert", o.Http.Cert,
                    "Serve the page over HTTPS with this PEM certificate")
        ->type_name("FILE");
    watch.add_option("--http-key", o.Http.Key, "The certificate's private key (PEM)")
        ->type_name("FILE");
    watch
        .add_option("--program-dir", o.Http.ProgramDir,
                    "The folder of the program files (.toml) that the page may start")
        ->type_name("DIR");
    watch.add_flag("--ha-discovery", m.HaDiscovery, "Publish Home Assistant discovery configs");
    // From 1 up, since 0 readings between two reads would be no interval.
    watch
        .add_option("--state-every", o.StateEvery,
                    "Readings between reads of the set temperature, display and heating")
        ->type_name("N")
        ->check(WholeFrom(1))
        ->capture_default_str();
}

namespace {

// The publishing and alarm options are added last, so --help lists them after the watch's own.
CLI::App* AddWatch(CLI::App& app, TWatchOptions& o) {
    CLI::App* watch = app.add_subcommand(
        "watch", "Read the temperature at every interval until --count or Ctrl+C");
    watch->add_option("--interval", o.Interval, "Seconds between readings")
        ->type_name("S")
        ->capture_default_str();
    // With a list a round takes in every address: -a 2,3 --count 5 makes 10 readings.
    watch
        ->add_option("--count", o.Count,
                     "Readings to take (rounds with a list of addresses), 0 for no end")
        ->type_name("N")
        ->check(WholeFrom(0))
        ->capture_default_str();
    // The log format leaves no room to tell controllers apart in one file, so CheckAddresses
    // insists on {address} when there is a list. The CSV below has an address column and can share
    // one file.
    watch
        ->add_option("--log", o.Log,
                     "Append to FILE in hv5panel's temp.log format; {address} in FILE stands "
                     "for the address (needed with a list: one log each)")
        ->type_name("FILE");
    watch
        ->add_option("--csv", o.Csv,
                     "Append time,temperature_c,setpoint_c lines to FILE (time,address,... with "
                     "a list)")
        ->type_name("FILE");
    watch
        ->add_option("--program", o.Programs,
                     "Run this program file (TOML) on each controller, or ADDR=FILE on one "
                     "(repeat for each), resuming from its kept state as the service does")
        ->type_name("[ADDR=]FILE");
    AddWatchPublishing(*watch, o);
    AddAlarmOptions(*watch, o.Alarm);
    return watch;
}

// The commands in the order --help lists them, their options bound to line.
TCommandTable AddCommands(CLI::App& app, TCommandLine& line) {
    // A new command needs an entry in the table below, a larger size in TCommandTable, and its
    // name in the "a command is needed" message. An array longer than its entries would end in a
    // null App, which ParsedCommand would follow.
    CLI::App* status =
        app.add_subcommand("status", "The temperature, set temperature, display and heating");
    CLI::App* set = AddSet(app, line.Set);
    CLI::App* params = AddParams(app, line.Params);
    CLI::App* address = AddAddress(app, line.Address);
    CLI::App* restart = app.add_subcommand("restart", "Restart the controller");
    CLI::App* scan = AddScan(app, line.Scan);
    CLI::App* watch = AddWatch(app, line.Watch);
    CLI::App* program = AddProgram(app, line.Program);
    return {{{status, TCommand::Status, "status"},
             {set, TCommand::Set, SetUsage},
             {params, TCommand::Params, ParamsUsage},
             {address, TCommand::Address, "address NEW [--restart]"},
             {restart, TCommand::Restart, "restart"},
             {scan, TCommand::Scan, ScanUsage},
             {watch, TCommand::Watch, WatchUsage},
             {program, TCommand::Program, ProgramUsage}}};
}

// Whether --json stands anywhere on the command line: a usage error is then
// also reported as JSON, even when parsing stopped before the flag.
bool JsonGiven(const std::vector<std::string>& args) {
    // Looks at the raw arguments because a parse that throws may not have set line.Common.Json
    // yet. After "--" the arguments are no longer options, so the search ends there.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--json")
            return true;
    }
    return false;
}

// CLI11 joins the arguments it did not expect in reverse; here they are in
// the order given.
std::string NotExpected(const CLI::App& app) {
    // true includes what the subcommands left over, so a stray word after the command is found as
    // well as one before it.
    const std::vector<std::string> extras = app.remaining(true);
    std::string joined;
    for (const std::string& extra : extras)
        joined += (joined.empty() ? "" : " ") + extra;
    return std::string(extras.size() > 1 ? "The following arguments were not expected: "
                                         : "The following argument was not expected: ") +
           joined;
}

// stdout carries one thing: the results (text or JSON) or a file named "-";
// stdin, one file. Throws EUsage.
void CheckStdio(const TCommandLine& line, bool configFromStdin) {
    // Runs after the config file has been applied, since the file can set --json, --save or --csv
    // just as the command line can.
    const bool params = line.Command == TCommand::Params;
    const bool watch = line.Command == TCommand::Watch;
    if (watch && IsStdio(line.Watch.Log))
        throw EUsage{"--log wants a file: temp.log is a file that hv5panel and hv5plot read "
                     "back (for the readings on stdout: --csv - or --json)",
                     WatchUsage};
    // The name of the option that wants stdout, or null when the results have it to themselves.
    // Save and Csv count only for their own command, so a value set for another one does no harm.
    const char* toStdout = params && line.Params.Save && IsStdio(*line.Params.Save) ? "--save -"
                           : watch && IsStdio(line.Watch.Csv)                       ? "--csv -"
                                                                                    : nullptr;
    if (toStdout && line.Common.Json)
        throw EUsage{std::string("--json and ") + toStdout +
                         " both want stdout: give the file a name, or leave out --json",
                     {}};
    // The config has been read from stdin by this point, so a parameter file could not be read
    // from it as well.
    const bool loadFromStdin = params && line.Params.Load && IsStdio(*line.Params.Load);
    if (loadFromStdin && configFromStdin)
        throw EUsage{"--config - and --load - both want stdin: give one a file name", {}};
    if (watch && IsStdio(line.Watch.Mqtt.PasswordFile))
        throw EUsage{"--mqtt-password-file wants a file; stdin is not read for it", WatchUsage};
}

// What the addresses of -a ask of the command: a list only where it makes
// sense, and a file per controller where each has its own. Throws EUsage.
void CheckAddresses(const TCommandLine& line, const char* commandUsage) {
    const TCommand command = line.Command;
    const TParamsOptions& params = line.Params;
    // Stands before the return for a single address, because these two contradict each other there
    // too.
    if (command == TCommand::Params && params.ToAll && params.Load &&
        HasAddressPlaceholder(*params.Load))
        throw EUsage{"params --to-all writes the one FILE into every controller, and {address} in "
                     "FILE names a file for each: leave out --to-all or {address}",
                     ParamsUsage};
    const std::vector<int>& addresses = line.Common.Addresses;
    // A single address suits every command, and {address} in a file name is then a choice and not
    // a duty.
    if (addresses.size() < 2)
        return;
    if (command != TCommand::Status && command != TCommand::Params && command != TCommand::Watch &&
        command != TCommand::Program)
        throw EUsage{"this command takes one address (-a N), not a list; a list is for status, "
                     "params, watch and program",
                     commandUsage};
    // Without {address} each controller's parameters would go to the same file, one after the
    // other.
    if (command == TCommand::Params && params.Save && !HasAddressPlaceholder(*params.Save))
        throw EUsage{"params --save with a list of addresses wants {address} in FILE, one file "
                     "each",
                     ParamsUsage};
    // Writing one file into several controllers is allowed only when --to-all asks for it, so that
    // a forgotten {address} does not give them all the same parameters.
    if (command == TCommand::Params && params.Load && !params.ToAll &&
        !HasAddressPlaceholder(*params.Load))
        throw EUsage{"params --load with a list of addresses wants {address} in FILE, one file "
                     "each, or --to-all to write the one file into every controller",
                     ParamsUsage};
    if (command == TCommand::Watch && !line.Watch.Log.empty() &&
        !HasAddressPlaceholder(line.Watch.Log))
        throw EUsage{"watch --log with a list of addresses wants {address} in FILE, one log each",
                     WatchUsage};
}

// The command that was given, the first in the table if more were.
const TCommandEntry* ParsedCommand(const TCommandTable& commands) {
    // The result points into the table, so the table must outlive it. It is null when parsing
    // stopped before a command, and callers then fall back to the general usage line.
    for (const TCommandEntry& entry : commands) {
        if (entry.App->parsed())
            return &entry;
    }
    return nullptr;
}

} // namespace

// nullopt means that line is complete and the command can run. A number is the exit code, with the
// message already written, and line may then be only partly filled.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, TCtlIo& io,
                                    TCommandLine& line) {
    CLI::App app{"The HV5 temperature controller from the command line: a Modbus RTU master "
                 "on a serial line, 1200 baud 8E1.",
                 "hv5ctl"};
    app.set_version_flag("--version", std::string("hv5ctl ") + HV5_VERSION,
                         "Print the version and exit");
    // At most one; that there is one is checked after parsing, so that an
    // unknown option is reported as such and not as a missing command.
    app.require_subcommand(0, 1);
    // The common options may also stand after the command.
    app.fallthrough();
    // The real default. The default_str("2") in AddCommonOptions only shows it in --help, so the
    // two must be changed together.
    std::string addresses = "2";
    const CLI::Option* addressOption = AddCommonOptions(app, line.Common, addresses);
    // The options from an INI or TOML file (configfile.h), read once the
    // command line is parsed: the command line wins over the file.
    std::string config;
    // An empty name is refused because an empty config means further down that no file was given.
    // Not configurable, so a config file cannot name another one.
    app.add_option("--config", config,
                   "Read options from FILE, INI or TOML (- for stdin): the common ones at the "
                   "top, a command's under [COMMAND]")
        ->type_name("FILE")
        ->configurable(false)
        ->check([](const std::string& text) {
            return text.empty() ? std::string("wants a FILE, or - for stdin") : std::string();
        });
    // Keeps a config file from setting --version.
    app.get_option("--version")->configurable(false);
    const TCommandTable commands = AddCommands(app, line);

    // Taken before the parse, for the errors that stop it. Where line.Common.Json is tested beside
    // it, that covers a "json" set in the config file.
    const bool json = JsonGiven(args);
    // What messages call the file: known once the command line is parsed.
    const auto configName = [&config] { return IsStdio(config) ? "stdin" : config; };
    const auto reportConfig = [&](const EConfig& error) {
        // The file's fault, not the command line's: no usage line.
        nlohmann::json fields = {{"config", error.Name}};
        // A fault that belongs to no line has 0 there, and the field is left out.
        if (error.Line > 0)
            fields["line"] = error.Line;
        return ReportError(io, json || line.Common.Json, ConfigErrorText(error), ExitUsage, fields);
    };
    // Which options the file set, and on which line, so that a fault found later can be blamed on
    // the file.
    TConfigLines configLines;
    // Passed to ApplyConfig for the file's alarm sections, which are not plain options;
    // TakeAlarmSections then brings them into the options of the command that was given.
    TKeyedSections alarmSections = AlarmSections();
    try {
        // CLI11's parse of a vector takes the arguments from the back, so they must be handed over
        // in reverse, and without the program's name.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        // Must follow the parse: only then are the file's name and the options given on the
        // command line known.
        if (!config.empty())
            configLines = ApplyConfig(app, ReadConfig(config, io.In ? *io.In : std::cin),
                                      configName(), &alarmSections);
        // "program" has watch options of its own, so its alarms must go there. Otherwise, and when
        // there is no command, they go to the watch's.
        const TCommandEntry* parsed = ParsedCommand(commands);
        TakeAlarmSections(parsed && parsed->Command == TCommand::Program ? line.Program.Watch.Alarm
                                                                         : line.Watch.Alarm,
                          alarmSections, configName());
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help and --version too, with exit code 0. These are answers and not
        // faults, so app.exit prints them and no usage error follows.
        if (error.get_exit_code() == 0)
            return app.exit(error, io.Out, io.Err); // --help, --version
        // The command may have been recognised before the fault, and the message can then show its
        // own usage line.
        const TCommandEntry* command = ParsedCommand(commands);
        const std::string message =
            dynamic_cast<const CLI::ExtrasError*>(&error) ? NotExpected(app) : error.what();
        return Usage(io, json || line.Common.Json, message, command ? command->Usage : "");
    } catch (const EConfig& error) {
        return reportConfig(error);
    }
    // Reached by a bare "hv5ctl", or one with common options alone, since the parser accepts
    // having no command.
    if (app.get_subcommands().empty())
        return Usage(io, json || line.Common.Json,
                     "a command is needed: status, set, params, address, restart, scan, watch or "
                     "program",
                     {});
    const TCommandEntry* given = ParsedCommand(commands);
    line.Command = given ? given->Command : TCommand::None;
    // The addresses, and a watch's addresses on the network, are checked
    // before the port is opened.
    try {
        // The inner try tells where a bad list came from. If the config file set the address, the
        // fault is reported with the file's name and line; if not, it is thrown on to the outer
        // catch and becomes a usage error.
        try {
            line.Common.Addresses = ParseAddresses(addresses);
        } catch (const EUsage& bad) {
            const auto given = configLines.find(addressOption);
            if (given == configLines.end())
                throw;
            return reportConfig({configName(), given->second, "address: " + bad.Message});
        }
        // The first of the list, for code that works with one address.
        line.Common.Address = line.Common.Addresses.front();
        // The checks run in this order and the first fault ends them, so a command line with two
        // faults is told of one.
        CheckAddresses(line, given ? given->Usage : "");
        CheckStdio(line, IsStdio(config));
        // program run publishes as watch does.
        const bool run =
            line.Command == TCommand::Program && line.Program.Action == TProgramAction::Run;
        const TWatchOptions& watch = run ? line.Program.Watch : line.Watch;
        // Only the throw matters here. StartMqtt checks again, but this call finds a fault before
        // the port is opened.
        if ((line.Command == TCommand::Watch || run) && !watch.Mqtt.Url.empty())
            CheckMqttOptions(watch.Mqtt);
        // The parsed address is dropped; this call only tests the form. A port already in use
        // shows when the server is started.
        if ((line.Command == TCommand::Watch || run) && !watch.Metrics.empty())
            ParseListenAddress(watch.Metrics);
        // Called even when --http was not given, so CheckHttpOptions must accept an empty Listen.
        if (line.Command == TCommand::Watch || run)
            CheckHttpOptions(watch.Http);
    } catch (const EUsage& usage) {
        // Parsing is over and the config applied, so line.Common.Json alone is enough and the
        // early search is not needed.
        return Usage(io, line.Common.Json, usage.Message, usage.Usage);
    }
    return std::nullopt;
}

bool HasAddressPlaceholder(const std::string& pattern) {
    // An exact match, so other spellings or case stay plain text in the file name.
    return pattern.find(AddressPlaceholder) != std::string::npos;
}

std::string ForAddress(const std::string& pattern, int address) {
    const std::string placeholder = AddressPlaceholder;
    std::string path = pattern;
    // Replaces every occurrence: with address 7, "{address}/temp-{address}.log" becomes
    // "7/temp-7.log". The search goes on from the number just written, whose digits cannot form a
    // new placeholder. A pattern without one comes back unchanged.
    for (std::size_t at = path.find(placeholder); at != std::string::npos;
         at = path.find(placeholder, at))
        path.replace(at, placeholder.size(), std::to_string(address));
    return path;
}

// Writes the message for people to stderr in both cases, and with json an object to stdout as
// well, so a script still gets its one result there. Returns ExitUsage so that a caller can report
// and return in one statement.
int Usage(TCtlIo& io, bool json, const std::string& message, const std::string& commandUsage) {
    // With "restart" the line ends in "restart"; with an empty commandUsage it ends in "COMMAND
    // [OPTIONS]".
    const std::string usage =
        std::string(CommonUsage) + ' ' +
        (commandUsage.empty() ? std::string("COMMAND [OPTIONS]") : commandUsage);
    io.Err << "hv5ctl: " << message << '\n'
           << "usage: " << usage << '\n'
           << "(hv5ctl --help lists the commands and options)\n";
    if (json) {
        // AddError puts the message and exit code beside the usage text. The object goes out as
        // one line and is flushed, since the program is about to end.
        nlohmann::json error = {{"usage", usage}};
        AddError(error, message, ExitUsage);
        io.Out << error.dump() << '\n' << std::flush;
    }
    return ExitUsage;
}

} // namespace Ctl
