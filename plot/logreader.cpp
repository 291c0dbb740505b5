// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/logreader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Plot {

// Sorts the input by its first line and hands every byte to one of two parsers, so callers use
// both formats through one interface. Bytes wait in Start only while the first line is incomplete.
// Once chosen, Kind holds until Reset, and the accessors read from the parser it selects; before
// that they answer from the temp.log parser, which has been fed nothing yet.
TLogReader::TLogReader(TDateOrder order) : Log(order) {}

void TLogReader::Decide(bool atEnd) {
    const std::size_t end = Start.find('\n');
    // Start past MaxLine is judged without a line end, which bounds what is held back.
    if (end == std::string::npos && !atEnd && Start.size() <= TCtlCsvParser::MaxLine)
        return;
    // With no line end, end is npos and substr takes all of Start.
    Kind = IsCtlCsvHeader(Start.substr(0, end)) ? TKind::Csv : TKind::TempLog;
    const std::string bytes = std::move(Start);
    Start.clear();
    if (Kind == TKind::Csv) {
        if (Expected > 0)
            Csv.Expect(Expected);
        Csv.Feed(bytes.data(), bytes.size());
    } else {
        if (Expected > 0)
            Log.Expect(Expected);
        Log.Feed(bytes.data(), bytes.size());
    }
}

void TLogReader::Feed(const char* data, std::size_t length) {
    if (Kind == TKind::Unknown && Start.empty()) {
        // The first line is whole in this piece (as good as always): no copy.
        const void* end = std::memchr(data, '\n', std::min(length, TCtlCsvParser::MaxLine + 1));
        if (end != nullptr) {
            const std::size_t line = static_cast<std::size_t>(static_cast<const char*>(end) - data);
            Kind = IsCtlCsvHeader(std::string(data, line)) ? TKind::Csv : TKind::TempLog;
            if (Kind == TKind::TempLog && Expected > 0)
                Log.Expect(Expected);
            if (Kind == TKind::Csv && Expected > 0)
                Csv.Expect(Expected);
        }
    }
    if (Kind == TKind::Unknown) {
        Start.append(data, length);
        Decide(false);
    } else if (Kind == TKind::Csv) {
        Csv.Feed(data, length);
    } else {
        Log.Feed(data, length);
    }
}

void TLogReader::Expect(std::size_t bytes) {
    if (Kind == TKind::TempLog)
        Log.Expect(bytes);
    else if (Kind == TKind::Csv)
        Csv.Expect(bytes);
    else
        Expected = bytes;
}

void TLogReader::Finish() {
    // A short input without any line end is still undecided here; its held bytes must reach a
    // parser before that is finished.
    if (Kind == TKind::Unknown && !Start.empty())
        Decide(true);
    if (Kind == TKind::Csv)
        Csv.Finish();
    else
        Log.Finish();
}

void TLogReader::Reset() {
    Kind = TKind::Unknown;
    Log.Reset();
    Csv.Reset();
    Start.clear();
    // Forgets the announced size too, so Expect must follow Reset, not precede it.
    Expected = 0;
}

void TLogReader::Place(const QDateTime& fileModified) {
    if (Kind != TKind::Csv)
        PlaceRuns(Log.Runs(), fileModified);
}

const std::vector<TRun>& TLogReader::Runs() const {
    return IsCsv() ? Csv.Runs() : Log.Runs();
}

std::vector<TRun>& TLogReader::Runs() {
    return IsCsv() ? Csv.Runs() : Log.Runs();
}

const std::vector<TRunExtras>& TLogReader::Extras() const {
    return IsCsv() ? Csv.Extras() : NoExtras;
}

const TRunExtras* TLogReader::ExtrasOf(std::size_t run) const {
    const std::vector<TRunExtras>& extras = Extras();
    // For temp.log the list is empty, so every index gives null.
    return run < extras.size() ? &extras[run] : nullptr;
}

std::size_t TLogReader::Skipped() const {
    return IsCsv() ? Csv.Skipped() : Log.Skipped();
}

std::size_t TLogReader::Lines() const {
    return IsCsv() ? Csv.Lines() : Log.Lines();
}

std::size_t TLogReader::Readings() const {
    return IsCsv() ? Csv.Readings() : Log.Readings();
}

} // namespace Plot
