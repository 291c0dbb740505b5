// SPDX-License-Identifier: GPL-3.0-or-later
// watch --metrics through cpp-httplib: the server's threads read a snapshot
// that watch's thread updates, under one lock.
#include "ctl/metrics.h"

#include "ctl/commands.h"
#include "ctl/output.h"

#include <httplib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

namespace Ctl {

namespace {

// A label value as the exposition format wants it: \, " and newline escaped.
std::string LabelValue(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

// Holds the latest values and running counts. The watch's thread changes them through State and
// Reading, the server's threads turn them into text through Page, and each of the three takes Lock
// for its whole run.
class TMetricsPublisher : public TPublisher {
public:
    explicit TMetricsPublisher(const TListenAddress& at);
    ~TMetricsPublisher() override;
    TMetricsPublisher(const TMetricsPublisher&) = delete;
    TMetricsPublisher& operator=(const TMetricsPublisher&) = delete;

    void State(const TPublishedState& state) override;
    void Reading(const TPublishedReading& reading) override;
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}

private:
    std::string Page() const;

    httplib::Server Server;
    std::thread Serving;

    // Mutable so that Page, which is const, can lock it.
    mutable std::mutex Lock;
    std::string Labels; // port="...",address="..."; empty before the first reading
    std::optional<int> Tenths;
    bool Up = false;
    // Empty until the first State; the page then leaves the three settings out.
    std::optional<TPublishedState> Settings;
    // Each Reading adds one to exactly one of the first four.
    long long Ok = 0, BadReply = 0, ShortReply = 0, PortError = 0, Reconnects = 0;
    // Whether the port failed at the previous reading, to recognize the moment it works again.
    bool PortFailed = false;
};

TMetricsPublisher::TMetricsPublisher(const TListenAddress& at) {
    Server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(Page(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Cleared so that an older error is not reported as the reason; still 0 after a failure means
    // that there is no system reason to give.
    errno = 0;
    // Binding here rather than in the thread lets a port in use reach the caller as EUsage. No
    // thread has started at that point, so there is none to join.
    if (!Server.bind_to_port(at.Host, at.Port)) {
        // Kept before the strings are built, which could change errno.
        const int error = errno;
        throw EUsage{"--metrics cannot listen on " + at.Host + ":" + std::to_string(at.Port) +
                         ": " + (error != 0 ? std::strerror(error) : "the address is not usable"),
                     WatchUsage};
    }
    // Started last, when the route is in place. listen_after_bind returns only once the server
    // stops.
    Serving = std::thread([this] { Server.listen_after_bind(); });
}

TMetricsPublisher::~TMetricsPublisher() {
    // stop makes listen_after_bind return. The join has to come before the members go, as a
    // handler may still be using Lock and the values.
    Server.stop();
    if (Serving.joinable())
        Serving.join();
}

void TMetricsPublisher::State(const TPublishedState& state) {
    const std::lock_guard<std::mutex> guard(Lock);
    Settings = state;
}

void TMetricsPublisher::Reading(const TPublishedReading& r) {
    const std::lock_guard<std::mutex> guard(Lock);
    Labels = "port=\"" + LabelValue(r.Port) + "\",address=\"" + std::to_string(r.Address) + "\"";
    // A failed reading clears the last temperature instead of leaving an old one on the page.
    Tenths = r.Tenths;
    Up = r.Tenths.has_value();
    const bool portFailed = !r.PortError.empty();
    // Counts only the change from failed to working: two readings with a port error and then a
    // good one add 2 to PortError and 1 to Reconnects.
    if (PortFailed && !portFailed)
        ++Reconnects;
    PortFailed = portFailed;
    // A port error is counted before Status is looked at, and any status that is neither MbOk nor
    // MbBadReply counts as a short reply.
    if (portFailed)
        ++PortError;
    else if (r.Status == MbOk)
        ++Ok;
    else if (r.Status == MbBadReply)
        ++BadReply;
    else
        ++ShortReply;
}

std::string TMetricsPublisher::Page() const {
    // Held until the text is complete, so that a page never mixes two readings; a State or Reading
    // that comes meanwhile waits.
    const std::lock_guard<std::mutex> guard(Lock);
    std::ostringstream page;
    const auto gauge = [&](const char* name, const char* help, const std::string& value) {
        page << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
             << name << '{' << Labels << "} " << value << '\n';
    };
    // Every sample carries the labels, which only a reading supplies. Until then the answer is an
    // empty page with status 200, even if State has been called.
    if (Labels.empty())
        return "";
    gauge("hv5_up", "1 when the last reading succeeded, else 0", Up ? "1" : "0");
    if (Tenths)
        gauge("hv5_temperature_celsius", "The last reading; absent after a failed one",
              TenthsText(*Tenths));
    if (Settings) {
        gauge("hv5_setpoint_celsius", "The set temperature", TenthsText(Settings->SetpointTenths));
        gauge("hv5_heating", "1 when heating is on", Settings->Heating ? "1" : "0");
        gauge("hv5_display", "1 when the display is on", Settings->Display ? "1" : "0");
    }
    page << "# HELP hv5_transactions_total Temperature readings by result\n"
         << "# TYPE hv5_transactions_total counter\n";
    // All four are written even at 0, so each series exists from the first page on. They share one
    // HELP and TYPE, as they are one metric that differs by the result label.
    const std::pair<const char*, long long> results[] = {{"ok", Ok},
                                                         {"bad_reply", BadReply},
                                                         {"short_reply", ShortReply},
                                                         {"port_error", PortError}};
    for (const auto& [result, count] : results)
        page << "hv5_transactions_total{" << Labels << ",result=\"" << result << "\"} " << count
             << '\n';
    page << "# HELP hv5_reconnects_total The port opened again after it failed\n"
         << "# TYPE hv5_reconnects_total counter\n"
         << "hv5_reconnects_total{" << Labels << "} " << Reconnects << '\n';
    return page.str();
}

} // namespace

TListenAddress ParseListenAddress(const std::string& text) {
    const auto bad = [&text] {
        return EUsage{"--metrics wants PORT, ADDR:PORT or [IPv6]:PORT, not '" + text + "'",
                      WatchUsage};
    };
    // "9100" alone keeps this loopback host, so other machines are reached only when an address is
    // given.
    TListenAddress at{"127.0.0.1", 0};
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        // "[::1]:9100" has its "]:" at 4, which gives the host "::1" and the port "9100". The
        // brackets keep the address's own colons apart from the port's.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            throw bad();
        at.Host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        at.Host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The port must be a number to its last character: "80x", an empty port, 0 and 65536 are all
    // refused, as is an empty host such as ":9100".
    const auto result = std::from_chars(port.data(), port.data() + port.size(), at.Port);
    if (at.Host.empty() || result.ec != std::errc{} || result.ptr != port.data() + port.size() ||
        at.Port < 1 || at.Port > 65535)
        throw bad();
    return at;
}

// Throws EUsage for a text that cannot be parsed or an address that cannot be bound. Once it
// returns, the port is already bound.
std::unique_ptr<TPublisher> StartMetrics(const std::string& listen) {
    return std::make_unique<TMetricsPublisher>(ParseListenAddress(listen));
}

} // namespace Ctl
