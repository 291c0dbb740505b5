// SPDX-License-Identifier: GPL-3.0-or-later
// status and set: the four registers of the control window, read and written.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/registers.h"

#include <charconv>
#include <cstring>
#include <ostream>
#include <string_view>

namespace Ctl {

using nlohmann::json;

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

namespace {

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

// What set writes; a register left empty is not touched.
struct TSettings {
    std::optional<std::uint16_t> Setpoint;
    std::optional<bool> Display;
    std::optional<bool> Heating;
};

// Everything is checked before the first frame goes out. Throws EUsage.
TSettings SettingsFrom(const TSetOptions& o) {
    TSettings wanted;
    if (o.Setpoint)
        wanted.Setpoint = SetpointFromText(*o.Setpoint);
    if (!o.Display.empty())
        wanted.Display = o.Display == "on";
    if (!o.Heating.empty())
        wanted.Heating = o.Heating == "on";
    if (!wanted.Setpoint && !wanted.Display && !wanted.Heating)
        throw EUsage{"set needs --setpoint, --display or --heating", SetUsage};
    return wanted;
}

// In the control window's order: set temperature, display, heating; each
// with its audit line.
void WriteSettings(const TContext& c, const TSettings& wanted) {
    auto write = [&c](std::uint16_t reg, std::uint16_t value) {
        AuditedSend(c, Audit::RegisterWrite(reg, std::nullopt, value),
                    [&] { c.Controller.Write(reg, value); });
    };
    if (wanted.Setpoint)
        write(RegSetpoint, *wanted.Setpoint);
    if (wanted.Display)
        write(RegDisplay, *wanted.Display ? 1 : 0);
    if (wanted.Heating)
        write(RegHeating, *wanted.Heating ? 1 : 0);
}

// The echo says the controller took the frame; the read says it kept the
// value. Prints what reads back and tells each difference.
int ReadBack(const TContext& c, const TSettings& wanted) {
    TController& ctl = c.Controller;
    std::vector<std::string> differences;
    json result = json::object();
    if (wanted.Setpoint) {
        const std::uint16_t back = ctl.Read(RegSetpoint);
        if (back != *wanted.Setpoint)
            differences.push_back("set temperature reads back " + TenthsText(back) +
                                  " C after writing " + TenthsText(*wanted.Setpoint) + " C");
        result["setpoint_c"] = TenthsJson(back);
        if (!c.Common.Json)
            c.Line("set temperature  " + TenthsText(back) + " C");
    }
    auto checkSwitch = [&](std::uint16_t reg, bool on, const char* name) {
        const bool back = ctl.Read(reg) != 0;
        if (back != on)
            differences.push_back(std::string(name) + " reads back " + OnOff(back) +
                                  " after writing " + OnOff(on));
        result[name] = back;
        if (!c.Common.Json)
            c.Line(std::string(name) + std::string(17 - std::strlen(name), ' ') + OnOff(back));
    };
    if (wanted.Display)
        checkSwitch(RegDisplay, *wanted.Display, "display");
    if (wanted.Heating)
        checkSwitch(RegHeating, *wanted.Heating, "heating");

    const int code = differences.empty() ? ExitDone : ExitController;
    if (c.Common.Json) {
        result["address"] = ctl.Link.Address;
        result["differences"] = differences;
        if (code != ExitDone)
            AddError(result, differences.front(), code);
        c.Json(result);
    }
    for (const std::string& d : differences)
        c.Io.Err << "hv5ctl: " << d << '\n';
    return code;
}

} // namespace

int Set(const TContext& c, const TSetOptions& o) {
    const TSettings wanted = SettingsFrom(o);
    WriteSettings(c, wanted);
    return ReadBack(c, wanted);
}

} // namespace Ctl
