// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CSV file of the loops that record readings (watch, program run).
#include "ctl/commands.h"
#include "platform/filelock.h"
#include "templog/loger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Ctl {

// The CSV file, written record by record through temp.log's writer: each
// line is on disk whole or not at all, so a full disk never leaves a torn
// line for the next record or the next run to glue onto.
// The CSV file's columns, for one controller and for several. Its times are
// local, with their offset from UTC (IsoLocalTime), so that a file stays
// unambiguous across a change of summer time and between machines.
inline constexpr const char* CsvColumns = "time,temperature_c";
inline constexpr const char* CsvColumnsWithAddress = "time,address,temperature_c";
// What follows them, in this order: the set temperature last read or
// written (empty while unknown); with programs, the segment under way; when
// alarm rules are watched, the rules raised after each reading.
inline constexpr const char* CsvSetpointColumn = ",setpoint_c";
inline constexpr const char* CsvSegmentColumn = ",segment";
inline constexpr const char* CsvAlarmColumn = ",alarm";
// program run's, always with the address.
inline constexpr const char* ProgramCsvColumns = "time,address,temperature_c,setpoint_c,segment";

// A log that another writer has (Platform::LockForWriting).
inline constexpr const char* LogHeldByAnother =
    " is being written by another program (another hv5ctl watch, or hv5panel)";

class TCsvFile {
public:
    // columns: the header line a new or empty file starts with. An old file
    // with the columns of an older or other watch of the same kind (one
    // controller, or several) goes on with its own (Columns): its rows stay
    // alike. One of the other kind is refused (EFileError): rows of both
    // kinds in one file would break its readers.
    TCsvFile(const std::string& path, const std::string& columns) {
        // Read as well, to look at the last byte of an old file.
        Records.File = std::fopen(path.c_str(), "a+b");
        if (Records.File == nullptr)
            throw EFileError{"cannot open " + path + " for appending: " + std::strerror(errno)};
        // Taken before the file is read or written: a second watch leaves the
        // first's file as it was.
        if (!Platform::LockForWriting(Records.File)) {
            const int error = errno;
            std::fclose(Records.File);
            if (error == EWOULDBLOCK)
                throw EFileError{path + " is being written by another program (another hv5ctl "
                                        "watch): stop it or name another CSV file"};
            throw EFileError{"cannot lock " + path + " for writing: " + std::strerror(error)};
        }
        std::setvbuf(Records.File, nullptr, _IONBF, 0);
        std::fseek(Records.File, 0, SEEK_END);
        const long length = std::ftell(Records.File);
        // A new or empty file gets the header with its first line; an old one
        // goes on below its own, on a line of its own even when an older
        // writer left a torn last line.
        InForce = columns;
        if (length == 0) {
            Pending = columns + "\n";
        } else if (const std::string old = FirstLine(); old != columns && KnownColumns(old)) {
            if (Base(old) != Base(columns)) {
                std::fclose(Records.File);
                throw EFileError{path + " has the columns " + old + ", this watch writes " +
                                 columns + ": name another CSV file"};
            }
            InForce = old;
        }
        if (length > 0 && std::fseek(Records.File, -1, SEEK_END) == 0) {
            if (std::fgetc(Records.File) != '\n')
                Pending = "\n";
        }
        std::fseek(Records.File, 0, SEEK_END);
    }
    ~TCsvFile() { std::fclose(Records.File); }
    TCsvFile(const TCsvFile&) = delete;
    TCsvFile& operator=(const TCsvFile&) = delete;

    // The whole line on disk, or false with the file as it was.
    bool Write(const std::string& line) {
        const std::string text = Pending + line;
        if (!Records.Write(text.data(), text.size()))
            return false;
        Pending.clear();
        return true;
    }
    int LastError() const { return Records.Error; }
    // The header of the file's rows: the one given, or an old file's own.
    const std::string& Columns() const { return InForce; }
    // Whether the rows have the column (",setpoint_c" ...).
    bool Has(std::string_view column) const {
        return InForce.size() > Base(InForce).size() &&
               (InForce.substr(Base(InForce).size()) + ",").find(std::string(column) + ",") !=
                   std::string::npos;
    }

private:
    std::string FirstLine() {
        std::rewind(Records.File);
        char line[64] = {};
        if (std::fgets(line, sizeof line, Records.File) == nullptr)
            return {};
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // The columns every row of the kind has: with the address, or without.
    static std::string Base(const std::string& line) {
        return line.rfind(CsvColumnsWithAddress, 0) == 0 ? CsvColumnsWithAddress : CsvColumns;
    }
    // A header that a watch or program run has written: the base, then the
    // optional columns in their order, each at most once.
    static bool KnownColumns(const std::string& line) {
        for (const std::string base : {CsvColumnsWithAddress, CsvColumns}) {
            if (line.rfind(base, 0) != 0)
                continue;
            std::string rest = line.substr(base.size());
            for (const char* column : {CsvSetpointColumn, CsvSegmentColumn, CsvAlarmColumn})
                if (rest.rfind(column, 0) == 0)
                    rest.erase(0, std::string_view(column).size());
            if (rest.empty())
                return true;
        }
        return false;
    }

    TRecordFile Records;
    std::string Pending; // what goes in front of the next line
    std::string InForce; // the header of the rows
};

} // namespace Ctl
