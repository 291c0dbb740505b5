#include "ctl.h"

#include "loger.h"
#include "paramfile.h"
#include "registers.h"
#include "sleep.h"
#include "tmodbus.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>

namespace Ctl {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Settings from the command line

struct TCommon {
    std::string Port = "COM1";
    int Address = 2;
    int Delay = 300;
    bool Fast = false;
    bool Json = false;
};

struct TSetOptions {
    std::optional<std::string> Setpoint;
    std::string Display;
    std::string Heating;
};

struct TParamsOptions {
    std::optional<std::string> Save;
    std::optional<std::string> Load;
};

struct TAddressOptions {
    int NewAddress = 0;
    bool Restart = false;
};

struct TScanOptions {
    int From = 1;
    int To = 247;
};

struct TWatchOptions {
    double Interval = 10.0;
    long long Count = 0; // 0: until SIGINT
    std::string Log;
    std::string Csv;
};

constexpr const char* CommonUsage = "hv5ctl [-p PORT] [-a ADDRESS] [--delay MS] [--fast] [--json]";

// ---------------------------------------------------------------------------
// Failures that end a command

// A transaction that failed, as the user reads it.
struct ETransaction {
    std::string What; // "read register 0 (temperature)"
    int Status;       // as the link returned it
    bool Combined;    // the OR of an EEPROM access's two statuses
    int Address;
    int Delay;
};

// A file named on the command line that cannot be used.
struct EFileError {
    std::string Message;
};

// Bad input found after the options were parsed.
struct EUsage {
    std::string Message;
    std::string Usage;
};

std::string StatusText(const ETransaction& t) {
    const std::string noReply = "no complete reply within " + std::to_string(t.Delay) +
                                " ms (no controller at " + std::to_string(t.Address) +
                                ", or an exception reply)";
    if (t.Combined) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(t.Status & 0xFF));
        const bool checkFailed = (t.Status & 0xFF) == 0xFF;
        return std::string("status ") + hex + ", " +
               (checkFailed ? "a reply failed its checks (address, function, length or CRC)"
                            : noReply);
    }
    if (t.Status == -1)
        return "status -1, the reply failed its checks (address, function, length, CRC, or an "
               "echo that differs from the request)";
    return "status " + std::to_string(t.Status) + ", " + noReply;
}

std::string TransactionMessage(const ETransaction& t) {
    return t.What + " at address " + std::to_string(t.Address) + " failed: " + StatusText(t);
}

const char* RegisterName(std::uint16_t reg) {
    switch (reg) {
    case RegTemperature:
        return "temperature";
    case RegSetpoint:
        return "set temperature";
    case RegDisplay:
        return "display";
    case RegHeating:
        return "heating";
    case RegEeAddress:
        return "EEPROM pointer";
    case RegEeData:
        return "EEPROM data";
    default:
        return "?";
    }
}

std::string CellName(std::uint8_t cell) {
    if (cell == EeBusAddress)
        return "bus address";
    if (cell < 16)
        return std::string(ParamNames[cell / 4]) + ", byte " + std::to_string(cell % 4 + 1);
    return "?";
}

// ---------------------------------------------------------------------------
// The controller through the link: every failed transaction throws

class TController {
public:
    explicit TController(TModBus& link) : Link(link) {}

    std::uint16_t Read(std::uint16_t reg) {
        std::uint16_t value = 0;
        const int status = Link.ReadRegister(reg, value, Link.Address);
        if (status != 0)
            throw Failure("read register " + std::to_string(reg) + " (" + RegisterName(reg) + ")",
                          status, false);
        return value;
    }
    void Write(std::uint16_t reg, std::uint16_t value) {
        const int status = Link.WriteRegister(reg, value, Link.Address);
        if (status != 0)
            throw Failure("write " + std::to_string(value) + " to register " + std::to_string(reg) +
                              " (" + RegisterName(reg) + ")",
                          status, false);
    }
    std::uint8_t ReadCell(std::uint8_t cell) {
        std::uint8_t byte = 0;
        const std::uint8_t status = Link.ReadEeprom(cell, byte);
        if (status != 0)
            throw Failure("read EEPROM cell " + std::to_string(cell) + " (" + CellName(cell) + ")",
                          status, true);
        return byte;
    }
    void WriteCell(std::uint8_t cell, std::uint8_t value) {
        const std::uint8_t status = Link.WriteEeprom(cell, value);
        if (status != 0)
            throw Failure("write EEPROM cell " + std::to_string(cell) + " (" + CellName(cell) + ")",
                          status, true);
    }
    void Restart() {
        const int status = Link.Restart();
        if (status != 0)
            throw Failure("restart (0xFFFF to register 100)", status, false);
    }

    TModBus& Link;

private:
    ETransaction Failure(std::string what, int status, bool combined) const {
        return ETransaction{std::move(what), status, combined, Link.Address, Link.Delay};
    }
};

// ---------------------------------------------------------------------------
// Output helpers

// Tenths of a degree as text: 235 -> "23.5", -50 -> "-5.0".
std::string TenthsText(int tenths) {
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    return (tenths < 0 ? "-" : "") + std::to_string(whole) + "." + std::to_string(tenth);
}

// The number that prints as the shortest text of a float ("0.1", not
// 0.100000001490116); null for what JSON cannot carry.
json FloatJson(float value) {
    if (!std::isfinite(value))
        return nullptr;
    return std::strtod(FloatText(value).c_str(), nullptr);
}

json TenthsJson(int tenths) {
    return tenths / 10.0;
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// A bar that fills on stderr while a command runs, only on a terminal.
class TProgress {
public:
    TProgress(TCtlIo& io, std::string label, int total)
        : Io(io), Label(std::move(label)), Total(total) {}
    ~TProgress() { Clear(); }

    void Show(int done, const std::string& note = {}) {
        if (!Io.ErrIsTerminal || Total <= 0)
            return;
        constexpr int Width = 30;
        const int filled = static_cast<int>(static_cast<long long>(done) * Width / Total);
        std::string line = "\r" + Label + " [" + std::string(filled, '#') +
                           std::string(Width - filled, '.') + "] " + std::to_string(done) + "/" +
                           std::to_string(Total);
        if (!note.empty())
            line += "  " + note;
        // Blanks over the rest of a longer line before it.
        const std::size_t length = line.size();
        if (length < Drawn)
            line += std::string(Drawn - length, ' ');
        Drawn = length;
        Io.Err << line << std::flush;
    }
    void Clear() {
        if (Drawn == 0)
            return;
        Io.Err << "\r" << std::string(Drawn, ' ') << "\r" << std::flush;
        Drawn = 0;
    }

private:
    TCtlIo& Io;
    std::string Label;
    int Total;
    std::size_t Drawn = 0;
};

// Local time as ISO 8601 with the offset from UTC: 2026-12-22T14:03:21+01:00.
std::string IsoLocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t moment = std::chrono::system_clock::to_time_t(when);
    // One thread: the C library's shared results are read at once.
    const std::tm local = *std::localtime(&moment);
    const std::tm utc = *std::gmtime(&moment);
    // Both break down the same moment: their difference is the offset.
    auto days = [](const std::tm& t) {
        // Days from the civil date (proleptic Gregorian), for whole differences.
        const long long y = t.tm_year + 1900 - (t.tm_mon < 2 ? 1 : 0);
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const long long yoe = y - era * 400;
        const long long m = t.tm_mon + 1;
        const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    const long long offset = (days(local) - days(utc)) * 86400 +
                             (local.tm_hour - utc.tm_hour) * 3600LL +
                             (local.tm_min - utc.tm_min) * 60LL + (local.tm_sec - utc.tm_sec);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long long minutes = std::llabs(offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

// The whole text as a number, "." as decimal point whatever the locale.
bool ParseNumber(const std::string& text, double& value) {
    std::string_view digits = text;
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus)
        digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-'))
        return false;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc{} && result.ptr == digits.data() + digits.size();
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    return text;
}

// Writes the whole text or says why not; a failed write leaves no half file
// under the name.
void WriteWholeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        throw EFileError{"cannot write " + path + ": " + std::strerror(errno)};
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        std::remove(temporary.c_str());
        throw EFileError{"cannot write " + path + ": " + std::strerror(error ? error : EIO)};
    }
    // rename does not replace an existing file everywhere (Windows).
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        std::remove(temporary.c_str());
        throw EFileError{"cannot write " + path + ": " + std::strerror(renameError)};
    }
}

// ---------------------------------------------------------------------------
// The commands

struct TContext {
    TCtlIo& Io;
    const TCommon& Common;
    TController& Controller;

    void Line(const std::string& text) const { Io.Out << text << '\n' << std::flush; }
    void Json(const json& value) const { Io.Out << value.dump() << '\n' << std::flush; }
};

int Status(const TContext& c) {
    TController& ctl = c.Controller;
    const int temperature = static_cast<std::int16_t>(ctl.Read(RegTemperature));
    const int setpoint = ctl.Read(RegSetpoint);
    const bool display = ctl.Read(RegDisplay) != 0;
    const bool heating = ctl.Read(RegHeating) != 0;
    if (c.Common.Json) {
        c.Json({{"address", ctl.Link.Address},
                {"temperature_c", TenthsJson(temperature)},
                {"setpoint_c", TenthsJson(setpoint)},
                {"display", display},
                {"heating", heating}});
    } else {
        c.Line("temperature      " + TenthsText(temperature) + " C");
        c.Line("set temperature  " + TenthsText(setpoint) + " C");
        c.Line(std::string("display          ") + OnOff(display));
        c.Line(std::string("heating          ") + OnOff(heating));
    }
    return ExitDone;
}

constexpr const char* SetUsage = "set [--setpoint T] [--display on|off] [--heating on|off]";

// The set temperature by the control window's rules: rounded to a tenth, 0 to
// 6553.5; anything else is refused before a frame is sent.
std::uint16_t SetpointFromText(const std::string& text) {
    double value = 0;
    std::uint16_t tenths = 0;
    if (!ParseNumber(text, value) || !SetpointTenths(value, tenths))
        throw EUsage{"--setpoint wants a temperature from 0 to 6553.5 C (rounded to a tenth), "
                     "not '" +
                         text + "'",
                     SetUsage};
    return tenths;
}

int Set(const TContext& c, const TSetOptions& o) {
    // Everything is checked before the first frame goes out.
    std::optional<std::uint16_t> setpoint;
    if (o.Setpoint)
        setpoint = SetpointFromText(*o.Setpoint);
    std::optional<bool> display;
    if (!o.Display.empty())
        display = o.Display == "on";
    std::optional<bool> heating;
    if (!o.Heating.empty())
        heating = o.Heating == "on";
    if (!setpoint && !display && !heating)
        throw EUsage{"set needs --setpoint, --display or --heating", SetUsage};

    TController& ctl = c.Controller;
    // In the control window's order: set temperature, display, heating.
    if (setpoint)
        ctl.Write(RegSetpoint, *setpoint);
    if (display)
        ctl.Write(RegDisplay, *display ? 1 : 0);
    if (heating)
        ctl.Write(RegHeating, *heating ? 1 : 0);

    // The echo says the controller took the frame; the read says it kept the value.
    std::vector<std::string> differences;
    json result = json::object();
    if (setpoint) {
        const std::uint16_t back = ctl.Read(RegSetpoint);
        if (back != *setpoint)
            differences.push_back("set temperature reads back " + TenthsText(back) +
                                  " C after writing " + TenthsText(*setpoint) + " C");
        result["setpoint_c"] = TenthsJson(back);
        if (!c.Common.Json)
            c.Line("set temperature  " + TenthsText(back) + " C");
    }
    auto checkSwitch = [&](std::uint16_t reg, bool wanted, const char* name) {
        const bool back = ctl.Read(reg) != 0;
        if (back != wanted)
            differences.push_back(std::string(name) + " reads back " + OnOff(back) +
                                  " after writing " + OnOff(wanted));
        result[name] = back;
        if (!c.Common.Json)
            c.Line(std::string(name) + std::string(17 - std::strlen(name), ' ') + OnOff(back));
    };
    if (display)
        checkSwitch(RegDisplay, *display, "display");
    if (heating)
        checkSwitch(RegHeating, *heating, "heating");

    if (c.Common.Json) {
        result["address"] = ctl.Link.Address;
        result["differences"] = differences;
        c.Json(result);
    }
    for (const std::string& d : differences)
        c.Io.Err << "hv5ctl: " << d << '\n';
    return differences.empty() ? ExitDone : ExitController;
}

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
        result[ParamNames[n]] = FloatJson(params.Values[n]);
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

int ShowParams(const TContext& c, const std::optional<std::string>& save) {
    const std::string savePath = save.value_or("");
    const TParams params = ReadParams(c, true);
    if (save) {
        std::ostringstream comment;
        comment << "HV5 regulator parameters, read by hv5ctl " << HV5_VERSION << " from "
                << c.Common.Port << " at address " << unsigned(c.Controller.Link.Address) << "\n"
                << IsoLocalTime(std::chrono::system_clock::now());
        WriteWholeFile(savePath, FormatParams(params, comment.str()));
        for (std::size_t n = 0; n < 4; ++n) {
            if (!std::isfinite(params.Values[n]))
                c.Io.Err << "hv5ctl: warning: " << ParamNames[n] << " is not a finite number ("
                         << HexBytes(BytesOf(params.Values[n]))
                         << "); params --load refuses the file until it is mended\n";
        }
    }
    if (c.Common.Json) {
        json result = ParamsJson(params);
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
    std::array<std::uint8_t, 16> cells{};
    for (std::size_t n = 0; n < 4; ++n) {
        const auto bytes = BytesOf(wanted.Values[n]);
        std::copy(bytes.begin(), bytes.end(), cells.begin() + 4 * n);
    }
    {
        TProgress progress(c.Io, "writing", 16);
        for (int cell = 0; cell < 16; ++cell) {
            progress.Show(cell);
            try {
                c.Controller.WriteCell(static_cast<std::uint8_t>(cell), cells[cell]);
            } catch (ETransaction&) {
                progress.Clear();
                if (cell > 0)
                    c.Io.Err << "hv5ctl: cells 0 to " << cell - 1 << " were written, cells " << cell
                             << " to 15 were not\n";
                throw;
            }
        }
        progress.Show(16);
    }

    const TParams stored = ReadParams(c, wanted.Address.has_value());
    std::vector<std::string> differences;
    json differenceJson = json::array();
    for (std::size_t n = 0; n < 4; ++n) {
        const auto written = BytesOf(wanted.Values[n]);
        const auto back = BytesOf(stored.Values[n]);
        if (written == back)
            continue;
        differences.push_back(std::string(ParamNames[n]) + ": wrote " +
                              FloatText(wanted.Values[n]) + " (" + HexBytes(written) +
                              "), reads back " + FloatText(stored.Values[n]) + " (" +
                              HexBytes(back) + ")");
        differenceJson.push_back({{"name", ParamNames[n]},
                                  {"written", FloatJson(wanted.Values[n])},
                                  {"read_back", FloatJson(stored.Values[n])}});
    }
    if (wanted.Address && stored.Address && *wanted.Address != *stored.Address)
        c.Io.Err << "hv5ctl: note: the file's address " << *wanted.Address
                 << " differs from the stored address " << *stored.Address
                 << "; params --load does not change it (hv5ctl address " << *wanted.Address
                 << " does)\n";

    if (c.Common.Json) {
        json result = ParamsJson(stored);
        result["loaded_from"] = path;
        result["differences"] = differenceJson;
        c.Json(result);
    } else {
        PrintParams(c, stored);
        c.Line(differences.empty() ? "written from " + path + " and read back the same"
                                   : "written from " + path + "; the read-back differs");
    }
    for (const std::string& d : differences)
        c.Io.Err << "hv5ctl: " << d << '\n';
    return differences.empty() ? ExitDone : ExitController;
}

// After a restart the controller may need a moment before it answers.
constexpr int RestartTries = 5;
constexpr std::uint32_t RestartPauseMs = 200;

int ChangeAddress(const TContext& c, const TAddressOptions& o) {
    TController& ctl = c.Controller;
    const auto address = static_cast<std::uint8_t>(o.NewAddress);
    ctl.WriteCell(EeBusAddress, address);
    const std::uint8_t stored = ctl.ReadCell(EeBusAddress);
    if (stored != address) {
        c.Io.Err << "hv5ctl: the bus address cell reads back " << unsigned(stored)
                 << " after writing " << unsigned(address) << '\n';
        return ExitController;
    }
    bool answers = false;
    if (o.Restart) {
        ctl.Restart();
        ctl.Link.Address = address;
        for (int attempt = 1;; ++attempt) {
            try {
                ctl.Read(RegTemperature);
                answers = true;
                break;
            } catch (ETransaction& failure) {
                if (attempt == RestartTries) {
                    failure.What += " after the restart";
                    throw;
                }
            }
            Platform::Sleep(RestartPauseMs);
        }
    }
    if (c.Common.Json) {
        json result = {{"address", address}, {"restarted", o.Restart}};
        if (o.Restart)
            result["answers"] = answers;
        c.Json(result);
    } else if (o.Restart) {
        c.Line("stored address " + std::to_string(address) + ", restarted, answers at " +
               std::to_string(address));
    } else {
        c.Line("stored address " + std::to_string(address) +
               "; the controller answers at it after a restart (hv5ctl restart)");
    }
    return ExitDone;
}

int Restart(const TContext& c) {
    c.Controller.Restart();
    if (c.Common.Json)
        c.Json({{"restarted", true}});
    else
        c.Line("restarted");
    return ExitDone;
}

constexpr const char* ScanUsage = "scan [--from A --to B]";

int Scan(const TContext& c, const TScanOptions& o) {
    if (o.From > o.To)
        throw EUsage{"--from " + std::to_string(o.From) + " is above --to " + std::to_string(o.To),
                     ScanUsage};
    TModBus& link = c.Controller.Link;
    const int total = o.To - o.From + 1;
    TProgress progress(c.Io, "scanning", total);
    json found = json::array();
    json wrong = json::array();
    std::string foundText;
    for (int address = o.From; address <= o.To; ++address) {
        progress.Show(address - o.From, foundText.empty() ? "" : "found:" + foundText);
        // The link checks a reply's address against its own.
        link.Address = static_cast<std::uint8_t>(address);
        std::uint16_t value = 0;
        const int status = link.ReadRegister(RegTemperature, value, link.Address);
        if (status == 0) {
            const int tenths = static_cast<std::int16_t>(value);
            found.push_back({{"address", address}, {"temperature_c", TenthsJson(tenths)}});
            foundText += " " + std::to_string(address);
            if (!c.Common.Json) {
                progress.Clear();
                c.Line("address " + std::to_string(address) + ": answered, temperature " +
                       TenthsText(tenths) + " C");
            }
        } else if (status == -1) {
            wrong.push_back({{"address", address}, {"status", status}});
            if (!c.Common.Json) {
                progress.Clear();
                c.Line("address " + std::to_string(address) +
                       ": answered wrong (status -1, the reply failed its checks)");
            }
        }
    }
    progress.Show(total, foundText.empty() ? "" : "found:" + foundText);
    progress.Clear();
    if (c.Common.Json)
        c.Json({{"from", o.From}, {"to", o.To}, {"found", found}, {"answered_wrong", wrong}});
    if (found.empty()) {
        c.Io.Err << "hv5ctl: no controller answered at addresses " << o.From << " to " << o.To
                 << '\n';
        return ExitController;
    }
    return ExitDone;
}

// SIGINT while watch runs: the reading under way is finished and recorded
// first.
volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int) {
    Interrupted = 1;
}

constexpr const char* WatchUsage = "watch [--interval S] [--count N] [--log FILE] [--csv FILE]";

// Sleeps until the moment (Platform::MonotonicMs), in steps short enough for
// Ctrl+C to end the wait; false when it did.
bool WaitUntil(std::uint64_t due) {
    constexpr std::uint64_t StepMs = 100;
    for (;;) {
        if (Interrupted)
            return false;
        const std::uint64_t now = Platform::MonotonicMs();
        if (now >= due)
            return true;
        Platform::Sleep(static_cast<std::uint32_t>(std::min(StepMs, due - now)));
    }
}

class TCsvFile {
public:
    explicit TCsvFile(const std::string& path) : Path(path) {
        File = std::fopen(path.c_str(), "ab");
        if (File == nullptr)
            throw EFileError{"cannot open " + path + " for appending: " + std::strerror(errno)};
        // A new or empty file gets the header; an old one goes on below its own.
        std::fseek(File, 0, SEEK_END);
        if (std::ftell(File) == 0)
            Write("time,temperature_c\n");
    }
    ~TCsvFile() { std::fclose(File); }
    TCsvFile(const TCsvFile&) = delete;
    TCsvFile& operator=(const TCsvFile&) = delete;

    // The whole line on disk, or EFileError.
    void Write(const std::string& line) {
        const bool written = std::fwrite(line.data(), 1, line.size(), File) == line.size();
        if (!written || std::fflush(File) != 0)
            throw EFileError{"cannot write to " + Path + ": " + std::strerror(errno)};
    }

private:
    std::string Path;
    std::FILE* File;
};

int Watch(const TContext& c, const TWatchOptions& o) {
    if (!(o.Interval >= 0.5 && o.Interval <= 86400))
        throw EUsage{"--interval wants seconds from 0.5 to 86400", WatchUsage};
    // The files first: a name that cannot be written costs no frame.
    std::optional<TLog> log;
    if (!o.Log.empty()) {
        try {
            log.emplace(o.Log);
        } catch (const ELogError& error) {
            throw EFileError{"cannot open the log " + o.Log + " (" + error.what() + ")"};
        }
    }
    std::optional<TCsvFile> csv;
    if (!o.Csv.empty())
        csv.emplace(o.Csv);
    if (log)
        log->Begin();

    const TWallClock wall =
        c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
    const auto intervalMs = static_cast<std::uint64_t>(std::llround(o.Interval * 1000));

    Interrupted = 0;
    using THandler = void (*)(int);
    const THandler previous = std::signal(SIGINT, OnInterrupt);
    struct TRestore {
        THandler Handler;
        ~TRestore() { std::signal(SIGINT, Handler == SIG_ERR ? SIG_DFL : Handler); }
    } restore{previous};

    TController& ctl = c.Controller;
    long long readings = 0;
    long long failed = 0;
    bool logFailing = false;
    bool portDown = false;
    bool hadPortError = false;
    long long lost = 0; // records the log could not write
    const std::uint64_t start = Platform::MonotonicMs();
    for (std::uint64_t slot = 0; o.Count == 0 || readings < o.Count;) {
        // Each reading has its slot at start + slot * interval, so that the
        // time of the transactions does not add up; a slot missed (a reading
        // that took longer than the interval) is skipped, not caught up.
        if (!WaitUntil(start + slot * intervalMs))
            break;
        const std::uint64_t now = Platform::MonotonicMs();
        std::uint16_t value = 0;
        int status = 0;
        // A port that fails under the watch (an adapter pulled out) costs the
        // readings due meanwhile, which are recorded as failed, and is opened
        // again at each one, as hv5panel does; the user hears of it once.
        std::string portError;
        try {
            if (portDown)
                ctl.Link.Reopen();
            if (portDown)
                c.Io.Err << "hv5ctl: port " << c.Common.Port << " is open again\n";
            portDown = false;
            status = ctl.Link.ReadRegister(RegTemperature, value, ctl.Link.Address);
        } catch (const ECommError& error) {
            portError = CommErrorTextEnglish(error);
            if (!portDown)
                c.Io.Err << "hv5ctl: port " << c.Common.Port << ": " << portError
                         << "; the watch goes on and opens it again at each reading\n";
            portDown = true;
            hadPortError = true;
            status = -2;
        }
        const std::string time = IsoLocalTime(wall());
        ++readings;
        bool logWritten = true;
        const int tenths = static_cast<std::int16_t>(value);
        if (status == 0) {
            if (log)
                logWritten = log->Append(static_cast<float>(tenths) / 10.0f);
            if (csv)
                csv->Write(time + "," + TenthsText(tenths) + "\n");
            if (c.Common.Json)
                c.Json({{"time", time}, {"temperature_c", TenthsJson(tenths)}});
            else
                c.Line(time + "  " + TenthsText(tenths) + " C");
        } else {
            ++failed;
            if (log)
                logWritten = log->Append(std::numeric_limits<float>::infinity());
            if (csv)
                csv->Write(time + ",\n");
            const ETransaction failure{"read register 0 (temperature)", status, false,
                                       ctl.Link.Address, ctl.Link.Delay};
            if (c.Common.Json && !portError.empty())
                c.Json({{"time", time}, {"temperature_c", nullptr}, {"port_error", portError}});
            else if (c.Common.Json)
                c.Json({{"time", time}, {"temperature_c", nullptr}, {"status", status}});
            else if (!portError.empty())
                c.Line(time + "  no reading: port error");
            else
                c.Line(time + "  no reading: " + StatusText(failure));
        }
        // The log keeps its file whole and tries again with the next record;
        // the user hears of it once per outage.
        if (!logWritten && !logFailing)
            c.Io.Err << "hv5ctl: cannot write to the log " << o.Log << ": "
                     << std::strerror(log->LastError())
                     << "; the log goes on with the next reading that can be written\n";
        if (logWritten && logFailing)
            c.Io.Err << "hv5ctl: the log " << o.Log << " is written again\n";
        logFailing = !logWritten;
        if (!logWritten)
            ++lost;
        slot = (now - start) / intervalMs + 1;
        if (Interrupted)
            break;
    }
    if (failed > 0)
        c.Io.Err << "hv5ctl: " << failed << " of " << readings << " readings failed\n";
    if (hadPortError)
        return ExitPort;
    if (lost > 0) {
        c.Io.Err << "hv5ctl: " << lost << " of " << readings << " readings are not in " << o.Log
                 << '\n';
        return ExitUsage;
    }
    return failed > 0 ? ExitController : ExitDone;
}

// ---------------------------------------------------------------------------
// The command line

int Usage(TCtlIo& io, const std::string& message, const std::string& commandUsage) {
    io.Err << "hv5ctl: " << message << '\n'
           << "usage: " << CommonUsage << ' '
           << (commandUsage.empty() ? std::string("COMMAND [OPTIONS]") : commandUsage) << '\n'
           << "(hv5ctl --help lists the commands and options)\n";
    return ExitUsage;
}

} // namespace

int RunCtl(const std::vector<std::string>& args, TCtlIo& io) {
    TCommon common;
    TSetOptions setOptions;
    TParamsOptions paramsOptions;
    TAddressOptions addressOptions;
    TScanOptions scanOptions;
    TWatchOptions watchOptions;

    CLI::App app{"The HV5 temperature controller from the command line: a Modbus RTU master "
                 "on a serial line, 1200 baud 8E1.",
                 "hv5ctl"};
    app.set_version_flag("--version", std::string("hv5ctl ") + HV5_VERSION,
                         "Print the version and exit");
    // At most one; that there is one is checked after parsing, so that an
    // unknown option is reported as such and not as a missing command.
    app.require_subcommand(0, 1);
    // The common options may also stand after the command.
    app.fallthrough();
    app.add_option("-p,--port", common.Port,
                   "Serial port: COM1 ... COM9 (on Linux /dev/ttyS0 ... /dev/ttyS8, or the "
                   "device in HV5_COM1 ... HV5_COM9), or a device path")
        ->capture_default_str();
    app.add_option("-a,--address", common.Address, "The controller's bus address")
        ->check(CLI::Range(1, 255))
        ->capture_default_str();
    app.add_option("--delay", common.Delay, "Reply wait of each transaction, ms")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    app.add_flag("--fast", common.Fast,
                 "End each transaction as soon as its reply is complete (Delay at the longest), "
                 "keeping 3.5 characters of silence before the next request");
    app.add_flag("--json", common.Json, "Machine-readable output");

    CLI::App* status =
        app.add_subcommand("status", "The temperature, set temperature, display and heating");
    CLI::App* set =
        app.add_subcommand("set", "Write the set temperature, display or heating; read back");
    set->add_option("--setpoint", setOptions.Setpoint,
                    "Set temperature, C: rounded to a tenth, 0 to 6553.5");
    set->add_option("--display", setOptions.Display, "Display on or off")
        ->check(CLI::IsMember({"on", "off"}));
    set->add_option("--heating", setOptions.Heating, "Heating on or off")
        ->check(CLI::IsMember({"on", "off"}));
    CLI::App* params = app.add_subcommand(
        "params", "Read Kp, Ti, Td, Tp and the stored bus address (34 transactions)");
    CLI::Option* save = params->add_option("--save", paramsOptions.Save, "Also write them to FILE");
    CLI::Option* load = params->add_option(
        "--load", paramsOptions.Load,
        "Write Kp, Ti, Td, Tp from FILE into cells 0 to 15 instead, and read them back");
    save->excludes(load);
    CLI::App* address =
        app.add_subcommand("address", "Store a new bus address in the controller (cell 32)");
    address->add_option("NEW", addressOptions.NewAddress, "The new address")
        ->required()
        ->check(CLI::Range(1, 247));
    address->add_flag("--restart", addressOptions.Restart,
                      "Then restart the controller and check that it answers at NEW");
    CLI::App* restart = app.add_subcommand("restart", "Restart the controller");
    CLI::App* scan =
        app.add_subcommand("scan", "Look for controllers: one read of register 0 per address");
    scan->add_option("--from", scanOptions.From, "First address")
        ->check(CLI::Range(1, 255))
        ->capture_default_str();
    scan->add_option("--to", scanOptions.To, "Last address")
        ->check(CLI::Range(1, 255))
        ->capture_default_str();
    CLI::App* watch = app.add_subcommand(
        "watch", "Read the temperature at every interval until --count or Ctrl+C");
    watch->add_option("--interval", watchOptions.Interval, "Seconds between readings")
        ->capture_default_str();
    watch->add_option("--count", watchOptions.Count, "Readings to take, 0 for no end")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    watch->add_option("--log", watchOptions.Log, "Append to FILE in hv5panel's temp.log format");
    watch->add_option("--csv", watchOptions.Csv, "Append time,temperature_c lines to FILE");

    const struct {
        CLI::App* Command;
        const char* Usage;
    } usages[] = {{status, "status"},
                  {set, SetUsage},
                  {params, "params [--save FILE | --load FILE]"},
                  {address, "address NEW [--restart]"},
                  {restart, "restart"},
                  {scan, ScanUsage},
                  {watch, WatchUsage}};
    auto commandUsage = [&]() -> std::string {
        for (const auto& u : usages) {
            if (u.Command->parsed())
                return u.Usage;
        }
        return {};
    };

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0)
            return app.exit(error, io.Out, io.Err); // --help, --version
        return Usage(io, error.what(), commandUsage());
    }
    if (app.get_subcommands().empty())
        return Usage(
            io, "a command is needed: status, set, params, address, restart, scan or watch", {});

    // A params file is taken whole before the port is opened: a bad one
    // costs no frame.
    std::optional<TParams> loaded;
    try {
        if (params->parsed() && paramsOptions.Load) {
            const std::string text = ReadWholeFile(*paramsOptions.Load);
            try {
                loaded = ParseParams(text);
            } catch (const EParamFile& bad) {
                throw EFileError{*paramsOptions.Load +
                                 (bad.Line ? ":" + std::to_string(bad.Line) : std::string()) +
                                 ": " + bad.what() + "; nothing was written"};
            }
        }
    } catch (const EFileError& error) {
        io.Err << "hv5ctl: " << error.Message << '\n';
        return ExitUsage;
    }

    TModBus link(DeferOpen);
    link.Address = static_cast<std::uint8_t>(common.Address);
    link.Delay = common.Delay;
    link.WaitMode = common.Fast ? TWaitMode::Fast : TWaitMode::Fixed;
    TController controller(link);
    const TContext context{io, common, controller};
    try {
        link.ChangePort(common.Port);
        if (status->parsed())
            return Status(context);
        if (set->parsed())
            return Set(context, setOptions);
        if (params->parsed())
            return loaded ? LoadParams(context, *loaded, *paramsOptions.Load)
                          : ShowParams(context, paramsOptions.Save);
        if (address->parsed())
            return ChangeAddress(context, addressOptions);
        if (restart->parsed())
            return Restart(context);
        if (scan->parsed())
            return Scan(context, scanOptions);
        if (watch->parsed())
            return Watch(context, watchOptions);
        return Usage(io, "no command", {});
    } catch (const ETransaction& failure) {
        const std::string message = TransactionMessage(failure);
        io.Err << "hv5ctl: " << message << '\n';
        if (common.Json)
            context.Json({{"error",
                           {{"message", message},
                            {"transaction", failure.What},
                            {"address", failure.Address},
                            {"status", failure.Status}}}});
        return ExitController;
    } catch (const ECommError& error) {
        const std::string message = "port " + common.Port + ": " + CommErrorTextEnglish(error);
        io.Err << "hv5ctl: " << message << '\n';
        if (common.Json)
            context.Json({{"error", {{"message", message}, {"port", common.Port}}}});
        return ExitPort;
    } catch (const EUsage& usage) {
        return Usage(io, usage.Message, usage.Usage);
    } catch (const EFileError& error) {
        io.Err << "hv5ctl: " << error.Message << '\n';
        return ExitUsage;
    } catch (const std::exception& error) {
        io.Err << "hv5ctl: " << error.what() << '\n';
        return ExitUsage;
    }
}

} // namespace Ctl
