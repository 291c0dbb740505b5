// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/station.h"

#include "ctl/commands.h"
#include "ctl/csvfile.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace Ctl {

// Ties a station's log to what the user hears: opening turns the log's exceptions into EFileError,
// and after each record the outcome is compared with LogFailing, kept in the station, so that only
// a change of state is told.
void OpenLog(TStation& station) {
    try {
        station.Log.emplace(station.LogPath);
    } catch (const ELogHeld& held) {
        throw EFileError{"the log " + held.Path + LogHeldByAnother +
                         ": stop it or name another log"};
    } catch (const ELogError& error) {
        // The log's own message is the window's, in Polish.
        throw EFileError{
            "cannot open the log " + station.LogPath + ": " +
            (error.SystemError != 0 ? std::strerror(error.SystemError) : error.what())};
    }
}

void NoteLogWrite(std::ostream& err, TStation& station, bool written) {
    const std::string& path = station.LogPath;
    if (station.Log && station.Log->TakeStartedAnew())
        err << "hv5ctl: the log " << path
            << " was deleted or renamed; it is written anew under its name, from the "
               "run's header on\n";
    // Needs an open Log whenever written is false, as LastError is read through it. EWOULDBLOCK
    // gets its own words because strerror's would not mention another writer.
    if (!written && !station.LogFailing)
        err << "hv5ctl: cannot write to the log " << path << ": "
            << (station.Log->LastError() == EWOULDBLOCK
                    ? "a file of that name is being written by another program"
                    : std::strerror(station.Log->LastError()))
            << "; the log goes on with the next reading that can be written\n";
    if (written && station.LogFailing)
        err << "hv5ctl: the log " << path << " is written again\n";
    // Set only after both tests above, which need the previous outcome: written, failed, failed,
    // written gives one outage message, one recovery message and Lost up by 2.
    station.LogFailing = !written;
    if (!written)
        ++station.Lost;
}

} // namespace Ctl
