// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A log as hv5plot reads it: temp.log (templog.h), or hv5ctl's CSV file
// (ctlcsv.h), told apart by the first line. Feed, Finish and Reset as the
// parsers have them; Place puts the runs on the clock (a CSV's are there
// already). QtCore only.
#include "plot/ctlcsv.h"
#include "templog/templog.h"

#include <QDateTime>

#include <cstddef>
#include <string>
#include <vector>

namespace Plot {

class TLogReader {
public:
    explicit TLogReader(TDateOrder order = TDateOrder::DayFirst);

    void Feed(const char* data, std::size_t length);
    void Feed(const std::string& bytes) { Feed(bytes.data(), bytes.size()); }
    void Expect(std::size_t bytes);
    void Finish();
    void Reset();
    void Place(const QDateTime& fileModified);

    // Whether the file is hv5ctl's CSV.
    bool IsCsv() const { return Kind == TKind::Csv; }
    const std::vector<TRun>& Runs() const;
    std::vector<TRun>& Runs();
    // One per run of a CSV file; empty for temp.log.
    const std::vector<TRunExtras>& Extras() const;
    const TRunExtras* ExtrasOf(std::size_t run) const;
    bool HasSetpoints() const { return IsCsv() && Csv.HasSetpoints(); }
    // A set temperature or a program's segments besides the readings.
    bool HasExtras() const { return IsCsv() && (Csv.HasSetpoints() || Csv.HasSegments()); }
    std::size_t Skipped() const;
    std::size_t Lines() const;
    std::size_t Readings() const;

private:
    enum class TKind { Unknown, TempLog, Csv };
    void Decide(bool atEnd);

    TKind Kind = TKind::Unknown;
    TTempLogParser Log;
    TCtlCsvParser Csv;
    // The first bytes, until the first line end tells the kind.
    std::string Start;
    std::size_t Expected = 0;
    static inline const std::vector<TRunExtras> NoExtras{};
};

} // namespace Plot
