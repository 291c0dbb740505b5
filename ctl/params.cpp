// SPDX-License-Identifier: GPL-3.0-or-later
// params: the regulator parameters in EEPROM cells 0 to 15 (and the stored
// bus address), shown, saved to a file, or loaded from one.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "ctl/stopsignal.h"
#include "link/registers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <sstream>

namespace Ctl {

using nlohmann::json;

std::vector<TParamsLoad> ParamsToLoad(const TCommandLine& line, TCtlIo& io) {
    if (line.Command != TCommand::Params || !line.Params.Load)
        return {};
    std::vector<TParamsLoad> loads;
    for (const int address : line.Common.Addresses) {
        const std::string path = ForAddress(*line.Params.Load, address);
        if (!loads.empty() && loads.back().Path == path) {
            loads.push_back(loads.back());
            continue;
        }
        const std::string text = ReadWholeInput(path, io.In ? *io.In : std::cin);
        const std::string name = IsStdio(path) ? "stdin" : path;
        try {
            loads.push_back({path, ParseParams(text)});
        } catch (const EParamFile& bad) {
            throw EFileError{name + (bad.Line ? ":" + std::to_string(bad.Line) : std::string()) +
                             ": " + bad.what() + "; nothing was written"};
        }
        for (const std::string& doubt : ParamDoubts(loads.back().Params))
            io.Err << "hv5ctl: warning: " << name << ": " << doubt
                   << "; it is written as given, as hv5tool writes it, and what the controller "
                      "makes of it is up to its firmware\n";
    }
    return loads;
}

namespace {

// A single's four bytes as the cells hold them, the most significant first.
std::array<std::uint8_t, 4> BytesOf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

float FloatOf(const std::uint8_t* bytes) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) << 24 |
                               static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    return std::bit_cast<float>(bits);
}

std::string HexBytes(const std::array<std::uint8_t, 4>& bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// Cells 0 to 15 (and with the address, cell 32), with progress.
TParams ReadParams(const TContext& c, bool withAddress) {
    const int total = withAddress ? 17 : 16;
    TProgress progress(c.Io, "reading", total);
    std::uint8_t cells[16];
    for (int cell = 0; cell < 16; ++cell) {
        progress.Show(cell);
        cells[cell] = c.Controller.ReadCell(static_cast<std::uint8_t>(cell));
    }
    TParams params;
    for (std::size_t n = 0; n < 4; ++n)
        params.Values[n] = FloatOf(cells + 4 * n);
    if (withAddress) {
        progress.Show(16);
        params.Address = c.Controller.ReadCell(EeBusAddress);
    }
    progress.Show(total);
    return params;
}

json ParamsJson(const TParams& params) {
    json result = json::object();
    for (std::size_t n = 0; n < 4; ++n)
        result[ParamKeys[n]] = FloatJson(params.Values[n]);
    if (params.Address)
        result["address"] = *params.Address;
    return result;
}

void PrintParams(const TContext& c, const TParams& params) {
    for (std::size_t n = 0; n < 4; ++n)
        c.Line(std::string(ParamNames[n]) + "      = " + FloatText(params.Values[n]));
    if (params.Address)
        c.Line("address = " + std::to_string(*params.Address));
}

// The file of params --save, with a warning for each value that --load will
// refuse.
void SaveParams(const TContext& c, const TParams& params, const std::string& path) {
    std::ostringstream comment;
    comment << "HV5 regulator parameters, read by hv5ctl " << HV5_VERSION << " from "
            << c.Common.Port << " at address " << unsigned(c.Controller.Link.Address) << "\n"
            << IsoLocalTime(std::chrono::system_clock::now());
    // To stdout the file is the whole output (ShowParams prints nothing else),
    // so that it can be piped into params --load -.
    const std::string text = FormatParams(params, comment.str());
    if (IsStdio(path))
        c.Io.Out << text << std::flush;
    else
        WriteWholeFile(path, text);
    for (std::size_t n = 0; n < 4; ++n) {
        const float value = params.Values[n];
        const bool subnormal = std::fpclassify(value) == FP_SUBNORMAL;
        if (!std::isfinite(value) || subnormal)
            c.Io.Err << "hv5ctl: warning: " << ParamNames[n]
                     << (subnormal ? " is too small for single precision's full digits ("
                                   : " is not a finite number (")
                     << HexBytes(BytesOf(value))
                     << "); params --load refuses the file until it is mended\n";
    }
}

// "Kp", "Kp and Ti", "Kp, Ti and Td" for the values from first to last - 1.
std::string NameList(std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t n = first; n < last; ++n) {
        if (n > first)
            text += n + 1 == last ? " and " : ", ";
        text += ParamNames[n];
    }
    return text;
}

// What the controller holds when a write fails at cell: the values before
// it whole, the one it belongs to torn (unless it was its first byte), the
// rest as they were.
void ReportBrokenWrite(const TContext& c, int cell) {
    const auto value = static_cast<std::size_t>(cell / 4);
    const int newBytes = cell % 4;
    if (cell > 0)
        c.Io.Err << "hv5ctl: cells 0 to " << cell - 1 << " were written, cells " << cell
                 << " to 15 were not\n";
    std::string state;
    if (value > 0)
        state = NameList(0, value) + " written whole";
    if (newBytes > 0)
        state += (state.empty() ? "" : "; ") + std::string(ParamNames[value]) +
                 " is torn: the controller holds " + std::to_string(newBytes) +
                 " byte(s) of the new value and " + std::to_string(4 - newBytes) +
                 " of the old, a mix that is in neither file";
    const std::size_t untouched = newBytes > 0 ? value + 1 : value;
    if (untouched < 4)
        state += (state.empty() ? "" : "; ") + NameList(untouched, 4) +
                 " not written, with the earlier value kept";
    c.Io.Err << "hv5ctl: " << state << '\n';
}

// How a write of the four values ended: how many were written whole, and the
// signal that stopped it (0 when none came).
struct TWriteOutcome {
    std::size_t Written = 4;
    int Signal = 0;
};

// Cells 0 to 15 from the four values, with progress. SIGINT and SIGTERM stop
// the sequence only between two values, so that each value is whole, old or
// new. A write that fails says what the controller holds before it is passed
// on.
TWriteOutcome WriteParams(const TContext& c, const TParams& wanted) {
    std::array<std::uint8_t, 16> cells{};
    for (std::size_t n = 0; n < 4; ++n) {
        const auto bytes = BytesOf(wanted.Values[n]);
        std::copy(bytes.begin(), bytes.end(), cells.begin() + 4 * n);
    }
    const TStopSignals stop;
    TProgress progress(c.Io, "writing", 16);
    for (std::size_t n = 0; n < 4; ++n) {
        if (stop.Caught() != 0)
            return {n, stop.Caught()};
        // One audit line for the value's four cells.
        AuditedSend(
            c, Audit::ParameterWrite(static_cast<int>(n), std::nullopt, wanted.Values[n]), [&] {
                for (int cell = static_cast<int>(4 * n); cell < static_cast<int>(4 * n + 4);
                     ++cell) {
                    progress.Show(cell);
                    try {
                        c.Controller.WriteCell(static_cast<std::uint8_t>(cell), cells[cell]);
                    } catch (ETransaction&) {
                        progress.Clear();
                        ReportBrokenWrite(c, cell);
                        throw;
                    }
                }
            });
    }
    progress.Show(16);
    return {4, stop.Caught()};
}

// The message of a load that a signal stopped, and its exit code.
int ReportStoppedLoad(const TContext& c, const TWriteOutcome& outcome) {
    std::string message = std::string("stopped by ") + TStopSignals::Name(outcome.Signal) + ": ";
    if (outcome.Written == 0)
        message += "nothing was written; the controller keeps its earlier values";
    else if (outcome.Written < 4)
        message += NameList(0, outcome.Written) + " written; " + NameList(outcome.Written, 4) +
                   " not written, with the earlier value kept; no value is torn";
    else
        message += "all four values were written, the read-back was not done";
    json written = json::array();
    for (std::size_t n = 0; n < outcome.Written; ++n)
        written.push_back(ParamKeys[n]);
    return ReportError(c.Io, c.Common.Json, message, ExitSignalBase + outcome.Signal,
                       {{"written", written}});
}

// The values that read back other than written, bit for bit.
struct TDifferences {
    std::vector<std::string> Text;
    json Json = json::array();
};

TDifferences CompareParams(const TParams& wanted, const TParams& stored) {
    TDifferences differences;
    for (std::size_t n = 0; n < 4; ++n) {
        const auto written = BytesOf(wanted.Values[n]);
        const auto back = BytesOf(stored.Values[n]);
        if (written == back)
            continue;
        differences.Text.push_back(std::string(ParamNames[n]) + ": wrote " +
                                   FloatText(wanted.Values[n]) + " (" + HexBytes(written) +
                                   "), reads back " + FloatText(stored.Values[n]) + " (" +
                                   HexBytes(back) + ")");
        differences.Json.push_back({{"name", ParamKeys[n]},
                                    {"written", FloatJson(wanted.Values[n])},
                                    {"read_back", FloatJson(stored.Values[n])}});
    }
    return differences;
}

} // namespace

int ShowParams(const TContext& c, const std::optional<std::string>& save) {
    const std::string savePath = save.value_or("");
    const TParams params = ReadParams(c, true);
    if (save)
        SaveParams(c, params, savePath);
    if (save && IsStdio(savePath))
        return ExitDone;
    if (c.Common.Json) {
        json result = ParamsJson(params);
        if (c.Common.Addresses.size() > 1)
            result["bus_address"] = c.Controller.Link.Address;
        if (save)
            result["saved_to"] = savePath;
        c.Json(result);
    } else {
        PrintParams(c, params);
        if (save)
            c.Line("saved to " + savePath);
    }
    return ExitDone;
}

int LoadParams(const TContext& c, const TParams& wanted, const std::string& path) {
    const TWriteOutcome outcome = WriteParams(c, wanted);
    if (outcome.Signal != 0)
        return ReportStoppedLoad(c, outcome);
    const TParams stored = ReadParams(c, wanted.Address.has_value());
    const TDifferences differences = CompareParams(wanted, stored);
    if (wanted.Address && stored.Address && *wanted.Address != *stored.Address)
        c.Io.Err << "hv5ctl: note: the file's address " << *wanted.Address
                 << " differs from the stored address " << *stored.Address
                 << "; params --load does not change it (hv5ctl address " << *wanted.Address
                 << " does)\n";

    const std::string source = IsStdio(path) ? std::string("stdin") : path;
    const int code = differences.Text.empty() ? ExitDone : ExitController;
    if (c.Common.Json) {
        json result = ParamsJson(stored);
        if (c.Common.Addresses.size() > 1)
            result["bus_address"] = c.Controller.Link.Address;
        result["loaded_from"] = path;
        result["differences"] = differences.Json;
        if (code != ExitDone)
            AddError(result, "written from " + source + "; the read-back differs", code);
        c.Json(result);
    } else {
        PrintParams(c, stored);
        c.Line(differences.Text.empty() ? "written from " + source + " and read back the same"
                                        : "written from " + source + "; the read-back differs");
    }
    for (const std::string& d : differences.Text)
        c.Io.Err << "hv5ctl: " << d << '\n';
    return code;
}

} // namespace Ctl
