// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// temp.log read back: the runs of hv5panel's (and hv5ctl watch's) log, each
// with the moment its header names and its readings. QtCore only, so that
// the tests and the benchmark use it without a window.
//
// The file is Windows-1250 text with CR LF line ends (LF alone is taken as
// well), laid out as logformat.h says: a run opens with a line of hyphens,
// the start line with the writer's regional time and date texts and the
// column header; then one record per reading, LogFailedReading for a failed
// one.
//
// Nothing here throws on the file's content: a line that is no part of this
// format is skipped and counted.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Plot {

// How a slash date such as 03/04/2026 is read when both numbers could be the
// day: as the region that reads the file orders it.
enum class TDateOrder { DayFirst, MonthFirst };
// The order of the short date that a logging program on this system writes
// (the C library's regional date text, as temp.log's header takes it; the
// user's QLocale where that does not tell).
TDateOrder SystemDateOrder();
// The order that a slash date proves (22/12/2026: day first), if it does.
std::optional<TDateOrder> DateOrderOf(const QString& text);

// The regional texts of a start line, read as well as they can be: dates as
// d.m.y, d-m-y, y-m-d, y.m.d, y/m/d, d/m/y or m/d/y, with two- or four-digit
// years; times as h:mm[:ss] (or "." as separator) in 24 hours, or 12 hours
// with AM/PM (also a.m./p.m., and the Czech and Hungarian markers) in front
// or behind. Invalid when the text gives no such date or time.
QDate ParseDateText(const QString& text, TDateOrder order);
QTime ParseTimeText(const QString& text);

// Windows-1250 bytes as text (cp1250.h).
QString FromCp1250(const char* bytes, std::size_t length);

// One line of the file, as the parser takes it (without its line end).
enum class TLineKind { Empty, Separator, StartLine, ColumnHeader, Record, Malformed };
struct TLine {
    TLineKind Kind = TLineKind::Malformed;
    double Seconds = 0;    // Record
    float Temperature = 0; // Record; NaN for a failed reading
    QString TimeText;      // StartLine
    QString DateText;      // StartLine
};
// Reads one line; a CR at its end and blanks around it are ignored.
TLine ClassifyLine(const char* data, std::size_t length);

struct TRun {
    // The header's texts, as written; empty for a run without a start line.
    QString TimeText;
    QString DateText;
    int HeaderLine = 0; // 1-based line of the start line; 0 if there is none
    // What the header gave: a date and a time (Dated), or a time only.
    QDate Date;
    QTime Time;
    bool Dated() const { return Date.isValid() && Time.isValid(); }

    // The readings in file order, about 4 bytes each: the whole seconds
    // after the header, as a 16-bit step from the first reading of its block
    // of BlockReadings (whose offset from the run's first reading,
    // BaseSeconds, is the block's FirstOffset), and the temperature in
    // tenths of a degree. A step that 16 bits cannot hold (over 18 hours
    // within a block, or the clock set back) is FarStep, its offset kept in
    // Far. A temperature that tenths cannot hold exactly (more decimals,
    // beyond 3276.6 degrees) is kept in Odd instead, its slot marked
    // OddTenths; a failed reading is FailedTenths. Append and SetTemperature
    // keep every field in step.
    static constexpr std::int16_t FailedTenths = INT16_MIN;
    static constexpr std::int16_t OddTenths = INT16_MIN + 1;
    static constexpr std::uint16_t FarStep = UINT16_MAX;
    std::int64_t BaseSeconds = 0;
    std::vector<std::uint16_t> Steps;
    std::vector<std::pair<std::uint32_t, std::int32_t>> Far; // by index
    std::vector<std::int16_t> Tenths;
    std::vector<std::pair<std::uint32_t, float>> Odd; // by index
    std::size_t Failed = 0;
    // Seconds never decrease (false when the clock was set back).
    bool Ordered = true;

    // The lowest and highest temperature of each BlockReadings readings in
    // a row, so that a plot thins a year from this summary alone (a twentieth
    // of the readings' memory) without looking at every reading.
    static constexpr std::size_t BlockReadings = 128;
    struct TBlock {
        float Low = 0;
        float High = 0;
        // Their offsets (as OffsetAt), and those of the block's first and
        // last reading.
        std::int32_t LowOffset = 0;
        std::int32_t HighOffset = 0;
        std::int32_t FirstOffset = 0;
        std::int32_t LastOffset = 0;
        // Where in the block Low and High are (the first of equal ones).
        std::uint8_t LowAt = 0;
        std::uint8_t HighAt = 0;
        // The block holds a failed reading: look at every one.
        bool Failures = false;
    };
    std::vector<TBlock> Blocks;

    // Adds a reading; seconds are rounded to whole ones. False, and nothing
    // added, when its seconds lie more than 2^31 s (68 years) from the run's
    // first reading (no log holds such a run), or when the run holds 2^32.
    bool Append(double seconds, float temperature);
    // The same for a temperature in tenths that 16 bits hold (or
    // FailedTenths), as the reader has it from the text.
    bool AppendTenths(std::int64_t seconds, std::int16_t tenths);
    // The whole seconds of reading i after the run's first (BaseSeconds).
    std::int32_t OffsetAt(std::size_t i) const {
        const std::uint16_t step = Steps[i];
        return step != FarStep ? Blocks[i / BlockReadings].FirstOffset + step : FarOffset(i);
    }
    double SecondsAt(std::size_t i) const { return static_cast<double>(BaseSeconds + OffsetAt(i)); }
    // Room for that many more readings without a copy as the run grows
    // (memory not yet written costs only address space); Trim gives back
    // what stayed unused.
    void Reserve(std::size_t readings);
    void Trim();
    // The temperature as it was read; NaN for a failed reading.
    float TemperatureAt(std::size_t i) const {
        const std::int16_t tenths = Tenths[i];
        return tenths > OddTenths ? static_cast<float>(tenths / 10.0) : Special(i);
    }
    void SetTemperature(std::size_t i, float temperature);
    // The first index whose seconds are not below (lower) or above (upper)
    // seconds; for an Ordered run only.
    std::size_t LowerBound(double seconds) const;
    std::size_t UpperBound(double seconds) const;
    // The smallest and largest seconds; the first and last for an Ordered run.
    void SecondsRange(double& low, double& high) const;

private:
    float Special(std::size_t i) const;
    std::int32_t FarOffset(std::size_t i) const;
    bool Store(std::int64_t seconds, std::int16_t tenths, float temperature);
    void StoreTemperature(std::size_t i, float temperature);
    void SummarizeBlock(std::size_t block);

public:
    // Set by PlaceRuns: the wall-clock moment of the header in milliseconds
    // since the epoch, and whether it was inferred (Approximate) because the
    // header gave no date or time.
    qint64 StartMs = 0;
    bool Approximate = false;

    std::size_t Size() const { return Steps.size(); }
    double LastSeconds() const { return Steps.empty() ? 0.0 : SecondsAt(Steps.size() - 1); }
    qint64 MsAt(std::size_t i) const { return StartMs + (BaseSeconds + OffsetAt(i)) * 1000; }
    qint64 EndMs() const { return StartMs + static_cast<qint64>(LastSeconds() * 1000.0); }
};

// Reads temp.log incrementally: Feed takes any piece of the file (a whole
// file, or the bytes appended since the last Feed), and a line is taken once
// its line end has arrived, so that a record being written is never read
// half. Finish takes a last line without a line end.
class TTempLogParser {
public:
    // order: how a slash date is read that could be either way, until a date
    // of the file itself shows its order.
    explicit TTempLogParser(TDateOrder order = TDateOrder::DayFirst);

    void Feed(const char* data, std::size_t length);
    void Feed(const std::string& bytes) { Feed(bytes.data(), bytes.size()); }
    // Tells that about bytes more are coming (a file's size): the run that
    // takes them reserves room for as many records as they can hold, so that
    // a year in one run is not copied as it grows, and its memory is the
    // readings' alone.
    void Expect(std::size_t bytes);
    // The line still waiting for its end, if any, is read as it is.
    void Finish();
    // Forgets everything, as for a new file.
    void Reset();

    const std::vector<TRun>& Runs() const { return RunList; }
    std::vector<TRun>& Runs() { return RunList; }
    // Lines skipped as malformed, and the first of them (1-based numbers).
    std::size_t Skipped() const { return SkippedCount; }
    const std::vector<std::size_t>& SkippedLines() const { return FirstSkipped; }
    std::size_t Lines() const { return LineCount; }
    std::size_t Readings() const { return ReadingCount; }

    // Longer lines are no part of the format: they are skipped, and their
    // bytes are not kept.
    static constexpr std::size_t MaxLine = 4096;

private:
    void TakeLine(const char* data, std::size_t length);
    void Skip();
    // A record read: counted when its run stored it, else skipped.
    void TakeReading(bool stored);
    void NewRun();

    // The shortest record ("1.0<TAB><TAB>0" and CR LF) for Expect.
    static constexpr std::size_t ShortRecordBytes = 9;
    std::size_t ExpectedReadings = 0;
    TRun& CurrentRun();

    TDateOrder Order;
    std::vector<TRun> RunList;
    std::string Pending;
    bool Overlong = false;
    // The last run was opened by a separator and waits for its start line.
    bool AwaitingStart = false;
    // The order the file's own dates proved, once one has.
    std::optional<TDateOrder> FileOrder;
    std::size_t SkippedCount = 0;
    std::vector<std::size_t> FirstSkipped;
    std::size_t LineCount = 0;
    std::size_t ReadingCount = 0;
};

// Puts every run on the wall clock. A dated run starts at its header's local
// date and time. A run whose header gives only a time takes the date on
// which the run before it ended (the next day if that time lies before the
// end). A run without a usable header follows the run before it directly.
// Runs before the first one placed so are laid end to end before it; where
// no run is dated at all, the last run ends at fileModified. Runs placed by
// these rules are Approximate.
void PlaceRuns(std::vector<TRun>& runs, const QDateTime& fileModified);

} // namespace Plot
