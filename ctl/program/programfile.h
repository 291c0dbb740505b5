// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A temperature program as its TOML file gives it, and the file's one
// reader. Pure: the caller reads the file's bytes; nothing here touches a
// file, a clock or the controller.
//
//     name = "Utwardzanie 120"
//     start = "current"   # or a temperature, °C
//     [[segment]]
//     ramp = 120.0        # to 120 °C at 60 °C an hour (or: time = "2h")
//     rate = 60.0
//     [[segment]]
//     hold = "2h"         # counted only while within ±2 °C
//     band = 2.0
//     [[segment]]
//     end = "heating off"
//
// Temperatures are kept in tenths of a degree, as RegSetpoint holds them;
// times in milliseconds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Program {

enum class TSegmentKind : std::uint8_t { Ramp, Hold, Step, Wait, End };
// What a wait waits for: the reading below, above, or within band of the set
// temperature.
enum class TWaitFor : std::uint8_t { Below, Above, Within };
// What an end segment leaves: the heating switched off or on, or as it is
// (the set temperature kept in each case).
enum class TEndAction : std::uint8_t { HeatingOff, HeatingOn, Hold };
// What a segment does when its max_wait has passed: stop waiting for the oven
// and go on, or end the run as failed.
enum class TOnTimeout : std::uint8_t { Continue, Fail };
// What a run stopped by a signal leaves: the set temperature and the heating
// as they are, or the heating off.
enum class TOnStop : std::uint8_t { Leave, HeatingOff };

// "ramp", "hold", "step", "wait", "end".
const char* KindName(TSegmentKind kind);

struct TSegment {
    TSegmentKind Kind = TSegmentKind::Hold;
    // Where its [[segment]] header stands in the file, 1-based.
    int Line = 0;
    int Column = 0;
    int TargetTenths = 0;                // ramp, step: the set temperature it goes to
    std::optional<double> RatePerHour;   // ramp: °C an hour, above 0
    std::optional<long long> DurationMs; // ramp's time, hold's length
    std::optional<int> BandTenths;       // hold: guaranteed soak; wait within
    std::optional<int> LagTenths;        // ramp: its own lag, over the program's
    TWaitFor WaitFor = TWaitFor::Below;  // wait
    TEndAction End = TEndAction::Hold;   // end
    std::optional<long long> MaxWaitMs;  // the most it may wait for the oven
    TOnTimeout OnTimeout = TOnTimeout::Continue;
};

inline constexpr long long DefaultLostMs = 5 * 60 * 1000;
inline constexpr long long DefaultResumeWithinMs = 15 * 60 * 1000;

struct TProgram {
    std::string Name;
    // The set temperature the program starts from; none: the oven's reading
    // when the run starts ("current").
    std::optional<int> StartTenths;
    // A ramp waits while the oven is more than this behind it; none: never.
    std::optional<int> LagTenths;
    // A controller silent this long ends the run.
    long long LostMs = DefaultLostMs;
    // A run resumes unattended only from a state this recent.
    long long ResumeWithinMs = DefaultResumeWithinMs;
    bool HeatingAtStart = true;
    TOnStop OnStop = TOnStop::Leave;
    std::vector<TSegment> Segments;

    // The lag that holds back segment n (a ramp's own, else the program's).
    std::optional<int> LagOf(std::size_t n) const;
};

// One thing wrong in a file, at its 1-based line and column.
struct TFault {
    int Line = 0;
    int Column = 0;
    std::string Message;
};

struct TProgramRead {
    std::optional<TProgram> Program; // only when Faults is empty
    std::vector<TFault> Faults;      // in the order of the file
};

// Reads a program file's text. Every fault is collected, not only the first:
// a key that nothing knows or that does not belong to its segment's kind, a
// value of the wrong type, a temperature outside what RegSetpoint holds (0
// to 6553.5 °C), a rate or band of 0 or less, a duration that does not parse,
// a segment of no kind or of two. A TOML syntax error ends the reading at
// that error, which is then the one fault. Throws nothing but bad_alloc.
TProgramRead ReadProgram(std::string_view text);

// "FILE:LINE:COLUMN: MESSAGE", as compilers print a fault.
std::string FaultText(std::string_view file, const TFault& fault);

} // namespace Program
