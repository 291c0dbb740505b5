// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// temp.log as hv5panel writes it (Windows-1250, CR LF), built up in the tests
// of its reader, and the reader run over a whole text. Header-only: the tests
// that include it link the reader themselves.
#include "templog/templog.h"

#include <string>

// The line of dashes that opens every run.
inline const std::string Separator(57, '-');

// The header block of a run started at time on date.
inline std::string Header(const std::string& time, const std::string& date) {
    return Separator + "\r\nRozpocz\xEAto log o godzinie: " + time + ". W dniu: " + date +
           "\r\nTemp [st C]\tCzas [s]\r\n";
}

// One reading: the temperature as logged, seconds since the run's start.
inline std::string Record(const std::string& temperature, long long seconds) {
    return temperature + "\t\t" + std::to_string(seconds) + "\r\n";
}

// The reader after the whole of bytes and the end of the file.
inline Plot::TTempLogParser Parsed(const std::string& bytes,
                                   Plot::TDateOrder order = Plot::TDateOrder::DayFirst) {
    Plot::TTempLogParser parser(order);
    parser.Feed(bytes);
    parser.Finish();
    return parser;
}
