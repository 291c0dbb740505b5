// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// temp.log's texts, the one place that spells them: TLog writes them, the
// reader (templog.h) looks for them. Every text is Windows-1250 bytes.
//
// A run opens with its header block, each line ending in LogLineEnd:
//
//     ---------------------------------------------------------  (57 hyphens)
//     Rozpoczęto log o godzinie: TIME. W dniu: DATE
//     Temp [st C]<TAB>Czas [s]
//
// TIME and DATE are the writer's regional texts. Then one record per
// reading: the temperature with one decimal and "." as decimal point (or
// LogFailedReading), LogFieldSeparator, the whole seconds since the header.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view LogLineEnd = "\r\n";

inline constexpr char LogSeparatorChar = '-';
inline constexpr std::size_t LogSeparatorLength = 57;

// The start line's words: "Rozpocz", "ę" (LogStartLetter), then the rest up
// to the time; a reader that meets the ę in another character set still
// knows the line by the words around it.
inline constexpr std::string_view LogStartBefore = "Rozpocz";
inline constexpr std::string_view LogStartLetter = "\xEA"; // ę in Windows-1250
inline constexpr std::string_view LogStartAfter = "to log o godzinie:";
// What follows the time: a full stop, and the words in front of the date.
inline constexpr char LogTimeEnd = '.';
inline constexpr std::string_view LogDateWords = "W dniu:";

inline constexpr std::string_view LogColumnHeader = "Temp [st C]\tCzas [s]";

// A record's fields and what stands for a failed reading.
inline constexpr std::string_view LogFieldSeparator = "\t\t";
inline constexpr std::string_view LogFailedReading = "+INF";
inline constexpr int LogTemperatureDecimals = 1;

// The header block of a run whose regional texts (Windows-1250) are
// timeText and dateText, line ends included.
inline std::string LogHeaderBlock(std::string_view timeText, std::string_view dateText) {
    std::string block(LogSeparatorLength, LogSeparatorChar);
    block += LogLineEnd;
    block += LogStartBefore;
    block += LogStartLetter;
    block += LogStartAfter;
    block += ' ';
    block += timeText;
    block += LogTimeEnd;
    block += ' ';
    block += LogDateWords;
    block += ' ';
    block += dateText;
    block += LogLineEnd;
    block += LogColumnHeader;
    block += LogLineEnd;
    return block;
}
