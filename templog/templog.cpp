// SPDX-License-Identifier: GPL-3.0-or-later
#include "templog/templog.h"

#include "platform/localetext.h"
#include "templog/cp1250.h"
#include "templog/logformat.h"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace Plot {

namespace {

// Beyond these a line is no reading of this controller: its register holds
// at most 6553.5 degrees, and a century of seconds is no logging run.
constexpr double MaxTemperature = 1e5;
constexpr double MaxSeconds = 3.2e9;

// No line feed here, since Feed cuts the lines at it. The carriage return is in, so that a line
// ending in CR LF loses its CR in Trimmed.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole token as a finite number: an optional sign, digits, at most one
// decimal point ("." or ","), an optional exponent. Nothing else.
bool ParseNumber(std::string_view token, double& value) {
    // The limit of 64 characters keeps the copy within the 65-byte buffer. An empty token is
    // refused before token[0] is read.
    if (token.empty() || token.size() > 64)
        return false;
    char buffer[65];
    std::size_t length = 0;
    std::size_t start = 0;
    // from_chars accepts no leading plus, so it is left out of the copy. The loop also turns a
    // comma into the point that from_chars expects: "+23,6" is read as "23.6".
    if (token[0] == '+')
        start = 1;
    for (std::size_t i = start; i < token.size(); ++i)
        buffer[length++] = token[i] == ',' ? '.' : token[i];
    if (length == 0 || !(std::isdigit(static_cast<unsigned char>(buffer[0])) || buffer[0] == '-' ||
                         buffer[0] == '.'))
        return false;
    // from_chars takes "inf" and "nan" as well; they are not numbers here.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = buffer[i];
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' ||
              c == 'e' || c == 'E'))
            return false;
    }
    // The number must use up the whole buffer: "1-2" passes the character check, but from_chars
    // stops after the 1 and the token is refused. A value too large for a double, such as 1e999,
    // comes back as an error in ec.
    const auto result = std::from_chars(buffer, buffer + length, value);
    return result.ec == std::errc() && result.ptr == buffer + length && std::isfinite(value);
}

// The texts that stand for a failed reading: LogFailedReading as the log
// writes it, and what other C runtimes print for infinity or NaN.
bool IsFailedReading(std::string_view token) {
    if (token == LogFailedReading)
        return true;
    std::string upper;
    for (char c : token) {
        // Stops copying a long token early. The longest text compared below has 8 characters, 9
        // with its sign, so the limit rules out no match.
        if (upper.size() > 12)
            return false;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // One sign is dropped before the comparison, so "-INF", which the log writes for negative
    // infinity, counts as a failed reading too, as does "-1.#IND".
    if (!upper.empty() && (upper[0] == '+' || upper[0] == '-'))
        upper.erase(0, 1);
    return upper == "INF" || upper == "INFINITY" || upper == "NAN" || upper == "1.#INF" ||
           upper == "1.#INF00" || upper == "1.#QNAN" || upper == "1.#IND" || upper == "1.#QNAN0" ||
           upper == "1.#IND00";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The digit groups of a text, and the first separator between the first two.
struct TNumbers {
    std::vector<int> Values;
    std::vector<int> Digits;
    QChar Separator;
};

// Only ASCII digits form groups. "22/12/2026" gives Values 22, 12, 2026, Digits 2, 2, 4 and
// Separator "/". Values and Digits stay the same length, and the digit counts let callers tell a
// year from a day.
TNumbers NumbersOf(const QString& text) {
    TNumbers result;
    int value = 0;
    int digits = 0;
    bool afterFirst = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            // Nine digits are the most that surely fit an int. Further digits are counted but not
            // added, and the group's value is then stored as -1, which the date and time parsers
            // refuse.
            if (digits < 9)
                value = value * 10 + (c.unicode() - u'0');
            ++digits;
            continue;
        }
        if (digits > 0) {
            result.Values.push_back(digits > 9 ? -1 : value);
            result.Digits.push_back(digits);
            // True only between the end of the first group and the end of the second, so a
            // character behind the second group cannot become the separator. The update must come
            // before the separator test below, because the character that ends the first group may
            // be the separator itself.
            afterFirst = result.Values.size() == 1;
            value = 0;
            digits = 0;
        }
        if (afterFirst && result.Separator.isNull() && !c.isSpace())
            result.Separator = c;
    }
    // A group that reaches the end of the text has no character behind it to close it, so it is
    // stored here.
    if (digits > 0) {
        result.Values.push_back(digits > 9 ? -1 : value);
        result.Digits.push_back(digits);
    }
    return result;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The record as the logging programs write it ("23.6<TAB><TAB>125", "+INF"
// for a failed reading, an optional CR), read straight from the bytes. False
// for anything else, which ClassifyLine then reads by the general rules; for
// what it takes, it gives what they give.
bool QuickRecord(const char* data, std::size_t length, std::int64_t& seconds,
                 std::int16_t& temperature) {
    // The temperature argument may already be written when this returns false, while seconds is
    // written only on success. A caller must use neither after false.
    const char* c = data;
    const char* end = data + length;
    if (c < end && end[-1] == '\r')
        --end;
    if (end - c >= 4 && std::memcmp(c, LogFailedReading.data(), 4) == 0) {
        temperature = TRun::FailedTenths;
        c += 4;
    } else {
        const bool negative = c < end && *c == '-';
        if (c < end && (*c == '-' || *c == '+'))
            ++c;
        // At most 5 digits and one decimal: within MaxTemperature, and the
        // tenths divided by 10 round as the general reading of the text does.
        const char* digits = c;
        // Works in whole tenths: "23.6" gives 23, then 230, then 236. Five digits at most keep the
        // int far from overflow. A sixth digit or a second decimal is left unread, fails the
        // separator test below, and sends the line to ClassifyLine.
        int tenths = 0;
        while (c < end && IsDigit(*c) && c - digits < 5)
            tenths = tenths * 10 + (*c++ - '0');
        if (c == digits)
            return false;
        tenths *= 10;
        if (c < end && *c == '.') {
            if (++c == end || !IsDigit(*c))
                return false;
            tenths += *c++ - '0';
        }
        // Beyond what 16 bits of tenths hold: the general reading.
        if (tenths > 32766)
            return false;
        temperature = static_cast<std::int16_t>(negative ? -tenths : tenths);
    }
    // At least one blank must follow the temperature. Any mix of tabs and spaces will do, so a
    // file whose tabs were turned into spaces still takes this path.
    if (c == end || (*c != '\t' && *c != ' '))
        return false;
    while (c < end && (*c == '\t' || *c == ' '))
        ++c;
    const char* digits = c;
    std::int64_t whole = 0;
    // Ten digits cover MaxSeconds and fit 64 bits easily. An eleventh digit, or anything else
    // behind the number, leaves c short of end and the record is refused here.
    while (c < end && IsDigit(*c) && c - digits < 10)
        whole = whole * 10 + (*c++ - '0');
    if (c == digits || c != end || static_cast<double>(whole) > MaxSeconds)
        return false;
    seconds = whole;
    return true;
}

// Years of one or two digits turn over at 70: 69 becomes 2069 and 70 becomes 1970. Longer ones are
// taken as they stand.
int FullYear(int year, int digits) {
    if (digits > 2)
        return year;
    return year < 70 ? 2000 + year : 1900 + year;
}

} // namespace

TDateOrder SystemDateOrder() {
    // The date text that a logging program on this system writes, for a
    // date whose day cannot be a month: which of 22 and 12 comes first.
    std::tm probe{};
    // The year 2001 is chosen so that neither 2001 nor a short 01 can be taken for the 22 or the
    // 12 that the loop below looks for.
    probe.tm_year = 2001 - 1900;
    probe.tm_mon = 11;
    probe.tm_mday = 22;
    const TNumbers numbers = NumbersOf(QString::fromStdString(LocaleDateText(probe)));
    for (int value : numbers.Values) {
        if (value == 22)
            return TDateOrder::DayFirst;
        if (value == 12)
            return TDateOrder::MonthFirst;
    }
    // Reached when the probe's text shows neither number in ASCII digits. The order of the letters
    // in Qt's short format decides then, and day first is the answer if either letter is missing.
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    const qsizetype month = format.indexOf(u'M');
    const qsizetype day = format.indexOf(u'd');
    return month >= 0 && day >= 0 && month < day ? TDateOrder::MonthFirst : TDateOrder::DayFirst;
}

std::optional<TDateOrder> DateOrderOf(const QString& text) {
    // Answers only when the text itself proves the order: 22/12/2026 is day first, 12/22/2026 is
    // month first, 05/06/2026 proves nothing. Texts with the year in front, or with dots or
    // dashes, are left out because ParseDateText reads those without needing an order.
    const TNumbers numbers = NumbersOf(text);
    if (numbers.Values.size() != 3 || numbers.Digits[0] == 4 || numbers.Separator == u'.' ||
        numbers.Separator == u'-')
        return std::nullopt;
    if (numbers.Values[0] > 12 && numbers.Values[0] <= 31 && numbers.Values[1] <= 12)
        return TDateOrder::DayFirst;
    if (numbers.Values[1] > 12 && numbers.Values[1] <= 31 && numbers.Values[0] <= 12)
        return TDateOrder::MonthFirst;
    return std::nullopt;
}

QString FromCp1250(const char* bytes, std::size_t length) {
    QString text;
    // Each byte becomes exactly one UTF-16 unit, so the length in bytes is also the length of the
    // result.
    text.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        text += QChar(UnicodeFromCp1250(c));
    }
    return text;
}

QDate ParseDateText(const QString& text, TDateOrder order) {
    const TNumbers numbers = NumbersOf(text);
    if (numbers.Values.size() != 3)
        return {};
    // Refuses a group too long for its value to be kept (-1) or longer than a year. Every refusal
    // returns an invalid QDate, which is also what QDate makes of an impossible day such as 31
    // February.
    for (std::size_t i = 0; i < 3; ++i)
        if (numbers.Values[i] < 0 || numbers.Digits[i] > 4)
            return {};
    const int a = numbers.Values[0];
    const int b = numbers.Values[1];
    const int c = numbers.Values[2];
    if (numbers.Digits[0] == 4) // year first: 2026-12-22, 2026.12.22, 2026/12/22
        return QDate(a, b, c);
    if (numbers.Digits[2] != 4 && numbers.Digits[2] != 2)
        return {};
    const int year = FullYear(c, numbers.Digits[2]);
    // Dots and dashes come day first in every region that uses them.
    const QChar separator = numbers.Separator;
    bool dayFirst = separator == u'.' || separator == u'-' || order == TDateOrder::DayFirst;
    // With slashes or other separators, a number above 12 cannot be a month and overrules the
    // given order. 12/22/2026 is read as 22 December even under DayFirst; 05/06/2026 is left to
    // the order, 5 June under DayFirst and 6 May under MonthFirst.
    if (separator != u'.' && separator != u'-') {
        if (a > 12)
            dayFirst = true;
        else if (b > 12)
            dayFirst = false;
    }
    return dayFirst ? QDate(year, b, a) : QDate(year, a, b);
}

QTime ParseTimeText(const QString& text) {
    QString lower = text.toLower();
    // The AM/PM marker, in front of the time or behind it.
    int half = 0; // 1: before noon, 2: after
    struct TMarker {
        const char16_t* Text;
        int Half;
    };
    static constexpr TMarker Markers[] = {
        {u"a.m.", 1}, {u"p.m.", 2}, {u"am", 1},  {u"pm", 2},  {u"dop.", 1},
        {u"odp.", 2}, {u"de.", 1},  {u"du.", 2}, {u"dop", 1}, {u"odp", 2},
    };
    // The first marker found is cut out and ends the search, so the order of the table counts:
    // "dop." stands before "dop" so that its full stop goes with it.
    for (const TMarker& marker : Markers) {
        const QString markerText = QString::fromUtf16(marker.Text);
        const qsizetype at = lower.indexOf(markerText);
        if (at >= 0) {
            half = marker.Half;
            lower.remove(at, markerText.size());
            break;
        }
    }
    // Whatever is left must be digits, colons, full stops and spaces. An unknown word makes the
    // time invalid instead of being passed over, since it could be a marker that shifts the hour.
    for (const QChar c : lower)
        if (!(c.isDigit() || c == u':' || c == u'.' || c.isSpace()))
            return {};
    const TNumbers numbers = NumbersOf(lower);
    if (numbers.Values.size() < 2 || numbers.Values.size() > 3)
        return {};
    for (std::size_t i = 0; i < numbers.Values.size(); ++i)
        if (numbers.Values[i] < 0 || numbers.Digits[i] > 2)
            return {};
    int hour = numbers.Values[0];
    const int minute = numbers.Values[1];
    const int second = numbers.Values.size() == 3 ? numbers.Values[2] : 0;
    if (half != 0) {
        if (hour < 1 || hour > 12)
            return {};
        // On the 12-hour clock 12 stands for 0: 12:05 before noon becomes 0:05, 12:05 after noon
        // stays 12:05, and 3:05 after noon becomes 15:05.
        hour = hour % 12 + (half == 2 ? 12 : 0);
    }
    // Hours above 23 and minutes or seconds above 59 are not tested above; QTime turns them into
    // an invalid time.
    return QTime(hour, minute, second);
}

TLine ClassifyLine(const char* data, std::size_t length) {
    // Kind is set only where a line is recognised. The plain returns further down hand back the
    // Kind that TLine starts with.
    TLine line;
    const std::string_view text = Trimmed(std::string_view(data, length));
    if (text.empty()) {
        line.Kind = TLineKind::Empty;
        return line;
    }
    // Three hyphens are enough, though the log writes 57, so a shortened separator still divides
    // two runs.
    if (text.size() >= 3 && text.find_first_not_of(LogSeparatorChar) == std::string_view::npos) {
        line.Kind = TLineKind::Separator;
        return line;
    }
    // The start line: the ę as the Windows-1250 byte, as UTF-8, or as a plain e.
    if (StartsWith(text, LogStartBefore)) {
        constexpr std::string_view rest = LogStartAfter;
        const std::size_t before = LogStartBefore.size();
        std::size_t at = std::string_view::npos;
        for (std::size_t skip = 1; skip <= 2 && at == std::string_view::npos; ++skip)
            if (text.substr(before + skip, rest.size()) == rest)
                at = before + skip + rest.size();
        if (at != std::string_view::npos) {
            std::string_view texts = text.substr(at);
            std::string_view timeText = texts;
            std::string_view dateText;
            const std::size_t dayAt = texts.find(LogDateWords);
            // " 14:05:09. W dniu: 22.12.2026" splits into the time "14:05:09" and the date
            // "22.12.2026". Without the date words the whole rest is the time text and the date
            // stays empty.
            if (dayAt != std::string_view::npos) {
                timeText = texts.substr(0, dayAt);
                dateText = texts.substr(dayAt + LogDateWords.size());
                // Trimmed before the full stop is looked for, because a space stands between it
                // and the date words. Only one full stop is removed, so a time text ending in
                // "p.m." keeps its own.
                timeText = Trimmed(timeText);
                // the full stop that closes the time text
                if (!timeText.empty() && timeText.back() == LogTimeEnd)
                    timeText.remove_suffix(1);
            }
            timeText = Trimmed(timeText);
            dateText = Trimmed(dateText);
            line.Kind = TLineKind::StartLine;
            line.TimeText = FromCp1250(timeText.data(), timeText.size());
            line.DateText = FromCp1250(dateText.data(), dateText.size());
            return line;
        }
    }
    // The column header by its first word and bracket ("Temp [").
    constexpr std::string_view columnStart =
        LogColumnHeader.substr(0, LogColumnHeader.find('[') + 1);
    if (StartsWith(text, columnStart)) {
        line.Kind = TLineKind::ColumnHeader;
        return line;
    }

    // A record: two fields separated by blanks (the log writes
    // LogFieldSeparator).
    const std::size_t end1 = text.find_first_of(" \t");
    if (end1 == std::string_view::npos)
        return line;
    const std::string_view first = text.substr(0, end1);
    const std::string_view rest = Trimmed(text.substr(end1));
    // Exactly two fields make a record. A third one, or a missing second, refuses the line.
    if (rest.empty() || rest.find_first_of(" \t") != std::string_view::npos)
        return line;
    double seconds;
    if (!ParseNumber(rest, seconds) || std::fabs(seconds) > MaxSeconds)
        return line;
    double temperature;
    // NaN is how a failed reading travels from here on: TenthsOf turns it into FailedTenths and
    // Include marks the block's Failures.
    if (IsFailedReading(first)) {
        line.Temperature = std::numeric_limits<float>::quiet_NaN();
    } else if (ParseNumber(first, temperature) && std::fabs(temperature) <= MaxTemperature) {
        line.Temperature = static_cast<float>(temperature);
    } else {
        return line;
    }
    line.Kind = TLineKind::Record;
    line.Seconds = seconds;
    return line;
}

namespace {

// Takes the reading at place at of a block into its summary.
void Include(TRun::TBlock& block, float temperature, std::int32_t offset, std::uint8_t at) {
    // The block's first reading sets the offset from which Store counts the steps of the others.
    if (at == 0)
        block.FirstOffset = offset;
    // The offset of the latest reading, not the greatest one: when the clock has gone back, it
    // goes back too.
    block.LastOffset = offset;
    // Low must be NaN before a block's first reading, as Store and SummarizeBlock set it: that is
    // how the first real temperature is recognised and fills both Low and High. A failure changes
    // neither. The comparisons are strict, so among equal extremes the earliest reading keeps its
    // place.
    if (std::isnan(temperature)) {
        block.Failures = true;
    } else if (std::isnan(block.Low)) {
        block.Low = block.High = temperature;
        block.LowOffset = block.HighOffset = offset;
        block.LowAt = block.HighAt = at;
    } else if (temperature < block.Low) {
        block.Low = temperature;
        block.LowOffset = offset;
        block.LowAt = at;
    } else if (temperature > block.High) {
        block.High = temperature;
        block.HighOffset = offset;
        block.HighAt = at;
    }
}

} // namespace

namespace {

// The tenths that hold temperature exactly, FailedTenths for a failure,
// OddTenths when tenths cannot hold it.
std::int16_t TenthsOf(float temperature) {
    if (std::isnan(temperature))
        return TRun::FailedTenths;
    // Rounds, then checks that the tenths lead back to the very same float. 23.6 gives 236 and
    // passes; 23.65 gives 236, whose 23.6 differs, so it becomes OddTenths and Store keeps the
    // float itself in Odd.
    const double tenths = std::round(static_cast<double>(temperature) * 10.0);
    return std::fabs(tenths) <= 32766 && static_cast<float>(tenths / 10.0) == temperature
               ? static_cast<std::int16_t>(tenths)
               : TRun::OddTenths;
}

} // namespace

bool TRun::Append(double seconds, float temperature) {
    // Seconds are kept whole: 125.4 is stored as 125. ClassifyLine has limited them to MaxSeconds,
    // well within what llround can return.
    return Store(std::llround(seconds), TenthsOf(temperature), temperature);
}

bool TRun::AppendTenths(std::int64_t seconds, std::int16_t tenths) {
    // Divides by 10.0 exactly as TenthsOf does in its check, so a reading has the same float in
    // its block's summary whichever way it came in.
    return Store(seconds, tenths,
                 tenths == FailedTenths ? std::numeric_limits<float>::quiet_NaN()
                                        : static_cast<float>(tenths / 10.0));
}

bool TRun::Store(std::int64_t seconds, std::int16_t tenths, float temperature) {
    // The first reading fixes the run's base. Later ones are kept as distances from it, which is
    // what lets 32 bits hold them.
    if (Steps.empty())
        BaseSeconds = seconds;
    const std::int64_t offset = seconds - BaseSeconds;
    // All refusals come before the first change to the vectors, so a refused reading leaves the
    // run as it was. The count is limited because Far and Odd keep a reading's index in 32 bits.
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max() ||
        Steps.size() >= std::numeric_limits<std::uint32_t>::max())
        return false;
    // Must run before a new block is added, since Blocks.back() then still holds the previous
    // reading. Equal seconds keep the run ordered; one step back clears the flag for good.
    if (!Steps.empty() && offset < Blocks.back().LastOffset)
        Ordered = false;
    const std::size_t i = Steps.size();
    // The block's summary grows with it: one comparison a reading.
    if (i % BlockReadings == 0) {
        Blocks.emplace_back();
        Blocks.back().Low = std::numeric_limits<float>::quiet_NaN();
    }
    TBlock& block = Blocks.back();
    // A new block's FirstOffset is not set until Include runs at the end, so the first reading's
    // step is given as 0 directly. In a block that starts at offset 100, a reading at offset 125
    // has step 25.
    const std::int64_t step = i % BlockReadings == 0 ? 0 : offset - block.FirstOffset;
    if (step >= 0 && step < FarStep) {
        Steps.push_back(static_cast<std::uint16_t>(step));
    } else {
        // FarStep is a marker, not a distance. It stands for a step too long for the field or a
        // negative one, and the real offset goes to Far under the reading's index. Indexes only
        // grow here, so Far stays sorted for the binary search in FarOffset.
        Steps.push_back(FarStep);
        Far.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::int32_t>(offset));
    }
    Tenths.push_back(tenths);
    // At the end, so Odd stays in the order of the readings.
    if (tenths == OddTenths)
        Odd.emplace_back(static_cast<std::uint32_t>(i), temperature);
    if (tenths == FailedTenths)
        ++Failed;
    // The place within the block is passed in 8 bits, so BlockReadings must not exceed 256.
    Include(block, temperature, static_cast<std::int32_t>(offset),
            static_cast<std::uint8_t>(i % BlockReadings));
    return true;
}

std::int32_t TRun::FarOffset(std::size_t i) const {
    // Relies on Far being sorted by index. A reading without an entry there gives 0, so the answer
    // means something only where the step is FarStep.
    const auto far = std::lower_bound(Far.begin(), Far.end(), i,
                                      [](const std::pair<std::uint32_t, std::int32_t>& entry,
                                         std::size_t at) { return entry.first < at; });
    return far != Far.end() && far->first == i ? far->second : 0;
}

void TRun::StoreTemperature(std::size_t i, float temperature) {
    // Keeps Odd in line with Tenths: an entry exists exactly for the readings marked OddTenths.
    // The same search finds an existing entry or the place where a new one keeps Odd sorted.
    // Failed and the block's summary are left to SetTemperature.
    const auto odd = std::lower_bound(Odd.begin(), Odd.end(), i,
                                      [](const std::pair<std::uint32_t, float>& entry,
                                         std::size_t at) { return entry.first < at; });
    const bool wasOdd = odd != Odd.end() && odd->first == i;
    Tenths[i] = TenthsOf(temperature);
    if (Tenths[i] == OddTenths) {
        if (wasOdd)
            odd->second = temperature;
        else
            Odd.insert(odd, {static_cast<std::uint32_t>(i), temperature});
    } else if (wasOdd) {
        Odd.erase(odd);
    }
}

float TRun::Special(std::size_t i) const {
    // Serves the two markers in Tenths: a failure is NaN, and an odd temperature comes from Odd by
    // binary search.
    if (Tenths[i] == FailedTenths)
        return std::numeric_limits<float>::quiet_NaN();
    const auto odd = std::lower_bound(Odd.begin(), Odd.end(), i,
                                      [](const std::pair<std::uint32_t, float>& entry,
                                         std::size_t at) { return entry.first < at; });
    return odd != Odd.end() && odd->first == i ? odd->second
                                               : std::numeric_limits<float>::quiet_NaN();
}

void TRun::SetTemperature(std::size_t i, float temperature) {
    // The old reading must be looked at before StoreTemperature overwrites it, or the count of
    // failures would drift.
    Failed -= std::isnan(TemperatureAt(i)) ? 1 : 0;
    Failed += std::isnan(temperature) ? 1 : 0;
    StoreTemperature(i, temperature);
    // The block is summed up afresh because the replaced reading may have been its lowest, its
    // highest or its only failure, which the summary alone cannot undo.
    SummarizeBlock(i / BlockReadings);
}

void TRun::SummarizeBlock(std::size_t index) {
    TBlock block;
    block.Low = block.High = std::numeric_limits<float>::quiet_NaN();
    const std::size_t first = index * BlockReadings;
    // The last block may be only partly filled, so its end is cut at the number of readings.
    const std::size_t end = std::min(Steps.size(), first + BlockReadings);
    for (std::size_t i = first; i < end; ++i) {
        Include(block, TemperatureAt(i), OffsetAt(i), static_cast<std::uint8_t>(i - first));
    }
    Blocks[index] = block;
}

void TRun::Reserve(std::size_t readings) {
    if (readings <= Steps.capacity() - Steps.size())
        return;
    Steps.reserve(Steps.size() + readings);
    Tenths.reserve(Steps.size() + readings);
    // One more than the full blocks, for the readings that fill only part of the last one.
    Blocks.reserve((Steps.size() + readings) / BlockReadings + 1);
}

void TRun::Trim() {
    // A reservation far beyond the readings is given back; a small one is
    // not worth a copy.
    if (Steps.capacity() - Steps.size() > Steps.size() / 8 + BlockReadings) {
        Steps.shrink_to_fit();
        Tenths.shrink_to_fit();
        Blocks.shrink_to_fit();
    }
}

std::size_t TRun::LowerBound(double seconds) const {
    // A binary search, so it gives a meaningful place only while the run's seconds are in order.
    // It finds the first reading at or after the given time, or Size() if there is none: for
    // seconds 10, 20, 20, 30 and the time 20 it returns 1.
    const double target = seconds - static_cast<double>(BaseSeconds);
    std::size_t low = 0;
    std::size_t high = Size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (OffsetAt(middle) < target)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t TRun::UpperBound(double seconds) const {
    // Finds the first reading later than the given time: for seconds 10, 20, 20, 30 and the time
    // 20 it returns 3. Together with LowerBound's 1 this encloses both readings at 20.
    const double target = seconds - static_cast<double>(BaseSeconds);
    std::size_t low = 0;
    std::size_t high = Size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (!(target < OffsetAt(middle)))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void TRun::SecondsRange(double& low, double& high) const {
    if (Steps.empty()) {
        low = high = 0;
        return;
    }
    // In an ordered run the ends are the first and last readings. Otherwise each offset has to be
    // looked at, as the extremes may lie anywhere.
    if (Ordered) {
        low = SecondsAt(0);
        high = SecondsAt(Steps.size() - 1);
        return;
    }
    std::int32_t first = OffsetAt(0);
    std::int32_t last = first;
    for (std::size_t i = 1; i < Steps.size(); ++i) {
        const std::int32_t offset = OffsetAt(i);
        first = std::min(first, offset);
        last = std::max(last, offset);
    }
    low = static_cast<double>(BaseSeconds + first);
    high = static_cast<double>(BaseSeconds + last);
}

TTempLogParser::TTempLogParser(TDateOrder order) : Order(order) {}

void TTempLogParser::Reset() {
    // Order, given at construction, is kept, while FileOrder is dropped: what one file's dates
    // proved does not carry over to the next.
    RunList.clear();
    ExpectedReadings = 0;
    Pending.clear();
    Overlong = false;
    AwaitingStart = false;
    FileOrder.reset();
    SkippedCount = 0;
    FirstSkipped.clear();
    LineCount = 0;
    ReadingCount = 0;
}

void TTempLogParser::Feed(const char* data, std::size_t length) {
    const char* const end = data + length;
    // The data may be cut anywhere, even within a line. Pending carries the unfinished beginning
    // of a line from one call to the next, and a line is handed on only when its line feed arrives
    // or Finish is called.
    while (data < end) {
        const char* const newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
        const char* const stop = newline ? newline : end;
        const std::size_t piece = static_cast<std::size_t>(stop - data);
        if (!Overlong) {
            // Tested before anything is appended, so Pending does not grow beyond MaxLine, even in
            // a file without line feeds. The rest of such a line is then passed over up to its
            // line feed.
            if (Pending.size() + piece > MaxLine) {
                Overlong = true;
                Pending.clear();
            } else if (newline && Pending.empty()) {
                TakeLine(data, piece); // the common case: no copy
            } else {
                Pending.append(data, piece);
                if (newline) {
                    TakeLine(Pending.data(), Pending.size());
                    Pending.clear();
                }
            }
        }
        if (newline && Overlong) {
            Overlong = false;
            // An overlong line is still reported once, so that line numbers stay right. A length
            // above MaxLine tells TakeLine not to touch the null pointer.
            TakeLine(nullptr, MaxLine + 1);
        }
        data = newline ? newline + 1 : end;
    }
}

void TTempLogParser::Finish() {
    // The last line may lack its line feed and so still wait in Pending or be marked Overlong.
    // Call this after the last Feed, or that line is lost.
    if (Overlong) {
        Overlong = false;
        TakeLine(nullptr, MaxLine + 1);
    } else if (!Pending.empty()) {
        TakeLine(Pending.data(), Pending.size());
    }
    Pending.clear();
}

TRun& TTempLogParser::CurrentRun() {
    // Records in front of any header still need a run; this one has no start line, and its
    // HeaderLine is not set.
    if (RunList.empty())
        NewRun();
    return RunList.back();
}

void TTempLogParser::Expect(std::size_t bytes) {
    // Kept as a total that includes the readings already taken, so that NewRun can subtract later
    // progress. With 100 readings taken and room for 900 more expected, the total is 1000, and a
    // run that starts after 400 readings reserves 600.
    ExpectedReadings = ReadingCount + bytes / ShortRecordBytes;
    if (!RunList.empty())
        RunList.back().Reserve(ExpectedReadings - ReadingCount);
}

void TTempLogParser::NewRun() {
    // The finished run gives back its spare room before the next one reserves for all the readings
    // still expected; otherwise a file of many short runs would hold that much memory for each of
    // them.
    if (!RunList.empty())
        RunList.back().Trim();
    RunList.emplace_back();
    if (ExpectedReadings > ReadingCount)
        RunList.back().Reserve(ExpectedReadings - ReadingCount);
}

void TTempLogParser::TakeLine(const char* data, std::size_t length) {
    // Every line counts, also empty and overlong ones, so the numbers in HeaderLine and
    // FirstSkipped are those of the file.
    ++LineCount;
    TLine line;
    if (length <= MaxLine) {
        // A byte-order mark, if an editor put one in front of the file.
        if (LineCount == 1 && length >= 3 && std::string_view(data, 3) == "\xEF\xBB\xBF") {
            data += 3;
            length -= 3;
        }
        std::int64_t seconds;
        std::int16_t tenths;
        // Tried first because nearly every line of a log is a record. A false result says only
        // that the general rules must decide.
        if (QuickRecord(data, length, seconds, tenths)) {
            TakeReading(CurrentRun().AppendTenths(seconds, tenths));
            return;
        }
        line = ClassifyLine(data, length);
    }
    switch (line.Kind) {
    case TLineKind::Empty:
    case TLineKind::ColumnHeader:
        break;
    case TLineKind::Separator:
        // A separator opens the next run; one that waits for its start line
        // already is that run.
        if (!(AwaitingStart && !RunList.empty() && RunList.back().Size() == 0))
            NewRun();
        // Tells the start line that follows to fill in this run instead of opening another.
        AwaitingStart = true;
        break;
    case TLineKind::StartLine: {
        // A start line without a separator, or one behind a run that already has a start line or
        // readings, opens a run of its own. HeaderLine 0 means no start line yet, as lines are
        // counted from 1.
        if (!(AwaitingStart && !RunList.empty() && RunList.back().Size() == 0 &&
              RunList.back().HeaderLine == 0))
            NewRun();
        AwaitingStart = false;
        TRun& run = RunList.back();
        run.TimeText = line.TimeText;
        run.DateText = line.DateText;
        run.HeaderLine = static_cast<int>(std::min<std::size_t>(LineCount, INT32_MAX));
        // A date such as 22/12/2026 settles the order of the file's slash
        // dates: the same program wrote them all, in one region.
        if (!FileOrder) {
            FileOrder = DateOrderOf(line.DateText);
            // Dates read before the order was known are read again. If Order is MonthFirst,
            // 05/06/2026 was taken as 6 May; a later 22/06/2026 proves day first, and the earlier
            // run moves to 5 June.
            if (FileOrder && *FileOrder != Order)
                for (TRun& earlier : RunList)
                    if (!earlier.DateText.isEmpty())
                        earlier.Date = ParseDateText(earlier.DateText, *FileOrder);
        }
        run.Date = ParseDateText(line.DateText, FileOrder.value_or(Order));
        run.Time = ParseTimeText(line.TimeText);
        break;
    }
    case TLineKind::Record: {
        TakeReading(CurrentRun().Append(line.Seconds, line.Temperature));
        break;
    }
    case TLineKind::Malformed:
        Skip();
        break;
    }
}

void TTempLogParser::TakeReading(bool stored) {
    if (!stored) {
        Skip();
        return;
    }
    // Once a run has a reading, it no longer waits for a start line; the next start line belongs
    // to a new run.
    AwaitingStart = false;
    ++ReadingCount;
}

void TTempLogParser::Skip() {
    // Every skipped line is counted, but only the first ten line numbers are kept, so a file that
    // is no log at all does not fill the list.
    ++SkippedCount;
    if (FirstSkipped.size() < 10)
        FirstSkipped.push_back(LineCount);
}

void PlaceRuns(std::vector<TRun>& runs, const QDateTime& fileModified) {
    // The time from a run's start to its last reading, in milliseconds. Seconds below zero count
    // as no length.
    const auto span = [](const TRun& run) {
        return static_cast<qint64>(std::max(0.0, run.LastSeconds()) * 1000.0);
    };
    std::ptrdiff_t firstPlaced = -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TRun& run = runs[i];
        // Stays null until a run has been placed. Only a run with its own date can therefore be
        // the first; undated ones in front of it are passed over here and placed backwards at the
        // end.
        const TRun* previous = firstPlaced >= 0 && i > 0 ? &runs[i - 1] : nullptr;
        if (run.Dated()) {
            run.StartMs = QDateTime(run.Date, run.Time).toMSecsSinceEpoch();
            run.Approximate = false;
        } else if (previous && run.Time.isValid()) {
            const qint64 previousEnd = previous->EndMs();
            // A run with only a time of day gets the day on which the previous run ended, or the
            // next day if that would start it too early: after an end at 23:50, a start at 00:10
            // falls on the following day.
            QDateTime start(QDateTime::fromMSecsSinceEpoch(previousEnd).date(), run.Time);
            if (start.toMSecsSinceEpoch() < previousEnd)
                start = start.addDays(1);
            run.StartMs = start.toMSecsSinceEpoch();
            run.Approximate = true;
        } else if (previous) {
            // With no usable time either, the run is put directly behind the previous one.
            run.StartMs = previous->EndMs();
            run.Approximate = true;
        } else {
            continue;
        }
        if (firstPlaced < 0)
            firstPlaced = static_cast<std::ptrdiff_t>(i);
    }
    if (runs.empty())
        return;
    std::ptrdiff_t next = firstPlaced;
    if (next < 0) {
        TRun& last = runs.back();
        // No run has a date, so the file's last change is taken as the moment of the last reading:
        // a file modified at 12:00 whose last run lasts 3600 seconds gives a start at 11:00.
        last.StartMs = fileModified.toMSecsSinceEpoch() - span(last);
        last.Approximate = true;
        next = static_cast<std::ptrdiff_t>(runs.size()) - 1;
    }
    // Goes backwards because each start is worked out from the one after it: a run is taken to end
    // exactly where the next begins.
    for (std::ptrdiff_t i = next - 1; i >= 0; --i) {
        runs[i].StartMs = runs[i + 1].StartMs - span(runs[i]);
        runs[i].Approximate = true;
    }
}

} // namespace Plot
