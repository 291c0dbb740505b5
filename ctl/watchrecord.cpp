// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/watchrecord.h"

#include "ctl/alarmwatch.h"
#include "ctl/output.h"
#include "ctl/programwatch.h"
#include "ctl/site/tenths.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

namespace Ctl {

// Turns each reading of a controller into its records: an entry in the station's log, a CSV line
// to a file or stdout, and a text or JSON line when the CSV does not occupy stdout. Record drives
// this, and takes the program's and alarm rules' parts from the helpers below it. The header kept
// in CsvHeader decides which fields a row gets, so rows and header agree. A failed log write goes
// back to the caller, while a failed CSV write is only counted and told on Err. Alarm rules are
// set after construction, so Alarms has to come before the first Record that should show them.
TWatchRecord::TWatchRecord(const TContext& c, const std::string& csvPath,
                           const std::string& columns, const TProgramWatch* programs, bool several)
    : Context(c), CsvPath(csvPath), Programs(programs), Several(several),
      ToStdout(IsStdio(csvPath)) {
    if (ToStdout)
        c.Line(columns);
    else if (!csvPath.empty())
        Csv.emplace(csvPath, columns);
    // The rows follow the columns the opened file reports, not the ones asked for; the argument
    // counts only when there is no file.
    CsvHeader = Csv ? Csv->Columns() : columns;
}

void TWatchRecord::WriteCsv(const std::string& line) {
    if (ToStdout)
        Context.Line(line);
    else if (Csv)
        NoteCsvWrite(Csv->Write(line + "\n"));
}

bool TWatchRecord::Record(TStation& station, const TReading& r) {
    bool logWritten = true;
    // With several controllers each line names its own; with one, the
    // lines and the CSV columns stay as they always were.
    const std::string address = std::to_string(station.Address);
    // rfind from position 0 can match only at the start, so this is a prefix test. The header
    // decides about the address field here, not Several, which governs the text lines alone.
    const bool csvAddress = CsvHeader.rfind(CsvColumnsWithAddress, 0) == 0;
    // The trailing comma opens the temperature field. For time T and address 3 this is "T,3,", and
    // a failed reading adds no temperature, which leaves that field empty and the later ones in
    // their columns.
    const std::string csvStart = r.Time + (csvAddress ? "," + address : std::string()) + ",";
    const std::string textStart = r.Time + (Several ? "  address " + address : std::string());
    if (r.Status == MbOk) {
        // The cast reads the register's 16 bits as signed tenths of a degree: 0xFFF6 becomes -10
        // and is logged as -1.0.
        const int tenths = static_cast<std::int16_t>(r.Value);
        if (station.Log)
            logWritten = station.Log->Append(static_cast<float>(tenths) / 10.0f);
        WriteCsv(csvStart + TenthsText(tenths) + ProgramCsv(station) + AlarmCsv(station));
        // WriteCsv has already put this reading on stdout, where a text or JSON line would break
        // up the CSV.
        if (ToStdout)
            return logWritten;
        if (Context.Common.Json) {
            nlohmann::json line = {{"time", r.Time},
                                   {"address", station.Address},
                                   {"temperature_c", TenthsJson(tenths)}};
            ProgramJson(station, line);
            if (AlarmWatch)
                line["alarm"] = AlarmWatch->RaisedRules(station.Address);
            Context.Json(line);
        } else
            Context.Line(textStart + "  " + TenthsText(tenths) + " C" + ProgramText(station));
        return logWritten;
    }
    ++station.Failed;
    // A failed reading still takes its place in the log; infinity marks it, a value that no 16-bit
    // reading divided by ten can reach.
    if (station.Log)
        logWritten = station.Log->Append(std::numeric_limits<float>::infinity());
    WriteCsv(csvStart + ProgramCsv(station) + AlarmCsv(station));
    // Built only to have StatusText word the failure; it is not thrown.
    const ETransaction failure{"read register 0 (temperature)", r.Status,   false, station.Address,
                               Context.Controller.Link.Delay,   r.Exception};
    if (ToStdout) {
        // stdout holds the CSV alone: why the line is empty goes to Err.
        Context.Io.Err << "hv5ctl: " << textStart << " no reading: "
                       << (r.PortError.empty() ? StatusText(failure) : "port error") << '\n';
        return logWritten;
    }
    nlohmann::json failed = {
        {"time", r.Time}, {"address", station.Address}, {"temperature_c", nullptr}};
    ProgramJson(station, failed);
    if (AlarmWatch)
        failed["alarm"] = AlarmWatch->RaisedRules(station.Address);
    // A port error takes precedence: its line carries port_error in place of status and exception.
    if (Context.Common.Json && !r.PortError.empty()) {
        failed["port_error"] = r.PortError;
        Context.Json(failed);
    } else if (Context.Common.Json) {
        failed["status"] = r.Status;
        if (r.Exception)
            failed["exception"] = *r.Exception;
        Context.Json(failed);
    } else if (!r.PortError.empty()) {
        Context.Line(textStart + "  no reading: port error" + ProgramText(station));
    } else {
        Context.Line(textStart + "  no reading: " + StatusText(failure) + ProgramText(station));
    }
    return logWritten;
}

std::string TWatchRecord::ProgramCsv(const TStation& station) const {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // "," + a temporary string.
    std::string fields;
    // A column in the header gets its comma even when the value is unknown, so later fields do not
    // shift. The set temperature comes from the station, not from the run as in ProgramText and
    // ProgramJson.
    if (CsvHas(CsvSetpointColumn)) {
        fields += ',';
        if (station.SetpointTenths)
            fields += TenthsText(*station.SetpointTenths);
    }
    if (CsvHas(CsvSegmentColumn)) {
        const auto part = Programs ? Programs->RecordPart(station.Address) : std::nullopt;
        fields += ',';
        if (part)
            fields += std::to_string(part->Segment);
    }
    return fields;
}

std::string TWatchRecord::ProgramText(const TStation& station) const {
    const auto part = Programs ? Programs->RecordPart(station.Address) : std::nullopt;
    if (!part)
        return {};
    return (part->SetpointTenths ? "  set " + TenthsText(*part->SetpointTenths) + " C"
                                 : std::string()) +
           "  segment " + std::to_string(part->Segment) + " " + part->Kind;
}

void TWatchRecord::ProgramJson(const TStation& station, nlohmann::json& line) const {
    const auto part = Programs ? Programs->RecordPart(station.Address) : std::nullopt;
    if (!part)
        return;
    // Without a set temperature the key stays, with a JSON null as its value.
    line["setpoint_c"] =
        part->SetpointTenths ? TenthsJson(*part->SetpointTenths) : nlohmann::json();
    line["segment"] = part->Segment;
    line["kind"] = part->Kind;
}

std::string TWatchRecord::AlarmCsv(const TStation& station) const {
    if (!CsvHas(CsvAlarmColumn))
        return {};
    std::string field(1, ',');
    if (AlarmWatch)
        field += AlarmWatch->RaisedText(station.Address);
    return field;
}

// Looks only behind the fixed leading columns. The comma added to both sides makes whole names
// match: ",setpoint_c," is not found in a longer name that merely starts the same way. The min
// keeps substr from throwing when the header is shorter than those columns.
bool TWatchRecord::CsvHas(std::string_view column) const {
    const std::size_t base = CsvHeader.rfind(CsvColumnsWithAddress, 0) == 0
                                 ? std::string_view(CsvColumnsWithAddress).size()
                                 : std::string_view(CsvColumns).size();
    return (CsvHeader.substr(std::min(base, CsvHeader.size())) + ",")
               .find(std::string(column) + ",") != std::string::npos;
}

// Speaks only when the state changes: two failed writes followed by a good one give one message
// for the failure, one for the recovery, and a Lost of 2. It reads Csv's error, so it may be
// called only while Csv is set.
void TWatchRecord::NoteCsvWrite(bool written) {
    if (!written && !CsvState.Failing)
        Context.Io.Err << "hv5ctl: cannot write to " << CsvPath << ": "
                       << std::strerror(Csv->LastError())
                       << "; the watch goes on, and so does the CSV file with the next line that "
                          "can be written\n";
    if (written && CsvState.Failing)
        Context.Io.Err << "hv5ctl: " << CsvPath << " is written again\n";
    CsvState.Failing = !written;
    if (!written)
        ++CsvState.Lost;
}

} // namespace Ctl
