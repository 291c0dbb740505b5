// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the loops that poll several controllers on one bus (watch, program
// run) keep per output and per controller.
#include "link/registers.h"
#include "link/tmodbus.h"
#include "templog/loger.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace Ctl {

// How one output takes the records: the user hears once when it stops
// taking them and once when it takes them again; Lost counts the records it
// missed.
struct TOutputState {
    bool Failing = false;
    long long Lost = 0;
};

// One reading as the watch took it.
struct TReading {
    std::string Time; // of day, ISO 8601
    int Status = MbOk;
    std::uint16_t Value = 0;
    std::string PortError; // PortErrorText of the port's failure; empty when the port worked
    std::optional<std::uint8_t> Exception; // of an exception reply
};

// The settings the publishers get besides the temperature, in the order
// they are read: set temperature, display, heating.
constexpr std::array<std::uint16_t, 3> StateRegisters{RegSetpoint, RegDisplay, RegHeating};

// One controller of the watch: its log and its counts.
struct TStation {
    int Address = 0;
    std::string LogPath;
    std::optional<TLog> Log;
    bool LogFailing = false;
    long long Lost = 0; // records the log could not write
    long long Readings = 0;
    long long Failed = 0;
    // The settings for the publishers, read one register at a time in the
    // time between readings: how many of them are read (StateRegisters when
    // none is due), and what they gave.
    std::size_t StateRead = StateRegisters.size();
    std::array<std::uint16_t, StateRegisters.size()> State{};
    // The set temperature last read from the controller or written to it;
    // none while unknown.
    std::optional<int> SetpointTenths;
};

// Opens the station's log at its LogPath. Throws EFileError: the log held
// by another writer, or a file that cannot be opened.
void OpenLog(TStation& station);

// The log keeps its file whole and tries again with the next record; the
// user hears on err of an outage once, and of the log written again.
void NoteLogWrite(std::ostream& err, TStation& station, bool written);

} // namespace Ctl
