// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How hv5ctl words what it reports: transactions and their statuses,
// registers and cells, temperatures, times, numbers in JSON, and the progress
// bar on stderr.
#include "ctl/commands.h"
#include "ctl/site/tenths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ctl {

// What the status of a failed transaction means: "status -2, no complete
// reply within 300 ms (...)".
std::string StatusText(const ETransaction& t);
// The whole message: the transaction, its address and StatusText.
std::string TransactionMessage(const ETransaction& t);

// A port error in one line, as a message or a clause of one goes on after
// it ("...: Input/output error (code 5); the watch goes on"): the link's
// English text without its closing period, and its advice, if any, behind
// "; " in place of a line of its own.
std::string PortErrorText(const ECommError& error);

// What ended a command, for scripts: under --json every exit but 0 also
// leaves {"error": MESSAGE, "exit": CODE} on stdout, on one line, with the
// fields that tell more (the transaction, the port) beside them.
// ErrorJson adds the two to a command's own result (or to an empty object);
// ReportError writes "hv5ctl: MESSAGE" to io.Err and, with json, the object
// to io.Out. ReportError returns exit.
void AddError(nlohmann::json& result, const std::string& message, int exit);
int ReportError(TCtlIo& io, bool json, const std::string& message, int exit,
                nlohmann::json fields = nlohmann::json::object());

// "temperature", "set temperature", ...; "?" for a register the controller
// does not have.
const char* RegisterName(std::uint16_t reg);
// "Kp, byte 1" ... "Tp, byte 4", "bus address"; "?" for any other cell.
std::string CellName(std::uint8_t cell);

// The number that prints as the shortest text of a float ("0.1", not
// 0.100000001490116); null for what JSON cannot carry.
nlohmann::json FloatJson(float value);

// Local time as ISO 8601 with the offset from UTC: 2026-12-22T14:03:21+01:00.
// Uses the C library's shared time results: one thread at a time.
std::string IsoLocalTime(std::chrono::system_clock::time_point when);

// A bar that fills on stderr while a command runs, only on a terminal; the
// destructor wipes it.
class TProgress {
public:
    TProgress(TCtlIo& io, std::string label, int total);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // Draws the bar at done of the total, with the note behind it.
    void Show(int done, const std::string& note = {});
    // Wipes the bar, so that a line can be printed where it was.
    void Clear();

private:
    TCtlIo& Io;
    std::string Label;
    int Total;
    std::size_t Drawn = 0;
};

} // namespace Ctl
