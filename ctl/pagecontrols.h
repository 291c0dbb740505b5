// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The writes the page asks for, served on the watch's own turn of the bus:
// the set temperature, heating and display written with their audit lines,
// the program actions handed to the programs, and the settings read back.
#include "ctl/commands.h"
#include "ctl/station.h"

#include <deque>
#include <functional>
#include <string>

namespace Ctl {

class THttpSite;
class TProgramWatch;

class TPageControls {
public:
    // http: the page whose queue is served; programs: those that take the
    // program actions, or nullptr (they are refused); stations: the watch's
    // controllers; portDown: the watch's port state, read at each write;
    // readSettings: reads the next of a station's settings due. Everything
    // given must outlive this.
    TPageControls(const TContext& c, THttpSite& http, TProgramWatch* programs,
                  std::string programDir, std::deque<TStation>& stations, const bool& portDown,
                  std::function<void(TStation&)> readSettings);

    // The writes the page asked for, on the bus now, each followed by a
    // read of the settings so that the page sees what the controller took.
    void Serve();

private:
    const TContext& Context;
    THttpSite& Http;
    TProgramWatch* Programs;
    std::string ProgramDir;
    std::deque<TStation>& Stations;
    const bool& PortDown;
    std::function<void(TStation&)> ReadSettings;
};

} // namespace Ctl
