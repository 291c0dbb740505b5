// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CSV file of hv5ctl (watch --csv, program run) read back as runs. Its
// header names the columns: time and temperature_c always, address where
// several controllers were watched, setpoint_c and segment where the set
// temperature and a program's segment were logged. Times are ISO 8601 with
// their offset from UTC (2026-12-22T14:03:21+01:00; without one, local
// time); an empty temperature is a failed reading. QtCore only.
//
// Each address has runs of its own: a run ends where the time goes back or
// where no reading came for longer than TCtlCsvParser::GapS and ten of the
// run's last intervals (the watch was stopped and started again).
#include "templog/templog.h"

#include <QString>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Plot {

// A program's segment: its name (the segment column's text) and the time of
// its readings, to the first reading of the next segment.
struct TSegmentSpan {
    qint64 FromMs = 0;
    qint64 ToMs = 0;
    QString Name;
};

// What a run of such a file has besides its readings.
struct TRunExtras {
    QString Address;
    // The set temperature from each moment on, one entry per change (NaN:
    // not known from then on).
    std::vector<std::pair<qint64, float>> Setpoints;
    std::vector<TSegmentSpan> Segments;
    qint64 LastMs = 0;
    // The last reading had a segment: the next one ends it or goes on in it.
    bool SegmentOpen = false;

    // The set temperature at ms (NaN where none is known).
    float SetpointAt(qint64 ms) const;
    // The segment a reading at ms was taken in (its own reading ends one),
    // or none.
    const TSegmentSpan* SegmentAt(qint64 ms) const;
};

// Whether line (the file's first, without its line end) is such a header.
bool IsCtlCsvHeader(const std::string& line);

class TCtlCsvParser {
public:
    void Feed(const char* data, std::size_t length);
    // The file holds about that many bytes more: room is kept for their
    // readings.
    void Expect(std::size_t bytes);
    void Finish();
    void Reset();

    const std::vector<TRun>& Runs() const { return RunList; }
    std::vector<TRun>& Runs() { return RunList; }
    // One per run.
    const std::vector<TRunExtras>& Extras() const { return ExtraList; }
    bool HasSetpoints() const { return SetpointColumn >= 0; }
    bool HasSegments() const { return SegmentColumn >= 0; }
    std::size_t Skipped() const { return SkippedCount; }
    const std::vector<std::size_t>& SkippedLines() const { return FirstSkipped; }
    std::size_t Lines() const { return LineCount; }
    std::size_t Readings() const { return ReadingCount; }

    static constexpr std::size_t MaxLine = 4096;
    static constexpr qint64 GapS = 600;

private:
    void TakeLine(const char* data, std::size_t length);
    bool TakeHeader(const std::string& line);
    bool TakeRecord(const std::string& line);
    void Skip();

    std::vector<TRun> RunList;
    std::vector<TRunExtras> ExtraList;
    std::string Pending;
    bool Overlong = false;
    bool HeaderSeen = false;
    int Columns = 0;
    int TimeColumn = -1;
    int AddressColumn = -1;
    int TemperatureColumn = -1;
    int SetpointColumn = -1;
    int SegmentColumn = -1;
    // The run each address writes to now, by address.
    std::vector<std::pair<std::string, std::size_t>> Current;
    std::size_t SkippedCount = 0;
    std::vector<std::size_t> FirstSkipped;
    std::size_t LineCount = 0;
    std::size_t ReadingCount = 0;
    // The shortest record ("2026-12-22T14:03:21Z," and a line end).
    static constexpr std::size_t ShortRecordBytes = 22;
    std::size_t ExpectedReadings = 0;
};

// A moment of such a file in milliseconds since the epoch; false when text
// is none.
bool ParseIsoMoment(const std::string& text, qint64& ms);

} // namespace Plot
