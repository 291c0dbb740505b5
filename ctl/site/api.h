// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page and its API, as handlers on a cpp-httplib server that may serve
// other things beside them (/metrics): GET / (the page, Polish or English by
// Accept-Language), GET /site/NAME (its scripts and styles, the compiled-in
// files only), GET /api/controllers, GET /api/history, GET /api/events
// (Server-Sent Events), GET /api/programs (the files of the program folder)
// and, with a token, POST /api/controllers/ADDRESS and POST
// /api/programs/ADDRESS (start, pause, resume or stop a program).
// docs/PROGRAMS.md describes each answer.
//
// Every answer carries a Content-Security-Policy that allows the page's own
// scripts and styles only, X-Content-Type-Options: nosniff, and a charset
// with every text.
#include "ctl/site/history.h"
#include "ctl/site/hub.h"

#include <chrono>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace Site {

struct TSiteAccess {
    // The bearer token that control needs; nothing: the page is read-only.
    std::optional<std::string> Token;
    // How long a write may wait for the watch's turn of the bus.
    std::chrono::milliseconds ControlWait{10000};
    // Live streams open at once; more are answered 503, so that they cannot
    // take every thread of the server.
    std::size_t MaxStreams = 8;
    // Seconds between two readings, for the page's text.
    double IntervalS = 0;
    // The folder of the program files that the page may start; empty: none.
    std::string ProgramDir;
};

// Whether the two texts are equal, in a time that depends on their lengths
// only, not on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// The page's language for an Accept-Language header: "en" when English is
// preferred to Polish, else "pl".
std::string PageLanguage(const std::string& acceptLanguage);

// Registers the handlers. hub and history must outlive the server's use of
// them.
void RegisterSite(httplib::Server& server, TSiteHub& hub, THistory& history,
                  const TSiteAccess& access);

} // namespace Site
