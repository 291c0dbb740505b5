// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/ctlcsv.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace Plot {

// Turns the bytes of a CSV log into runs of readings and answers which set temperature and segment
// held at a moment. Feed cuts the bytes into lines, and TakeLine hands each to TakeHeader until a
// header is accepted, then to TakeRecord, which adds the reading to its address's run or starts
// another. RunList and ExtraList grow and shrink together, so one index, kept per address in
// Current, serves both. Finish has to follow the last Feed, or a last line without a line end is
// lost. The lookups are binary searches and need Setpoints and Segments in time order.
float TRunExtras::SetpointAt(qint64 ms) const {
    const auto step =
        std::upper_bound(Setpoints.begin(), Setpoints.end(), ms,
                         [](qint64 at, const std::pair<qint64, float>& s) { return at < s.first; });
    return step == Setpoints.begin() ? std::numeric_limits<float>::quiet_NaN()
                                     : std::prev(step)->second;
}

// upper_bound finds the first segment that starts after ms, so the one before it is the sole
// candidate; of two that start at the same moment the later one is taken.
const TSegmentSpan* TRunExtras::SegmentAt(qint64 ms) const {
    const auto span =
        std::upper_bound(Segments.begin(), Segments.end(), ms,
                         [](qint64 at, const TSegmentSpan& s) { return at < s.FromMs; });
    if (span == Segments.begin())
        return nullptr;
    const TSegmentSpan& in = *std::prev(span);
    // ToMs itself lies outside a span: the reading there belongs to the next segment or to none.
    // Two cases differ: a segment of one reading has ToMs equal to FromMs and still holds it, and
    // the last segment holds its latest reading while it is open. With A from 0 to 20 and B from
    // 20 to 30, still open, 20 and 30 both give B; had the reading at 30 named no segment, 30
    // would give none.
    const bool within =
        ms < in.ToMs || ms == in.FromMs || (ms == in.ToMs && span == Segments.end() && SegmentOpen);
    return within ? &in : nullptr;
}

namespace {

constexpr std::size_t MaxSkippedKept = 10;

// Knows no quoting and keeps empty fields: "a,,b" gives three, and a comma at the end adds an
// empty one. The count can thus be held against the header's.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// The byte order mark goes first, as it would hide spaces behind it. The \r is what a CRLF line
// end leaves once Feed has cut at \n.
std::string Trimmed(std::string text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t'))
        ++lead;
    return text.substr(lead);
}

// The length is tested before a character is read, so at may lie past the end. On false, value may
// hold part of a number.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
    // Years run from March here, which puts the leap day at a year's end: January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Integer division cuts towards zero; the 399 makes it round down for negative years.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    // With March as month 0 the fraction gives the days before each month: 0, 31, 61, 92 and so
    // on.
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years of 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2026-12-22: era 5, yoe 26, doy 296, doe 9792, so 730485 + 9792 - 719468 = 20809.
    return era * 146097 + doe - 719468;
}

bool ParseDegrees(const std::string& text, float& value) {
    double number = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a decimal point whatever the locale. The whole text has to be used up, so
    // "21.5C" is refused; so are inf and nan, as NaN marks a failed reading.
    const auto result = std::from_chars(text.data(), end, number);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(number))
        return false;
    value = static_cast<float>(number);
    return true;
}

} // namespace

bool IsCtlCsvHeader(const std::string& line) {
    const std::vector<std::string> names = Fields(Trimmed(line));
    return !names.empty() && names.front() == "time" &&
           std::find(names.begin(), names.end(), "temperature_c") != names.end();
}

bool ParseIsoMoment(const std::string& text, qint64& ms) {
    // yyyy-MM-ddTHH:mm:ss, then fractions of a second, then Z or +hh:mm.
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    // The size test stands before the first direct index, so text is known to have its 19
    // characters from there on.
    if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
        return false;
    // Second 60 is let through for a leap second; with an offset, 23:59:60 counts as the next
    // midnight.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::size_t at = 19;
    int fraction = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        // Three digits count; further ones are read, but scale has fallen to 0 by then: .5 gives
        // 500, .1239 gives 123.
        int scale = 100;
        const std::size_t digitsFrom = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == digitsFrom)
            return false;
    }
    // The clock time reckoned as if it were UTC; a given offset is applied to it at the end.
    const long long local =
        (DaysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second) *
            1000LL +
        fraction;
    if (at == text.size()) {
        // No offset: the local time of this system.
        const QDateTime moment(QDate(year, month, day), QTime(hour, minute, second, fraction));
        if (!moment.isValid())
            return false;
        ms = moment.toMSecsSinceEpoch();
        return true;
    }
    if (text[at] == 'Z' && at + 1 == text.size()) {
        ms = local;
        return true;
    }
    int offsetHours;
    int offsetMinutes;
    if ((text[at] != '+' && text[at] != '-') || !Digits(text, at + 1, 2, offsetHours))
        return false;
    std::size_t minutesAt = at + 3;
    if (minutesAt < text.size() && text[minutesAt] == ':')
        ++minutesAt;
    // +01:00 and +0100 both pass, +01 does not, and nothing may follow the minutes.
    if (!Digits(text, minutesAt, 2, offsetMinutes) || minutesAt + 2 != text.size() ||
        offsetHours > 23 || offsetMinutes > 59)
        return false;
    const long long offset = (offsetHours * 60LL + offsetMinutes) * 60'000LL;
    // East of UTC the clock is ahead, so the offset comes off: 14:03:21+01:00 is 13:03:21 UTC.
    ms = text[at] == '+' ? local - offset : local + offset;
    return true;
}

void TCtlCsvParser::Feed(const char* data, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != '\n')
            continue;
        // A line that lies whole in data is taken from there without a copy into Pending, which is
        // needed only for a line cut by the end of a piece.
        if (Pending.empty() && !Overlong) {
            TakeLine(data + start, i - start);
        } else {
            if (!Overlong)
                Pending.append(data + start, i - start);
            if (Overlong) {
                // The text is gone, but the line still counts, or the numbers of later lines would
                // be off.
                ++LineCount;
                Skip();
            } else {
                TakeLine(Pending.data(), Pending.size());
            }
            Pending.clear();
            Overlong = false;
        }
        start = i + 1;
    }
    if (start < length && !Overlong) {
        Pending.append(data + start, length - start);
        // Bounds what is carried from call to call: the text is let go, and Overlong drops the
        // rest up to the next line end.
        if (Pending.size() > MaxLine) {
            Pending.clear();
            Overlong = true;
        }
    }
}

void TCtlCsvParser::Finish() {
    if (Overlong) {
        ++LineCount;
        Skip();
    } else if (!Pending.empty()) {
        TakeLine(Pending.data(), Pending.size());
    }
    Pending.clear();
    Overlong = false;
}

void TCtlCsvParser::Expect(std::size_t bytes) {
    // A high estimate, since records are at least that long: 2200 bytes give 100 readings. Reset
    // clears it, so Expect belongs after Reset.
    ExpectedReadings = ReadingCount + bytes / ShortRecordBytes;
}

void TCtlCsvParser::Reset() {
    *this = TCtlCsvParser();
}

// LineCount must already include the refused line. All refusals are counted, but only the first
// ten line numbers are kept.
void TCtlCsvParser::Skip() {
    ++SkippedCount;
    if (FirstSkipped.size() < MaxSkippedKept)
        FirstSkipped.push_back(LineCount);
}

void TCtlCsvParser::TakeLine(const char* data, std::size_t length) {
    ++LineCount;
    const std::string line = Trimmed(std::string(data, length));
    // A blank line counts as a line but not as a skipped one.
    if (line.empty())
        return;
    const bool taken = HeaderSeen ? TakeRecord(line) : TakeHeader(line);
    if (!taken)
        Skip();
}

bool TCtlCsvParser::TakeHeader(const std::string& line) {
    if (!IsCtlCsvHeader(line))
        return false;
    const std::vector<std::string> names = Fields(line);
    Columns = static_cast<int>(names.size());
    for (int i = 0; i < Columns; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i)];
        int* column = name == "time"            ? &TimeColumn
                      : name == "address"       ? &AddressColumn
                      : name == "temperature_c" ? &TemperatureColumn
                      : name == "setpoint_c"    ? &SetpointColumn
                      : name == "segment"       ? &SegmentColumn
                                                : nullptr;
        // Of two columns with the same name the first wins. An unknown name still counts in
        // Columns, so each record must have a field for it.
        if (column != nullptr && *column < 0)
            *column = i;
    }
    HeaderSeen = true;
    return true;
}

bool TCtlCsvParser::TakeRecord(const std::string& line) {
    // The same header again (a file that another writer started anew).
    if (line.compare(0, 5, "time,") == 0)
        return IsCtlCsvHeader(line);
    const std::vector<std::string> fields = Fields(line);
    if (static_cast<int>(fields.size()) != Columns)
        return false;
    const auto field = [&](int column) {
        // A column the header lacks reads as empty text; without an address column all readings so
        // share one address.
        return column >= 0 ? fields[static_cast<std::size_t>(column)] : std::string();
    };
    qint64 ms;
    if (!ParseIsoMoment(field(TimeColumn), ms))
        return false;
    float temperature = std::numeric_limits<float>::quiet_NaN();
    const std::string degrees = field(TemperatureColumn);
    if (!degrees.empty() && !ParseDegrees(degrees, temperature))
        return false;
    float setpoint = std::numeric_limits<float>::quiet_NaN();
    const std::string set = field(SetpointColumn);
    if (!set.empty() && !ParseDegrees(set, setpoint))
        return false;
    const std::string address = field(AddressColumn);

    auto current = std::find_if(Current.begin(), Current.end(),
                                [&](const auto& entry) { return entry.first == address; });
    bool fresh = current == Current.end();
    if (!fresh) {
        const TRun& run = RunList[current->second];
        const qint64 last = run.MsAt(run.Size() - 1);
        // A single reading has no interval yet; the Size() test below comes first, so this maximum
        // is never multiplied.
        const qint64 step =
            run.Size() > 1 ? last - run.MsAt(run.Size() - 2) : std::numeric_limits<qint64>::max();
        const qint64 gap = ms - last;
        // With readings every 60 s, a gap of 660 s starts a new run. Every 300 s, a gap of 2400 s
        // does not, as it is under ten intervals (3000 s). An equal time stays in the run.
        fresh = gap < 0 || (gap > GapS * 1000 && (run.Size() < 2 || gap > 10 * step));
    }
    if (fresh) {
        TRun run;
        // Whole seconds, as the readings are kept.
        run.StartMs = ms - ((ms % 1000) + 1000) % 1000;
        run.HeaderLine = static_cast<int>(std::min<std::size_t>(LineCount, INT32_MAX));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(run.StartMs);
        run.Date = local.date();
        run.Time = local.time();
        // One controller's readings, as good as always in one run: room
        // for all the file may hold, so that the run is never copied as it
        // grows (a copy would hold it twice). Several controllers' runs
        // grow as they come.
        if (Current.size() <= 1 && ExpectedReadings > ReadingCount) {
            if (current != Current.end())
                RunList[current->second].Trim();
            // Room only for what is still to come: of 1000 readings expected with 400 taken, 600.
            run.Reserve(ExpectedReadings - ReadingCount);
        }
        RunList.push_back(std::move(run));
        TRunExtras extras;
        extras.Address = QString::fromStdString(address);
        ExtraList.push_back(std::move(extras));
        if (current == Current.end())
            Current.emplace_back(address, RunList.size() - 1);
        else
            current->second = RunList.size() - 1;
    }
    // A fresh run was just put at the end; otherwise the entry in Current has the index.
    const std::size_t index =
        fresh ? RunList.size() - 1
              : std::find_if(Current.begin(), Current.end(), [&](const auto& entry) {
                    return entry.first == address;
                })->second;
    TRun& run = RunList[index];
    if (!run.Append(static_cast<double>(ms - run.StartMs) / 1000.0, temperature)) {
        if (run.Size() == 0) {
            RunList.pop_back();
            ExtraList.pop_back();
        }
        return false;
    }
    ++ReadingCount;
    TRunExtras& extras = ExtraList[index];
    extras.LastMs = ms;
    if (SetpointColumn >= 0) {
        // NaN equals nothing, itself included, so two unknown values are compared with isnan; else
        // each reading without a set temperature would add an entry. 20, 20, none, none, 25 leaves
        // three entries.
        const bool same = !extras.Setpoints.empty() &&
                          (extras.Setpoints.back().second == setpoint ||
                           (std::isnan(extras.Setpoints.back().second) && std::isnan(setpoint)));
        if (!same)
            extras.Setpoints.emplace_back(ms, setpoint);
    }
    // Readings at 0 and 10 in A, at 20 in B and at 30 in none leave A from 0 to 20 and B from 20
    // to 30. A new run has extras of its own, so no segment reaches across a gap.
    if (SegmentColumn >= 0) {
        const QString segment = QString::fromUtf8(field(SegmentColumn).c_str());
        // A segment lasts to the first reading of the next (or of none).
        if (extras.SegmentOpen)
            extras.Segments.back().ToMs = ms;
        const bool same = extras.SegmentOpen && extras.Segments.back().Name == segment;
        if (!segment.isEmpty() && !same)
            extras.Segments.push_back({ms, ms, segment});
        extras.SegmentOpen = !segment.isEmpty();
    }
    return true;
}

} // namespace Plot
