// SPDX-License-Identifier: GPL-3.0-or-later
// GET /metrics: the server's threads read a snapshot that the watch's
// thread updates, under one lock.
#include "ctl/site/metrics.h"

#include "ctl/site/publishedjson.h"
#include "ctl/site/tenths.h"
#include "link/tmodbus.h"

#include <httplib.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Site {

using namespace Ctl;

namespace {

// A label value as the exposition format wants it: \, " and newline escaped.
std::string LabelValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        // A backslash or quote gets a backslash before it, while a newline is replaced by the two
        // characters \n, since a real one would end the sample's line.
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

// Keeps the latest values and the running counters, and turns them into text only when the page is
// asked for. The watch's calls each update the maps under Lock, and Page takes the same lock, so a
// scrape never sees half an update. Readings create a controller's series; settings, alarm rules
// and programs have maps of their own because they can arrive before a first reading.
class TMetricsPublisher : public TPublisher {
public:
    explicit TMetricsPublisher(httplib::Server& server);
    // The handler for the page holds this object's address, so a copy would not be the one that is
    // served.
    TMetricsPublisher(const TMetricsPublisher&) = delete;
    TMetricsPublisher& operator=(const TMetricsPublisher&) = delete;

    void State(const TPublishedState& state) override;
    void Reading(const TPublishedReading& reading) override;
    void AlarmRules(const std::string& port, int address,
                    const std::vector<std::string>& rules) override;
    void Alarm(const TPublishedAlarm& alarm) override;
    void Program(const TPublishedProgram& program) override;
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}

private:
    // Takes Lock itself, so it must not be called with it held.
    std::string Page() const;

    // The series of one controller, from its first reading on.
    struct TSeries {
        int Address = 0;
        std::string Labels; // port="...",address="..."
        std::optional<int> Tenths;
        bool Up = false;
        std::optional<TPublishedState> Settings;
        // Counters in the Prometheus sense: they only grow while the program runs, and each
        // reading adds to exactly one of the first four.
        long long Ok = 0, BadReply = 0, ShortReply = 0, PortError = 0, Reconnects = 0;
        // Whether the reading before this one met a port error; Reading needs it to notice that
        // the port is back.
        bool PortFailed = false;
    };

    // Mutable, so that Page can lock it although it is const.
    mutable std::mutex Lock;
    std::map<int, TSeries> Series;           // by address
    std::map<int, TPublishedState> Settings; // by address, also before a first reading
    // The alarm rules of each address, in the rules' order: its labels
    // (port="...",address="...",rule="...") and whether it is raised.
    std::map<int, std::vector<std::pair<std::string, bool>>> Alarms;
    // Entry n here and entry n in Alarms are the same rule; the two lists must always be filled
    // together.
    std::map<int, std::vector<std::string>> AlarmNames; // the rules' names, in the same order
    // The set temperature last read or written by a program, by address.
    std::map<int, int> Setpoints;
    // Where each address's program is: its labels, the segment under way (0
    // when none) and the seconds left, where known.
    struct TProgramSeries {
        std::string Labels;
        int Segment = 0;
        std::optional<double> RemainingS;
        std::optional<int> SetpointTenths; // as the program last handed it on
    };
    std::map<int, TProgramSeries> Programs;
};

TMetricsPublisher::TMetricsPublisher(httplib::Server& server) {
    // The handler captures this, so the publisher must live for as long as the server may answer.
    // HEAD needs no handler of its own, as httplib routes it to the one for GET.
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(Page(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Only GET and HEAD: a scraper that sends anything else is told so.
    const auto refuse = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
    };
    server.Post("/metrics", refuse);
    server.Put("/metrics", refuse);
    server.Patch("/metrics", refuse);
    server.Delete("/metrics", refuse);
    server.Options("/metrics", refuse);
}

void TMetricsPublisher::State(const TPublishedState& state) {
    const std::lock_guard<std::mutex> guard(Lock);
    Settings[state.Address] = state;
    // What was read from the controller replaces what a program wrote earlier.
    Setpoints[state.Address] = state.SetpointTenths;
    // No series is created here: without a reading it would show up as a controller that is down.
    // The settings wait in the map until Reading picks them up.
    if (const auto series = Series.find(state.Address); series != Series.end())
        series->second.Settings = state;
}

void TMetricsPublisher::Reading(const TPublishedReading& r) {
    const std::lock_guard<std::mutex> guard(Lock);
    // The first reading creates the series even when it failed, so a controller that never
    // answered is shown with hv5_up 0.
    TSeries& s = Series[r.Address];
    s.Address = r.Address;
    s.Labels = "port=\"" + LabelValue(r.Port) + "\",address=\"" + std::to_string(r.Address) + "\"";
    if (const auto settings = Settings.find(r.Address); settings != Settings.end())
        s.Settings = settings->second;
    // A failed reading clears the temperature instead of leaving the old one, and its sample
    // disappears from the page.
    s.Tenths = r.Tenths;
    s.Up = r.Tenths.has_value();
    const bool portFailed = !r.PortError.empty();
    // Counted at the first reading without a port error, whatever its status: failed, failed, fine
    // makes two port errors and one reconnect. It has to come before PortFailed is overwritten.
    if (s.PortFailed && !portFailed)
        ++s.Reconnects;
    s.PortFailed = portFailed;
    // A port error outranks the status, and each status that is neither fine nor a bad reply
    // counts as a short reply.
    if (portFailed)
        ++s.PortError;
    else if (r.Status == MbOk)
        ++s.Ok;
    else if (r.Status == MbBadReply)
        ++s.BadReply;
    else
        ++s.ShortReply;
}

void TMetricsPublisher::AlarmRules(const std::string& port, int address,
                                   const std::vector<std::string>& rules) {
    const std::lock_guard<std::mutex> guard(Lock);
    auto& series = Alarms[address];
    auto& names = AlarmNames[address];
    // The new rules replace the old ones whole, all starting as not raised; otherwise series of
    // dropped rules would stay on the page.
    series.clear();
    names = rules;
    for (const std::string& rule : rules)
        series.emplace_back("port=\"" + LabelValue(port) + "\",address=\"" +
                                std::to_string(address) + "\",rule=\"" + LabelValue(rule) + "\"",
                            false);
}

void TMetricsPublisher::Alarm(const TPublishedAlarm& alarm) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto names = AlarmNames.find(alarm.Address);
    if (names == AlarmNames.end())
        return;
    // The position in the names is the position in Alarms. A rule that was not announced matches
    // nothing and gets no series.
    for (std::size_t n = 0; n < names->second.size(); ++n)
        if (names->second[n] == alarm.Rule)
            Alarms[alarm.Address][n].second = alarm.Raised;
}

void TMetricsPublisher::Program(const TPublishedProgram& p) {
    const std::lock_guard<std::mutex> guard(Lock);
    // Worked out before the entry is created and its value replaced below; afterwards old and new
    // would always be equal. The count is tested first so that the lookup does not insert an empty
    // entry.
    const bool wrote = p.SetpointTenths && (Programs.count(p.Address) == 0 ||
                                            Programs[p.Address].SetpointTenths != p.SetpointTenths);
    TProgramSeries& series = Programs[p.Address];
    series.SetpointTenths = p.SetpointTenths;
    series.Labels =
        "port=\"" + LabelValue(p.Port) + "\",address=\"" + std::to_string(p.Address) + "\"";
    // A step without a name is treated like a finished program: segment 0 and no time left.
    const bool over = ProgramOver(p) || p.Name.empty();
    series.Segment = over ? 0 : p.Segment;
    series.RemainingS = over ? std::nullopt : p.RemainingS;
    // A new write of the program's only: the same value handed on again
    // must not hide what the controller was read to hold since.
    if (wrote)
        Setpoints[p.Address] = *p.SetpointTenths;
}

// The whole text is built under the lock, so all its values belong to one moment.
std::string TMetricsPublisher::Page() const {
    const std::lock_guard<std::mutex> guard(Lock);
    std::ostringstream page;
    // The exposition format wants each family's samples together, under one
    // HELP and TYPE: one sample per controller that has a value.
    using TValue = std::function<std::optional<std::string>(const TSeries&)>;
    // Writes one family: value gives a controller's sample as text, or nothing to leave that
    // controller out. The heading waits for the first sample, so a family without any does not
    // appear at all.
    const auto family = [&](const char* name, const char* type, const char* help,
                            const TValue& value) {
        bool headed = false;
        for (const auto& [address, s] : Series) {
            const std::optional<std::string> v = value(s);
            if (!v)
                continue;
            if (!headed)
                page << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type
                     << '\n';
            headed = true;
            page << name << '{' << s.Labels << "} " << *v << '\n';
        }
    };
    const auto flag = [](bool on) { return std::optional<std::string>(on ? "1" : "0"); };
    family("hv5_up", "gauge", "1 when the last reading succeeded, else 0",
           [&](const TSeries& s) { return flag(s.Up); });
    family("hv5_temperature_celsius", "gauge", "The last reading; absent after a failed one",
           [](const TSeries& s) {
               return s.Tenths ? std::optional(TenthsText(*s.Tenths)) : std::nullopt;
           });
    family("hv5_setpoint_celsius", "gauge",
           "The set temperature, as last read from the controller or written by a program",
           [&](const TSeries& s) -> std::optional<std::string> {
               // Looked up in Setpoints, not in the series' settings, since those do not know what
               // a program has written since.
               const auto setpoint = Setpoints.find(s.Address);
               if (setpoint == Setpoints.end())
                   return std::nullopt;
               return TenthsText(setpoint->second);
           });
    family("hv5_heating", "gauge", "1 when heating is on",
           [&](const TSeries& s) { return s.Settings ? flag(s.Settings->Heating) : std::nullopt; });
    family("hv5_display", "gauge", "1 when the display is on",
           [&](const TSeries& s) { return s.Settings ? flag(s.Settings->Display) : std::nullopt; });
    // Written out by hand because family allows one sample per controller, and this one has four,
    // told apart by the result label.
    if (!Series.empty())
        page << "# HELP hv5_transactions_total Temperature readings by result\n"
             << "# TYPE hv5_transactions_total counter\n";
    for (const auto& [address, s] : Series) {
        // All four results are written even at 0, so that a rate over them has a starting value.
        const std::pair<const char*, long long> results[] = {{"ok", s.Ok},
                                                             {"bad_reply", s.BadReply},
                                                             {"short_reply", s.ShortReply},
                                                             {"port_error", s.PortError}};
        for (const auto& [result, count] : results)
            page << "hv5_transactions_total{" << s.Labels << ",result=\"" << result << "\"} "
                 << count << '\n';
    }
    family("hv5_reconnects_total", "counter", "The port opened again after it failed",
           [](const TSeries& s) { return std::optional(std::to_string(s.Reconnects)); });
    // From the start on, 0 for each rule watched: an alert on it has a
    // series to look at before the first change.
    if (!Alarms.empty())
        page << "# HELP hv5_alarm 1 while the watch's alarm rule is raised, else 0\n"
             << "# TYPE hv5_alarm gauge\n";
    // Goes through Alarms rather than Series, so the rules of a controller without a reading yet
    // are included.
    for (const auto& [address, rules] : Alarms)
        for (const auto& [labels, raised] : rules)
            page << "hv5_alarm{" << labels << "} " << (raised ? 1 : 0) << '\n';
    if (!Programs.empty())
        page << "# HELP hv5_program_segment The program's segment under way, from 1; 0 when none\n"
             << "# TYPE hv5_program_segment gauge\n";
    for (const auto& [address, p] : Programs)
        page << "hv5_program_segment{" << p.Labels << "} " << p.Segment << '\n';
    bool remainingHeaded = false;
    // A second pass over the programs, as samples of the two families must not be mixed. The
    // heading again waits for the first known value.
    for (const auto& [address, p] : Programs) {
        if (!p.RemainingS)
            continue;
        if (!remainingHeaded)
            page << "# HELP hv5_program_remaining_seconds Seconds to the program's end by its "
                    "timeline; absent while unknown\n"
                 << "# TYPE hv5_program_remaining_seconds gauge\n";
        remainingHeaded = true;
        char text[32];
        // to_chars writes the shortest exact text and ignores the locale, so the decimal sign is
        // always a point: 1234.56 is rounded to 1234.6 and printed so. It adds no terminating
        // zero, hence the length taken from end.ptr below.
        const auto end =
            std::to_chars(text, text + sizeof text, std::round(*p.RemainingS * 10) / 10);
        page << "hv5_program_remaining_seconds{" << p.Labels << "} "
             << std::string_view(text, static_cast<std::size_t>(end.ptr - text)) << '\n';
    }
    return page.str();
}

} // namespace

// The caller owns the publisher and must keep it while the server runs, because the registered
// handler refers to it.
std::unique_ptr<TPublisher> ServeMetrics(httplib::Server& server) {
    return std::make_unique<TMetricsPublisher>(server);
}

} // namespace Site
