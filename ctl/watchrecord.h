// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the watch records of each reading: the line on stdout (text or
// JSON), and the CSV line, to its file or to stdout for --csv -, each with
// the program's and the alarm rules' parts.
#include "ctl/commands.h"
#include "ctl/csvfile.h"
#include "ctl/station.h"

#include <optional>
#include <string>
#include <string_view>

namespace Ctl {

class TAlarmWatch;
class TProgramWatch;

class TWatchRecord {
public:
    // Opens the CSV file at csvPath with columns (or prints them, for
    // --csv -); none with an empty path. programs: the runs whose parts the
    // lines carry, or nullptr. several: each text line names its address.
    // Throws EFileError.
    TWatchRecord(const TContext& c, const std::string& csvPath, const std::string& columns,
                 const TProgramWatch* programs, bool several);

    // The alarm rules whose raised ones the lines carry; nullptr without a
    // rule. They must outlive the record.
    void Alarms(const TAlarmWatch* alarms) { AlarmWatch = alarms; }

    // Prints the reading and records it in the files, and counts a failed
    // one in the station; false when the log could not write it. A CSV line
    // the file cannot take stops nothing: the user hears of it once per
    // outage.
    bool Record(TStation& station, const TReading& reading);

    // Whether the CSV's rows have the column (",setpoint_c" ...).
    bool CsvHas(std::string_view column) const;
    // --csv -: the CSV lines are the whole of stdout.
    bool CsvToStdout() const { return ToStdout; }
    // The CSV lines the file could not take.
    long long CsvLost() const { return CsvState.Lost; }

private:
    // The CSV line of a reading: to the file, or to stdout for --csv -.
    void WriteCsv(const std::string& line);
    void NoteCsvWrite(bool written);
    // The program run's end of each reading's line: the set temperature
    // and the segment, when the address has a run.
    std::string ProgramCsv(const TStation& station) const;
    std::string ProgramText(const TStation& station) const;
    void ProgramJson(const TStation& station, nlohmann::json& line) const;
    // The alarm rules' part of the CSV line: its last field.
    std::string AlarmCsv(const TStation& station) const;

    const TContext& Context;
    std::string CsvPath;
    const TProgramWatch* Programs;
    const TAlarmWatch* AlarmWatch = nullptr;
    bool Several;
    bool ToStdout;
    std::optional<TCsvFile> Csv;
    std::string CsvHeader; // the columns of the CSV's rows
    TOutputState CsvState;
};

} // namespace Ctl
