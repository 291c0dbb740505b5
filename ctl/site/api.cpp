// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/site/api.h"

#include "ctl/site/assets.h"
#include "ctl/site/programs.h"
#include "link/registers.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

namespace Site {

namespace {

// Serves the watch's web page, its live event stream and a JSON API on a cpp-httplib server.
// RegisterSite ties each route to a handler; the reading ones take their data from the hub, the
// history and the program folder. A write passes the token check, the address check and the check
// of its body, and only then goes through Carry to the hub, which hands back the result. Helpers
// that return false or nothing have already filled in the response, so their caller must simply
// return. The hub is shared by the handlers and the open streams.
constexpr const char* JsonType = "application/json; charset=utf-8";

// 'self' without 'unsafe-inline' makes the browser refuse inline scripts and styles, so the page
// has to load them as files from /site/. Cache-Control is left to the callers, since it differs
// between the page and the data.
void Secure(httplib::Response& response) {
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self'; "
                        "img-src 'self' data:; connect-src 'self'; base-uri 'none'; "
                        "form-action 'none'; frame-ancestors 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Frame-Options", "DENY");
}

// The answers are live state, so no cache may keep them.
void Json(httplib::Response& response, int status, const nlohmann::json& body) {
    Secure(response);
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), JsonType);
}

// Returns nothing, which lets a void handler refuse with "return Error(...)".
void Error(httplib::Response& response, int status, const std::string& message) {
    Json(response, status, {{"error", message}});
}

// A whole decimal number, or nothing.
std::optional<std::int64_t> WholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12" and "-5" pass, so callers check the range themselves. "12x" and "1.5" stop before the
    // end, "+5" and " 5" do not parse, and a number too large for 64 bits sets ec.
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Wall-clock time since the Unix epoch, the scale of the from and to parameters. Intervals are
// measured with the steady clock instead, which a change of the system time does not move.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ServePage(const httplib::Request& request, httplib::Response& response) {
    const TAsset* page = FindAsset("index.html");
    // A copy, since the language is changed for each request. The marker must stand in index.html
    // exactly as written here; without it the page goes out unchanged.
    std::string text(reinterpret_cast<const char*>(page->Data), page->Size);
    const std::string language = PageLanguage(request.get_header_value("Accept-Language"));
    const std::string marker = "lang=\"pl\"";
    if (const std::size_t at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), "lang=\"" + language + "\"");
    Secure(response);
    // The same URL gives different text by language, so a cache must keep the variants apart;
    // no-cache lets it store the page but makes it ask again before each use.
    response.set_header("Vary", "Accept-Language");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(text, page->Type);
}

void ServeHistory(const httplib::Request& request, httplib::Response& response, TSiteHub& hub,
                  THistory& history) {
    // Gives nothing both for a missing parameter and for a malformed one. The loop below refuses
    // the malformed ones first, so that later on nothing can only mean missing, and the defaults
    // apply.
    const auto number = [&request](const char* name) -> std::optional<std::int64_t> {
        if (!request.has_param(name))
            return std::nullopt;
        return WholeNumber(request.get_param_value(name));
    };
    for (const char* name : {"address", "from", "to", "points"})
        if (request.has_param(name) && !number(name))
            return Error(response, 400, std::string(name) + " wants a whole number");
    const std::optional<std::int64_t> address = number("address");
    if (!address)
        return Error(response, 400, "address is missing");
    // The range is checked on the 64-bit value before the cast: 4294967297 would otherwise narrow
    // to 1 and pass for another controller. 1 to 247 are the unit addresses of Modbus.
    if (*address < 1 || *address > 247 || !hub.Knows(static_cast<int>(*address)))
        return Error(response, 404,
                     "the watch has no controller at address " + std::to_string(*address));
    // The end comes first because the default start counts back from it: 24 * 3600 * 1000 =
    // 86,400,000 ms, one day.
    const std::int64_t to = number("to").value_or(NowMs());
    const std::int64_t from = number("from").value_or(to - 24 * 3600 * 1000LL);
    if (from >= to)
        return Error(response, 400, "from must be before to");
    // Compared as signed numbers, before the cast to size_t could turn a negative count into a
    // huge one.
    const std::int64_t points = number("points").value_or(1000);
    if (points < static_cast<std::int64_t>(THistory::MinPoints) ||
        points > static_cast<std::int64_t>(THistory::MaxPoints))
        return Error(response, 400,
                     "points wants " + std::to_string(THistory::MinPoints) + " to " +
                         std::to_string(THistory::MaxPoints));
    // An empty path means there is no log for this address: the answer is still 200, with "logged"
    // false and no points.
    const std::string path = hub.LogPath(static_cast<int>(*address));
    THistoryPoints found;
    if (!path.empty())
        found = history.Points(path, from, to, static_cast<std::size_t>(points));
    // Asked for at the times of the points found, so that setpoint_c lines up with time_ms index
    // by index.
    const std::vector<std::optional<int>> setpoints =
        hub.SetpointsAt(static_cast<int>(*address), found.Ms);
    nlohmann::json setpointJson = nlohmann::json::array();
    // A setpoint that is not known becomes null instead of being left out, which would shift the
    // later ones; 1234 tenths become 123.4.
    for (const std::optional<int>& tenths : setpoints)
        setpointJson.push_back(tenths ? nlohmann::json(*tenths / 10.0) : nlohmann::json());
    // NaN (a gap) is written as null.
    Json(response, 200,
         {{"address", *address},
          {"from", from},
          {"to", to},
          {"logged", !path.empty()},
          {"readings", found.Readings},
          {"time_ms", found.Ms},
          {"temperature_c", found.Mean},
          {"low_c", found.Low},
          {"high_c", found.High},
          {"setpoint_c", setpointJson}});
}

void ServeEvents(const httplib::Request& request, httplib::Response& response, TSiteHub& hub,
                 const TSiteAccess& access) {
    // A place taken here is given back by the last callback of the content provider, which calls
    // LeaveStream when the stream ends. A return added between the two would have to give it back
    // itself.
    if (!hub.EnterStream(access.MaxStreams))
        return Error(response, 503, "too many live pages open at once");
    // A page that comes back names the last event it had; one that does not
    // starts from now, with the whole state first.
    std::uint64_t last = hub.LastEvent();
    bool resumed = false;
    // An id that is no number, is negative or lies beyond the hub's newest event cannot be
    // followed up; such a page is treated as a new one.
    if (const auto id = WholeNumber(request.get_header_value("Last-Event-ID"));
        id && *id >= 0 && static_cast<std::uint64_t>(*id) <= last) {
        last = static_cast<std::uint64_t>(*id);
        resumed = true;
    }
    Secure(response);
    response.set_header("Cache-Control", "no-store");
    // What one stream remembers between calls of its provider. The server calls the provider after
    // this handler has returned, so locals would be gone by then.
    struct TStream {
        std::uint64_t Last;
        bool Started;
        std::chrono::steady_clock::time_point Written = std::chrono::steady_clock::now();
    };
    // A resumed page counts as started: it gets no opening state, only what came after the event
    // it named.
    auto stream = std::make_shared<TStream>(TStream{last, resumed});
    // The type exactly so: cpp-httplib compresses (and so holds back) every
    // other text type for a browser that accepts it, and an event stream is
    // UTF-8 by definition.
    response.set_chunked_content_provider(
        "text/event-stream",
        [&hub, stream](std::size_t, httplib::DataSink& sink) {
            if (!sink.is_writable())
                return false;
            std::string text;
            // Last was read before this state is taken, so a change that falls between the two is
            // sent again after the state and not missed. "retry" tells the browser to wait 2 s
            // before it reconnects.
            if (!stream->Started) {
                stream->Started = true;
                text =
                    "retry: 2000\nevent: controllers\ndata: " + hub.Controllers().dump() + "\n\n";
            }
            // With the opening state in hand there is no waiting, so the page fills at once.
            // Otherwise up to a second, which also limits how long a round takes before it looks
            // at the sink again.
            const TSiteHub::TEvents events =
                hub.EventsAfter(stream->Last, std::chrono::milliseconds(text.empty() ? 1000 : 0));
            // Looked at after the wait, since the stop may come during it; done() ends the chunked
            // body in the regular way.
            if (hub.Stopped()) {
                sink.done();
                return true;
            }
            stream->Last = events.Last;
            // When events have been lost, a partial list would leave the page wrong, so the whole
            // state takes their place. The events themselves are appended as they are and must
            // already be in event-stream form.
            if (events.Lost)
                text += "event: controllers\ndata: " + hub.Controllers().dump() + "\n\n";
            else
                for (const std::string& event : events.Data)
                    text += event;
            const auto now = std::chrono::steady_clock::now();
            // A comment now and then, so that a proxy keeps the stream and a
            // page that has gone is found out.
            if (text.empty() && now - stream->Written > std::chrono::seconds(15))
                text = ": still here\n\n";
            // True without a write keeps the stream open, and the provider is called again.
            if (text.empty())
                return true;
            // Set only when something is sent, so the 15 seconds above measure silence on the
            // line.
            stream->Written = now;
            return sink.write(text.data(), text.size());
        },
        [&hub](bool) { hub.LeaveStream(); });
}

// Whether the request carries the watch's token; answers it (401, 403) when
// not.
bool Authorized(const httplib::Request& request, httplib::Response& response,
                const TSiteAccess& access) {
    // 403 and not 401, because no token could help while the watch has none.
    if (!access.Token) {
        Error(response, 403,
              "the page is read-only: the watch was started without --http-token-file");
        return false;
    }
    const std::string authorization = request.get_header_value("Authorization");
    constexpr std::string_view Scheme = "Bearer ";
    // "<=" also refuses a header that ends after the scheme, so the token compared below has at
    // least one character. The scheme is matched with its case.
    if (authorization.size() <= Scheme.size() ||
        authorization.compare(0, Scheme.size(), Scheme) != 0) {
        // HTTP wants a 401 to name the scheme that the client should use.
        response.set_header("WWW-Authenticate", "Bearer realm=\"hv5\"");
        Error(response, 401, "control wants the header Authorization: Bearer TOKEN");
        return false;
    }
    if (!SameSecret(authorization.substr(Scheme.size()), *access.Token)) {
        Error(response, 403, "the token is not the watch's");
        return false;
    }
    return true;
}

// The watched address of the request's path; answers 404 when it is none.
std::optional<int> WatchedAddress(const httplib::Request& request, httplib::Response& response,
                                  const TSiteHub& hub) {
    // The route's pattern lets through any text without a slash, so the number and its range are
    // checked here, again before the cast to int.
    const std::optional<std::int64_t> address = WholeNumber(request.matches[1]);
    if (!address || *address < 1 || *address > 247 || !hub.Knows(static_cast<int>(*address))) {
        Error(response, 404,
              "the watch has no controller at address " + std::string(request.matches[1]));
        return std::nullopt;
    }
    return static_cast<int>(*address);
}

// The write queued for the watch, answered with its result.
void Carry(httplib::Response& response, TSiteHub& hub, const TControl& control,
           const TSiteAccess& access) {
    // No result means that the wait ran out, not that the write failed: it may still be carried
    // out after the 504.
    const std::optional<TControlResult> result = hub.Control(control, access.ControlWait);
    if (!result)
        return Error(response, 504, "the watch has not carried the write out yet");
    // "busy" is a fixed word agreed with the hub, not a text for people; if it changes on one side
    // only, a full queue is reported as 502.
    if (!result->Done && result->Message == "busy")
        return Error(response, 503, "too many writes are waiting for the bus");
    if (!result->Done)
        return Error(response, 502, result->Message);
    Json(response, 200, {{"done", true}});
}

nlohmann::json FaultsJson(const std::vector<Program::TFault>& faults) {
    // Made an array explicitly, so that no faults give [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const Program::TFault& fault : faults)
        list.push_back(
            {{"line", fault.Line}, {"column", fault.Column}, {"message", fault.Message}});
    return list;
}

nlohmann::json ProgramEntryJson(const TProgramEntry& e) {
    // All keys are present from the start, null where nothing is known, so the page need not test
    // for missing ones.
    nlohmann::json j = {{"file", e.File},
                        {"usable", e.Usable()},
                        {"name", nullptr},
                        {"segments", nullptr},
                        {"total_s", nullptr},
                        {"from_c", nullptr},
                        {"faults", FaultsJson(e.Faults)},
                        {"error", e.Error.empty() ? nlohmann::json() : nlohmann::json(e.Error)}};
    // The total time stands for a program that could be read: without it the name, segments and
    // start temperature stay null. 90500 ms become 90.5 s, and 205 tenths become 20.5.
    if (e.TotalMs) {
        j["name"] = e.Name;
        j["segments"] = e.Segments;
        j["total_s"] = static_cast<double>(*e.TotalMs) / 1000.0;
        j["from_c"] = e.FromTenths / 10.0;
    }
    return j;
}

// A read-only page lists no files: it could start none of them.
void ServePrograms(httplib::Response& response, const TSiteAccess& access) {
    // Without a token or a folder the answer is still 200, with an empty list and program_dir
    // false.
    const bool listed = access.Token && !access.ProgramDir.empty();
    bool truncated = false;
    nlohmann::json list = nlohmann::json::array();
    if (listed)
        for (const TProgramEntry& entry : ListPrograms(access.ProgramDir, &truncated))
            list.push_back(ProgramEntryJson(entry));
    Json(response, 200, {{"program_dir", listed}, {"programs", list}, {"truncated", truncated}});
}

void ServeProgramControl(const httplib::Request& request, httplib::Response& response,
                         TSiteHub& hub, const TSiteAccess& access) {
    if (!Authorized(request, response, access))
        return;
    const std::optional<int> address = WatchedAddress(request, response, hub);
    if (!address)
        return;
    // With exceptions off, text that is not JSON gives a discarded value. That is no object, so it
    // ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto action = body.is_object() ? body.find("action") : body.end();
    if (!body.is_object() || action == body.end() || !action->is_string())
        return Error(response, 400,
                     "the body wants a JSON object with action: start, pause, resume or stop");
    TControl control;
    control.Address = *address;
    control.Client = request.remote_addr;
    const std::string name = action->get<std::string>();
    const std::pair<const char*, TProgramAction> actions[] = {{"start", TProgramAction::Start},
                                                              {"pause", TProgramAction::Pause},
                                                              {"resume", TProgramAction::Resume},
                                                              {"stop", TProgramAction::Stop}};
    // The names are matched exactly, case included; without a match Program keeps None, which is
    // refused next.
    for (const auto& [text, value] : actions)
        if (name == text)
            control.Program = value;
    if (control.Program == TProgramAction::None)
        return Error(response, 400, "unknown action " + name + ": start, pause, resume or stop");
    // Unknown keys are refused, not ignored, so a misspelt one is noticed. "file" belongs to start
    // alone: {"action": "stop", "file": "a.toml"} gets a 400.
    for (const auto& [key, value] : body.items())
        if (key != "action" && !(key == "file" && control.Program == TProgramAction::Start))
            return Error(response, 400, "unknown key " + key + " for " + name);
    if (control.Program == TProgramAction::Start) {
        if (access.ProgramDir.empty())
            return Error(response, 403,
                         "the page starts no programs: the watch was started without "
                         "--program-dir");
        const auto file = body.find("file");
        if (file == body.end() || !file->is_string())
            return Error(response, 400, "start wants file, the name of a program file");
        const std::string fileName = file->get<std::string>();
        // Checked before the name is looked up in the folder, so that FindProgram gets no name
        // with a path in it.
        if (!PlainProgramName(fileName))
            return Error(response, 400,
                         "file wants the plain name of a .toml file in the program folder");
        const std::optional<TProgramEntry> entry = FindProgram(access.ProgramDir, fileName);
        if (!entry)
            return Error(response, 400, "the program folder has no file " + fileName);
        // The file is judged at this request, because it may have changed since the page listed
        // it. The faults go back with their lines and columns.
        if (!entry->Usable()) {
            nlohmann::json answer = {
                {"error", fileName + " is not a program that can run" +
                              (entry->Error.empty() ? std::string() : ": " + entry->Error)},
                {"faults", FaultsJson(entry->Faults)}};
            return Json(response, 400, answer);
        }
        control.ProgramFile = fileName;
    }
    Carry(response, hub, control, access);
}

void ServeControl(const httplib::Request& request, httplib::Response& response, TSiteHub& hub,
                  const TSiteAccess& access) {
    if (!Authorized(request, response, access))
        return;
    const std::optional<int> address = WatchedAddress(request, response, hub);
    if (!address)
        return;
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // An empty object is refused too, since it would queue a write that sets nothing.
    if (!body.is_object() || body.empty())
        return Error(response, 400,
                     "the body wants a JSON object with setpoint_c, heating or display");
    TControl control;
    control.Address = *address;
    control.Client = request.remote_addr;
    // All settings of the body are gathered into one control, and Carry comes after the loop: one
    // bad key or value refuses the whole request, and none of it is written.
    for (const auto& [key, value] : body.items()) {
        if (key == "setpoint_c") {
            std::uint16_t tenths = 0;
            // The number is tested first because get<double> throws on other types. The upper
            // limit, 6553.5 degrees, is 65535 tenths, the most that 16 bits hold.
            if (!value.is_number() || !SetpointTenths(value.get<double>(), tenths))
                return Error(response, 400, "setpoint_c wants degrees from 0 to 6553.5");
            control.SetpointTenths = tenths;
        } else if (key == "heating" || key == "display") {
            // Only true and false count; 0 and 1 are numbers in JSON and are refused.
            if (!value.is_boolean())
                return Error(response, 400, key + " wants true or false");
            (key == "heating" ? control.Heating : control.Display) = value.get<bool>();
        } else {
            return Error(response, 400, "unknown setting " + key);
        }
    }
    Carry(response, hub, control, access);
}

} // namespace

// Does not stop at the first difference, so the time taken does not tell how much of a wrong token
// was right.
bool SameSecret(const std::string& a, const std::string& b) {
    // Every byte of the longer text is looked at whatever the other holds.
    const std::size_t length = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start. The shorter text is filled up with
    // zero bytes, and without this "ab" would equal "ab" followed by a zero byte.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    // Two empty texts do not match, so an empty token opens nothing.
    return difference == 0 && length > 0;
}

// Keeps the highest weight given to each of the two languages. "en-US,en;q=0.9,pl;q=0.8" gives
// English 1 and Polish 0.8, so "en".
std::string PageLanguage(const std::string& acceptLanguage) {
    double polish = 0;
    double english = 0;
    std::size_t start = 0;
    // "<=" gives an empty header one harmless round. After the last item start becomes size + 1,
    // which ends the loop.
    while (start <= acceptLanguage.size()) {
        std::size_t end = acceptLanguage.find(',', start);
        if (end == std::string::npos)
            end = acceptLanguage.size();
        std::string item = acceptLanguage.substr(start, end - start);
        start = end + 1;
        // Spaces go first, so that "en; q=0.5" is found by the search for ";q=" below.
        item.erase(std::remove_if(item.begin(), item.end(),
                                  [](unsigned char c) { return std::isspace(c); }),
                   item.end());
        std::string tag = item.substr(0, item.find(';'));
        std::transform(tag.begin(), tag.end(), tag.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        double q = 1;
        if (const std::size_t at = item.find(";q="); at != std::string::npos) {
            const std::string value = item.substr(at + 3);
            const auto result = std::from_chars(value.data(), value.data() + value.size(), q);
            // A weight that does not parse or lies outside 0 to 1 counts as 0, so the item has no
            // say. The negated form catches NaN as well, which fails every comparison.
            if (result.ec != std::errc{} || !(q >= 0 && q <= 1))
                q = 0;
        }
        // The hyphen keeps whole subtags apart: "en" and "en-gb" match "en", "eng" does not.
        const auto is = [&tag](const char* language) {
            const std::string l = language;
            return tag == l || tag.rfind(l + "-", 0) == 0;
        };
        if (is("pl"))
            polish = std::max(polish, q);
        else if (is("en"))
            english = std::max(english, q);
    }
    // A tie goes to Polish, the language index.html is written with; that covers a missing header
    // and one that names neither language.
    return english > polish ? "en" : "pl";
}

// The hub and the history are captured by reference and must outlive the server; the access
// settings are copied into the handlers, so a later change to them has no effect here.
void RegisterSite(httplib::Server& server, TSiteHub& hub, THistory& history,
                  const TSiteAccess& access) {
    server.Get("/", ServePage);
    server.Get(R"(/site/([^/]+))", [](const httplib::Request& request,
                                      httplib::Response& response) {
        const TAsset* asset = FindAsset(request.matches[1].str());
        // The page itself is refused under this path, because only "/" sets its language and the
        // Vary header.
        if (asset == nullptr || std::string_view(asset->Name) == "index.html")
            return Error(response, 404, "no such file");
        Secure(response);
        response.set_header("Cache-Control", "no-cache");
        response.set_content(reinterpret_cast<const char*>(asset->Data), asset->Size, asset->Type);
    });
    server.Get("/api/controllers",
               [&hub, access](const httplib::Request&, httplib::Response& response) {
                   // "control" and "programs" tell the page which controls to offer; the POST
                   // handlers check the token and the folder again for themselves.
                   Json(response, 200,
                        {{"control", access.Token.has_value()},
                         {"programs", access.Token.has_value() && !access.ProgramDir.empty()},
                         {"interval_s", access.IntervalS},
                         {"controllers", hub.Controllers()}});
               });
    server.Get("/api/history",
               [&hub, &history](const httplib::Request& request, httplib::Response& response) {
                   ServeHistory(request, response, hub, history);
               });
    server.Get("/api/events",
               [&hub, access](const httplib::Request& request, httplib::Response& response) {
                   ServeEvents(request, response, hub, access);
               });
    server.Get("/api/programs", [access](const httplib::Request&, httplib::Response& response) {
        ServePrograms(response, access);
    });
    server.Post(R"(/api/programs/([^/]+))",
                [&hub, access](const httplib::Request& request, httplib::Response& response) {
                    ServeProgramControl(request, response, hub, access);
                });
    server.Post(R"(/api/controllers/([^/]+))",
                [&hub, access](const httplib::Request& request, httplib::Response& response) {
                    ServeControl(request, response, hub, access);
                });
}

} // namespace Site
