// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl program: its options, and check, which reads a program file whole
// and prints its timeline or every fault in it. Check needs no controller
// and opens no port.
#include "ctl/alarmoptions.h"
#include "ctl/commands.h"
#include "ctl/output.h"
#include "ctl/program/duration.h"
#include "ctl/program/programfile.h"
#include "ctl/program/timeline.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

namespace Ctl {

using nlohmann::json;

namespace {

// A temperature column of the timeline: "20.0 C".
std::string Celsius(int tenths) {
    return TenthsText(tenths) + " C";
}

// Text already as wide as the column comes back unchanged, so a long entry pushes the rest of its
// row to the right and nothing is cut. "ramp" at width 9 gets five blanks.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// What the timeline says of a segment beyond its times and temperatures.
std::string Note(const Program::TSegment& s) {
    switch (s.Kind) {
    case Program::TSegmentKind::Ramp:
        return s.LagTenths ? "waits while the oven lags more than " + Celsius(*s.LagTenths) : "";
    case Program::TSegmentKind::Hold:
        return s.BandTenths ? "counts only within +-" + Celsius(*s.BandTenths) : "";
    case Program::TSegmentKind::Step:
        return "";
    case Program::TSegmentKind::Wait: {
        // Indexed by the enumerator's value, so the order here must be that of TWaitFor.
        // ReadSegment casts the index of "below", "above" or "within" to the same enum, so the
        // three lists change together.
        const char* what[] = {"below", "above", "within +-"};
        std::string note = std::string("until the oven is ") + what[static_cast<int>(s.WaitFor)];
        // A band of 20 tenths gives "until the oven is within +-2.0 C of the set temperature";
        // below and above go straight on to "the set temperature".
        if (s.WaitFor == Program::TWaitFor::Within && s.BandTenths)
            note += Celsius(*s.BandTenths) + " of";
        return note + " the set temperature";
    }
    case Program::TSegmentKind::End: {
        // Again in the enum's order, here TEndAction: the file's words "heating off", "heating on"
        // and "hold", where "hold" is told as the set temperature being kept.
        const char* what[] = {"heating off", "heating on", "set temperature kept"};
        return what[static_cast<int>(s.End)];
    }
    }
    // Each case above returns, so only a value outside the enum gets here.
    return "";
}

// Adds the limit on waiting to what Note said. OnTimeout counts only where there is a max_wait, so
// without one the note passes through untouched. A hold with a band of 2 C and max_wait = "30min"
// reads "counts only within +-2.0 C; at most 30min of waiting, then it goes on".
std::string WithMaxWait(std::string note, const Program::TSegment& s) {
    if (!s.MaxWaitMs)
        return note;
    return note + (note.empty() ? "" : "; ") + "at most " + Program::DurationText(*s.MaxWaitMs) +
           (s.OnTimeout == Program::TOnTimeout::Fail ? " of waiting, then the run fails"
                                                     : " of waiting, then it goes on");
}

} // namespace

// The options are bound to o by reference and filled in while the command line is parsed, so o
// must outlive the parsing. The subcommands share File, and run and status also share Programs,
// Log and State; Action tells which of them was given.
CLI::App* AddProgram(CLI::App& app, TProgramOptions& o) {
    CLI::App* program =
        app.add_subcommand("program", "Temperature programs: ramps, holds and soaks from a file");
    // Exactly one of check, run and status must follow, which is why the shared fields of o cannot
    // be filled by two of them at once.
    program->require_subcommand(1);
    CLI::App* check = program->add_subcommand(
        "check", "Read a program file whole: its timeline and total time, or every fault");
    check->add_option("FILE", o.File, "The program file (TOML); - for stdin")->required();
    // The range is that of a set temperature, 0 to 65535 tenths. ProgramCheck relies on this check
    // when it converts the value without looking at the result.
    check
        ->add_option("--start", o.Start,
                     "For start = \"current\": the oven's temperature to show the timeline "
                     "from, C")
        ->check(CLI::Range(0.0, 6553.5))
        ->capture_default_str();
    // Parsing only notes the action; nothing is read or run from inside the callback.
    check->parse_complete_callback([&o] { o.Action = TProgramAction::Check; });

    CLI::App* run = program->add_subcommand(
        "run", "Run a program file on the controllers of -a (or --program's), until its end");
    // Not required, unlike check's FILE, because --program can name the file instead.
    run->add_option("FILE", o.File, "The program file (TOML), run on each address of -a");
    run->add_option("--program", o.Programs,
                    "ADDR=FILE: the program of one controller (repeat for each); FILE alone: "
                    "the one program on each address of -a")
        ->type_name("[ADDR=]FILE");
    run->add_option("--interval", o.Interval, "Seconds between readings of the temperature")
        ->type_name("S")
        ->check(CLI::Range(0.5, 3600.0))
        ->capture_default_str();
    run->add_option("--log", o.Log,
                    "Append the readings to FILE in hv5panel's temp.log format; {address} in "
                    "FILE stands for the address (needed with several controllers)")
        ->type_name("FILE");
    run->add_option("--csv", o.Csv,
                    "Append time,address,temperature_c,setpoint_c,segment lines to FILE (- for "
                    "stdout)")
        ->type_name("FILE");
    run->add_option("--state", o.State,
                    "Keep the run's state in FILE ({address} as for --log); default: beside the "
                    "log, PROGRAM-ADDRESS.state")
        ->type_name("FILE");
    // The braces hold the value a bare --resume stores, so the flag reads as "yes" without an
    // argument and the member check sees a word in either case.
    run->add_flag("--resume{yes}", o.Resume,
                  "Go on from the kept state; --resume=auto (the service's): only from a state "
                  "more recent than the file's resume_within, and a new run where there is no "
                  "state")
        ->check(CLI::IsMember({"yes", "auto"}));
    AddWatchPublishing(*run, o.Watch);
    AddAlarmOptions(*run, o.Watch.Alarm);
    run->parse_complete_callback([&o] { o.Action = TProgramAction::Run; });

    CLI::App* status = program->add_subcommand(
        "status", "A run's state from its state file: segment, times, set temperature");
    status->add_option("FILE", o.File, "The program file, to find its state beside the log");
    status->add_option("--program", o.Programs, "ADDR=FILE, as for run")->type_name("[ADDR=]FILE");
    status->add_option("--log", o.Log, "The run's --log, beside which the state is kept")
        ->type_name("FILE");
    status->add_option("--state", o.State, "The run's state file")->type_name("FILE");
    status->parse_complete_callback([&o] { o.Action = TProgramAction::Status; });
    return program;
}

// Writes each fault to stderr on a line of its own and gathers the same faults as JSON, which goes
// to ReportError with the summary, such as "2 faults in kiln.toml; nothing was sent".
int ReportProgramFaults(TCtlIo& io, bool asJson, const std::string& file,
                        const std::vector<Program::TFault>& faults) {
    json list = json::array();
    for (const Program::TFault& f : faults) {
        io.Err << Program::FaultText(file, f) << '\n';
        list.push_back({{"line", f.Line}, {"column", f.Column}, {"message", f.Message}});
    }
    const std::string message = std::to_string(faults.size()) +
                                (faults.size() == 1 ? " fault in " : " faults in ") + file +
                                "; nothing was sent";
    return ReportError(io, asJson, message, ExitUsage, {{"file", file}, {"faults", list}});
}

// Reads the input to its end and judges it whole before the first line of output, so a file with
// faults shows no part of a timeline.
int ProgramCheck(TCtlIo& io, const TCommon& common, const TProgramOptions& o) {
    const std::string text = ReadWholeInput(o.File, io.In ? *io.In : std::cin);
    const std::string file = IsStdio(o.File) ? "stdin" : o.File;
    const Program::TProgramRead read = Program::ReadProgram(text);
    if (!read.Program)
        return ReportProgramFaults(io, common.Json, file, read.Faults);
    // A reference into read, which must therefore stay alive to the end of the function.
    const Program::TProgram& program = *read.Program;
    // The start in the file wins; --start only stands in where the file leaves it to the oven. A
    // --start of 20 becomes 200 tenths.
    std::uint16_t assumed = 0;
    SetpointTenths(o.Start, assumed);
    const int start = program.StartTenths.value_or(assumed);
    const Program::TTimeline timeline = Program::MakeTimeline(program, start);

    // The numbers of the waiting segments, counted from 1, such as "2, 4". The text also serves as
    // a flag: empty means that no segment waits, and a comma in it means more than one.
    std::string waiting;
    for (const Program::TTimelineSegment& t : timeline.Segments) {
        if (t.WaitsForOven)
            waiting += (waiting.empty() ? "" : ", ") + std::to_string(t.Index + 1);
    }
    if (common.Json) {
        json segments = json::array();
        for (const Program::TTimelineSegment& t : timeline.Segments) {
            // The timeline entry has the times and temperatures, the program's segment the rest;
            // Index, counted from 0, ties them together.
            const Program::TSegment& s = program.Segments[t.Index];
            segments.push_back({{"segment", t.Index + 1},
                                {"kind", Program::KindName(t.Kind)},
                                {"line", s.Line},
                                {"start_s", t.StartMs / 1000.0},
                                {"end_s", t.EndMs / 1000.0},
                                {"from_c", TenthsJson(t.FromTenths)},
                                {"to_c", TenthsJson(t.ToTenths)},
                                {"waits_for_oven", t.WaitsForOven},
                                {"note", WithMaxWait(Note(s), s)}});
        }
        // "start" says where the starting temperature comes from, while "start_c" is the one the
        // timeline was reckoned with, which for "current" is the assumed one.
        io.Out << json{{"file", file},
                       {"name", program.Name},
                       {"start", program.StartTenths ? "file" : "current"},
                       {"start_c", TenthsJson(start)},
                       {"segments", segments},
                       {"total_s", timeline.TotalMs / 1000.0},
                       {"waits_for_oven", !waiting.empty()}}
                      .dump()
               << '\n'
               << std::flush;
        return ExitDone;
    }
    // The name is free text from the file, so it goes through QuotedText before it reaches the
    // terminal.
    io.Out << "program " << (program.Name.empty() ? "(no name)" : QuotedText(program.Name))
           << " from " << file << '\n';
    if (program.StartTenths)
        io.Out << "start " << Celsius(start) << '\n';
    else
        io.Out << "start from the oven's temperature; shown from " << Celsius(start)
               << " (--start T)\n";
    io.Out << "  #  segment  start      end        set temperature\n";
    for (const Program::TTimelineSegment& t : timeline.Segments) {
        const Program::TSegment& s = program.Segments[t.Index];
        std::string temperatures = Celsius(t.FromTenths);
        // A ramp shows both ends even when they are equal; other kinds show the second temperature
        // only when it differs.
        if (t.ToTenths != t.FromTenths || t.Kind == Program::TSegmentKind::Ramp)
            temperatures += " -> " + Celsius(t.ToTenths);
        const std::string note = WithMaxWait(Note(s), s);
        std::string number = std::to_string(t.Index + 1);
        // Right-aligns the number in three places, then pads to five: 7 gives "  7  ". The min
        // keeps the unsigned subtraction from wrapping round for a number of four digits or more.
        io.Out << Padded(std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number, 5)
               << Padded(Program::KindName(t.Kind), 9) << Padded(Program::ClockText(t.StartMs), 11)
               << Padded(Program::ClockText(t.EndMs), 11) << temperatures
               << (note.empty() ? "" : "  (" + note + ")") << '\n';
    }
    io.Out << "total " << Program::ClockText(timeline.TotalMs);
    // The total alone would mislead where the oven can hold a segment up, so those segments are
    // named after it.
    if (!waiting.empty())
        io.Out << ", and longer where the oven makes segment"
               << (waiting.find(',') != std::string::npos ? "s " : " ") << waiting << " wait";
    io.Out << '\n' << std::flush;
    return ExitDone;
}

} // namespace Ctl
