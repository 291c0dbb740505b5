// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5ctl's insides, shared by its files and by nothing else: the settings the
// command line gives, the failures that end a command, the controller as the
// commands see it, and the commands themselves. One thread runs all of it.
#include "audit/audit.h"
#include "ctl/alarmoptions.h"
#include "ctl/ctl.h"
#include "ctl/paramfile.h"
#include "ctl/program/programfile.h"
#include "link/registers.h"
#include "link/tmodbus.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace Ctl {

// ---------------------------------------------------------------------------
// Settings from the command line (options.cpp)

struct TCommon {
    std::string Port = "COM1";
    int Address = 2; // the first of Addresses
    // -a's addresses in the order given: one, or for status, params and
    // watch a list, each read in turn on the one bus.
    std::vector<int> Addresses{2};
    int Delay = 300;
    bool Fast = false;
    bool Json = false;
    bool Trace = false; // every frame on stderr (TBusTrace)
    std::string Audit;  // --audit FILE; empty: Audit::DefaultPath()
};

struct TSetOptions {
    std::optional<std::string> Setpoint;
    std::string Display;
    std::string Heating;
};

struct TParamsOptions {
    std::optional<std::string> Save;
    std::optional<std::string> Load;
    bool ToAll = false; // --load of one file into every address of a list
};

struct TAddressOptions {
    int NewAddress = 0;
    bool Restart = false;
};

struct TScanOptions {
    int From = CtlScanAddresses.Lowest;
    int To = CtlScanAddresses.Highest;
    // ms a controller may take between the end of a request and its reply's
    // first byte; a silent address costs the request's time plus this.
    int Turnaround = 50;
};

// watch --http: the page (ctl/http.h).
struct THttpOptions {
    std::string Listen;    // [ADDR:]PORT; empty: no page
    std::string TokenFile; // its first line is the token that control needs; empty: read-only
    std::string Cert;      // PEM certificate and key: HTTPS
    std::string Key;
    std::string ProgramDir; // the programs the page may start; empty: none
};

// watch --mqtt: the broker and what goes to it (ctl/mqtt.h).
struct TMqttOptions {
    std::string Url;          // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string Ca;           // CA certificates for mqtts; empty: the system's store
    std::string User;         // empty: no user name sent
    std::string PasswordFile; // its first line is the password
    std::string Prefix;       // empty: hv5/<host name>
    long long Queue = 10000;  // messages kept while the broker is away
    bool HaDiscovery = false;
};

struct TWatchOptions {
    double Interval = 10.0;
    long long Count = 0; // 0: until SIGINT
    std::string Log;
    std::string Csv;
    TMqttOptions Mqtt;         // no Url: not published
    std::string Metrics;       // [ADDR:]PORT of the Prometheus endpoint; empty: none
    THttpOptions Http;         // the page; no Listen: none
    long long StateEvery = 60; // readings between two reads of the settings, for the publishers
    TAlarmSettings Alarm;      // no rule: no alarm
    // --program [ADDR=]FILE: the programs run unattended, each resumed from
    // its state as the service's program run resumes it.
    std::vector<std::string> Programs;
};

enum class TProgramAction : std::uint8_t { None, Check, Run, Status };

struct TProgramOptions {
    TProgramAction Action = TProgramAction::None;
    std::string File;
    // For a file whose start is "current": the oven's temperature that check
    // shows the timeline from.
    double Start = 20.0;
    // run and status: --program [ADDR=]FILE, each as given.
    std::vector<std::string> Programs;
    double Interval = 10.0; // s between readings
    std::string Log;
    std::string Csv;
    std::string State; // empty: beside the log, named after the program
    // --resume: "yes" (a person's), "auto" (the service's: only a recent
    // state); empty: a new run.
    std::string Resume;
    // run: what it shares with watch (publishers, alarms); its interval,
    // log and CSV are the ones above.
    TWatchOptions Watch;
};

enum class TCommand : std::uint8_t {
    None,
    Status,
    Set,
    Params,
    Address,
    Restart,
    Scan,
    Watch,
    Program
};

// A whole command line: the common options, the command, and the options of
// every command (those of the others keep their defaults).
struct TCommandLine {
    TCommon Common;
    TCommand Command = TCommand::None;
    TSetOptions Set;
    TParamsOptions Params;
    TAddressOptions Address;
    TScanOptions Scan;
    TWatchOptions Watch;
    TProgramOptions Program;
};

// Stands for the address in the names of the files kept per controller
// (watch --log, params --save and --load).
inline constexpr const char* AddressPlaceholder = "{address}";
bool HasAddressPlaceholder(const std::string& pattern);
// The pattern with every {address} replaced by the number.
std::string ForAddress(const std::string& pattern, int address);

// The usage lines that messages about a command's input show.
inline constexpr const char* SetUsage = "set [--setpoint T] [--display on|off] [--heating on|off]";
inline constexpr const char* ParamsUsage = "params [--save FILE | --load FILE [--to-all]]";
inline constexpr const char* ScanUsage = "scan [--from A --to B] [--turnaround MS]";
inline constexpr const char* ProgramUsage =
    "program check FILE [--start T] | program run FILE|--program [ADDR=]FILE... [--interval S] "
    "[--log FILE] [--csv FILE] [--state FILE] [--resume[=auto]] [WATCH'S PUBLISHING AND ALARM "
    "OPTIONS] | program status [FILE] "
    "[--state FILE]";
inline constexpr const char* WatchUsage =
    "watch [--interval S] [--count N] [--log FILE] [--csv FILE] [--mqtt URL [MQTT OPTIONS]] "
    "[--metrics [ADDR:]PORT] [--http [ADDR:]PORT [--http-token-file FILE [--program-dir DIR]]] "
    "[--program [ADDR=]FILE...]";

// The publishers' options of watch, which program run shares (options.cpp).
void AddWatchPublishing(CLI::App& command, TWatchOptions& o);

// Parses args (without the program's name) into line. Returns the exit code
// when the program ends here: --help and --version (printed to io.Out), or a
// command line that cannot be taken (the message and the usage to io.Err);
// nothing when line.Command is to run.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, TCtlIo& io,
                                    TCommandLine& line);

// Prints the message and the usage line to io.Err; the command's usage when
// given, else the general one; with json also the error object on io.Out.
// Returns ExitUsage.
int Usage(TCtlIo& io, bool json, const std::string& message, const std::string& commandUsage);

// ---------------------------------------------------------------------------
// Failures that end a command

// A transaction that failed, as the user reads it (output.h words it).
struct ETransaction {
    std::string What; // "read register 0 (temperature)"
    int Status;       // as the link returned it
    bool Combined;    // the OR of an EEPROM access's two statuses
    int Address;
    int Delay;
    // The controller's exception code, when the reply that made the status
    // was an exception reply (TakeExceptionReply).
    std::optional<std::uint8_t> Exception = std::nullopt;
};

// A file named on the command line that cannot be used.
struct EFileError {
    std::string Message;
};

// Bad input found after the options were parsed.
struct EUsage {
    std::string Message;
    std::string Usage;
};

// ---------------------------------------------------------------------------
// The controller through the link (controller.cpp): every transaction that
// does not end in MbOk throws ETransaction, and port failures pass through
// as ECommError.

class TController {
public:
    explicit TController(TModBus& link) : Link(link) {}

    std::uint16_t Read(std::uint16_t reg);
    void Write(std::uint16_t reg, std::uint16_t value);
    std::uint8_t ReadCell(std::uint8_t cell);
    void WriteCell(std::uint8_t cell, std::uint8_t value);
    void Restart();

    TModBus& Link;

private:
    ETransaction Failure(std::string what, int status, bool combined) const;
};

// What every command works with: where its output goes, the common options
// and the controller.
struct TContext {
    TCtlIo& Io;
    const TCommon& Common;
    TController& Controller;
    // The audit log of every write (RunCtl's, for the whole run; a context
    // made from another carries it on). Null only in a context that sends
    // no write.
    Audit::TAuditLog* AuditLog = nullptr;

    // One line of text, or one JSON document on a line, flushed at once.
    void Line(const std::string& text) const { Io.Out << text << '\n' << std::flush; }
    void Json(const nlohmann::json& value) const { Io.Out << value.dump() << '\n' << std::flush; }
};

// ---------------------------------------------------------------------------
// The audit trail (auditlog.cpp)

// Sends one write through send (a call of c.Controller's Write, WriteCell
// or Restart, or several that make one value) and records its line at the
// controller's port and address: taken when send returned, not taken with
// the reason when it threw ETransaction or ECommError, which then passes on.
// A line that cannot be written is told on c.Io.Err (the write was sent all
// the same) and does not change the command's outcome.
void AuditedSend(const TContext& c, Audit::TWrite write, const std::function<void()>& send);
// Records a line as it is (Taken and Note set by the caller): for a write
// whose outcome is known otherwise, such as a program run's segment.
// False, told on c.Io.Err as above, when the line could not be written.
bool Audited(const TContext& c, const Audit::TWrite& write);

// ---------------------------------------------------------------------------
// Files named on the command line (files.cpp); they throw EFileError.

// "-" in the place of a file: stdin for a file read, stdout for one written.
inline bool IsStdio(const std::string& path) {
    return path == "-";
}

std::string ReadWholeFile(const std::string& path);
// The whole of stdin (in) for a file named "-"; else ReadWholeFile(path).
std::string ReadWholeInput(const std::string& path, std::istream& in);
// Replaces the file with the whole text or says why not (Platform::
// ReplaceFile): a failed write leaves the old file as it was; a directory,
// a device, a FIFO or a socket is refused; a symbolic link is followed.
void WriteWholeFile(const std::string& path, const std::string& text);

// ---------------------------------------------------------------------------
// The commands. Each returns its exit code; it throws ETransaction,
// ECommError, EUsage or EFileError for what ends it early, which RunCtl
// reports.

// status.cpp
int Status(const TContext& c);
int Set(const TContext& c, const TSetOptions& o);

// params.cpp
// What params --load writes into one controller.
struct TParamsLoad {
    std::string Path;
    TParams Params;
};
// The files of params --load, one for each address of -a in its order,
// taken whole before the port is opened so that a bad one costs no frame;
// empty for any other command. A path "-" is read from io.In (std::cin when
// null); a value the regulator can hardly use (ParamDoubts) is warned of on
// io.Err. Throws EFileError.
std::vector<TParamsLoad> ParamsToLoad(const TCommandLine& line, TCtlIo& io);
int ShowParams(const TContext& c, const std::optional<std::string>& save);
int LoadParams(const TContext& c, const TParams& wanted, const std::string& path);

// address.cpp
int ChangeAddress(const TContext& c, const TAddressOptions& o);
int Restart(const TContext& c);

// scan.cpp
int Scan(const TContext& c, const TScanOptions& o);

// watch.cpp: catches SIGINT while it runs and puts the previous handler back.
int Watch(const TContext& c, const TWatchOptions& o);

// program.cpp: the command's options, in the option table's order; check,
// which opens no port. Throws EFileError for a file that cannot be read.
CLI::App* AddProgram(CLI::App& app, TProgramOptions& o);
int ProgramCheck(TCtlIo& io, const TCommon& common, const TProgramOptions& o);
// Every fault of a program file on io.Err (and as JSON), ending in "nothing
// was sent"; returns ExitUsage.
int ReportProgramFaults(TCtlIo& io, bool asJson, const std::string& file,
                        const std::vector<Program::TFault>& faults);

// programrun.cpp: run, which drives the programs' runners on the bus, and
// status, which reads a run's state file and opens no port. Run catches
// SIGINT and SIGTERM while it runs and puts the previous handlers back.
int ProgramRun(const TContext& c, const TProgramOptions& o);
int ProgramStatus(TCtlIo& io, const TCommon& common, const TProgramOptions& o);

} // namespace Ctl
