// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http and --metrics on the watch's HTTP server: the options turned
// into listeners, one for both when they name the same address, and one
// publisher that hands the readings to the page and to /metrics.
#include "ctl/commands.h"
#include "ctl/http.h"
#include "ctl/httppage.h"
#include "ctl/metrics.h"
#include "ctl/site/metrics.h"
#include "ctl/site/server.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace Ctl {

namespace {

// Turns listen options into running servers and owns everything they need until destruction.
// StartHttp parses the addresses, binds the servers, registers routes on them and only then starts
// them, so no request arrives before its route exists. It then moves the publishers and servers
// into a TWebSite, which passes readings and other events to whichever publishers exist. Controls
// travel the other way: TakeControls collects them from the page with a ticket, and Finish returns
// the result under that ticket. Malformed addresses and failed binds leave as EUsage.
class TWebSite : public THttpSite {
public:
    TWebSite(std::unique_ptr<TPublisher> metrics, std::unique_ptr<THttpPage> page,
             std::vector<std::unique_ptr<Site::TServer>> servers)
        : Metrics(std::move(metrics)), Page(std::move(page)), Servers(std::move(servers)) {}
    // The page's streams end first, then the servers stop (their clients'
    // waits with them), before what they serve goes.
    ~TWebSite() override {
        if (Page)
            Page->Stop();
        // Cleared explicitly, so the stop order does not rest on the order in which the members
        // are declared.
        Servers.clear();
    }
    TWebSite(const TWebSite&) = delete;
    TWebSite& operator=(const TWebSite&) = delete;

    void State(const TPublishedState& state) override {
        Each([&](TPublisher& part) { part.State(state); });
    }
    void Reading(const TPublishedReading& reading) override {
        Each([&](TPublisher& part) { part.Reading(reading); });
    }
    void AlarmRules(const std::string& port, int address,
                    const std::vector<std::string>& rules) override {
        Each([&](TPublisher& part) { part.AlarmRules(port, address, rules); });
    }
    void Alarm(const TPublishedAlarm& alarm) override {
        Each([&](TPublisher& part) { part.Alarm(alarm); });
    }
    void Program(const TPublishedProgram& program) override {
        Each([&](TPublisher& part) { part.Program(program); });
    }
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}
    std::vector<std::pair<std::uint64_t, Site::TControl>> TakeControls() override {
        // The empty vector is spelled out because a conditional expression cannot take a bare {}
        // as an operand.
        return Page ? Page->TakeControls()
                    : std::vector<std::pair<std::uint64_t, Site::TControl>>{};
    }
    // Without a page the result is dropped, which loses nothing: TakeControls then hands out no
    // tickets.
    void Finish(std::uint64_t ticket, const Site::TControlResult& result) override {
        if (Page)
            Page->Finish(ticket, result);
    }

private:
    // Hands on to /metrics, then to the page.
    template <typename TCall> void Each(const TCall& call) {
        if (Metrics)
            call(*Metrics);
        if (Page)
            call(*Page);
    }

    std::unique_ptr<TPublisher> Metrics;
    std::unique_ptr<THttpPage> Page;
    std::vector<std::unique_ptr<Site::TServer>> Servers;
};

std::unique_ptr<Site::TServer> Listen(const TListenAddress& at, const std::string& option,
                                      const std::optional<Site::TTls>& tls) {
    try {
        return std::make_unique<Site::TServer>(at.Host, at.Port, tls);
    } catch (const std::invalid_argument&) {
        throw EUsage{"--http-cert " + tls->CertFile + " and --http-key " + tls->KeyFile +
                         " are not a usable PEM certificate and its key",
                     WatchUsage};
    } catch (const std::runtime_error& error) {
        throw EUsage{option + " cannot listen on " + at.Host + ":" + std::to_string(at.Port) +
                         ": " + error.what(),
                     WatchUsage};
    }
}

} // namespace

TListenAddress ParseListenAddress(const std::string& text, const std::string& option) {
    const auto bad = [&] {
        return EUsage{option + " wants PORT, ADDR:PORT or [IPv6]:PORT, not '" + text + "'",
                      WatchUsage};
    };
    // A bare port keeps this loopback host, so listening beyond the local machine takes an
    // explicit address.
    TListenAddress at{"127.0.0.1", 0};
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            throw bad();
        // The brackets are dropped and the colons inside them kept: for "[::1]:8080" the "]:" is
        // at 4, giving host "::1" and port "8080".
        at.Host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        at.Host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // from_chars stops at the first character that is not a digit, so "80x" parses as 80 and is
    // caught only by the end pointer check below. An empty port or one too big for the type sets
    // an error code instead.
    const auto result = std::from_chars(port.data(), port.data() + port.size(), at.Port);
    // The host check refuses ":8080", where the colon is present but nothing stands before it.
    if (at.Host.empty() || result.ec != std::errc{} || result.ptr != port.data() + port.size() ||
        at.Port < 1 || at.Port > 65535)
        throw bad();
    return at;
}

std::unique_ptr<THttpSite> StartHttp(const THttpOptions& o, const std::string& metrics,
                                     const std::vector<int>& addresses,
                                     const std::map<int, std::string>& logPaths, double intervalS,
                                     std::ostream& err) {
    // Declared before the servers, so that on a throw the servers stop first.
    std::unique_ptr<TPublisher> exposition;
    std::optional<TListenAddress> pageAt;
    std::unique_ptr<THttpPage> page;
    if (!o.Listen.empty()) {
        pageAt = ParseListenAddress(o.Listen, "--http");
        page = MakePage(o, addresses, logPaths, intervalS);
    }
    std::optional<TListenAddress> metricsAt;
    if (!metrics.empty())
        metricsAt = ParseListenAddress(metrics);
    std::optional<Site::TTls> tls;
    if (!o.Cert.empty())
        tls = Site::TTls{o.Cert, o.Key};

    // Every listener is bound before any serves: a port in use refuses the
    // whole, with nothing served meanwhile.
    std::vector<std::unique_ptr<Site::TServer>> servers;
    // These pointers do not own. They stay valid when the vector grows or is moved, since only the
    // unique_ptr elements change place, not the servers.
    Site::TServer* pageServer = nullptr;
    Site::TServer* metricsServer = nullptr;
    if (pageAt) {
        servers.push_back(Listen(*pageAt, "--http", tls));
        pageServer = servers.back().get();
    }
    if (metricsAt && pageAt && metricsAt->Host == pageAt->Host && metricsAt->Port == pageAt->Port) {
        // On the shared listener the metrics take on the page's TLS setting.
        metricsServer = pageServer;
    } else if (metricsAt) {
        // A separate metrics listener speaks plain HTTP even when a certificate is given for the
        // page.
        servers.push_back(Listen(*metricsAt, "--metrics", std::nullopt));
        metricsServer = servers.back().get();
    }
    if (metricsServer != nullptr)
        exposition = Site::ServeMetrics(metricsServer->Routes());
    // pageServer is set here, because page and pageAt are both filled in the same branch above.
    if (page)
        page->Serve(pageServer->Routes(), *pageAt, tls.has_value(), err);
    for (const auto& server : servers)
        server->Start();
    return std::make_unique<TWebSite>(std::move(exposition), std::move(page), std::move(servers));
}

// The result is a whole TWebSite behind the publisher interface, so the caller must keep it for as
// long as /metrics should answer; destroying it stops the server.
std::unique_ptr<TPublisher> StartMetrics(const std::string& listen) {
    std::ostringstream unsaid; // only the page has anything to say
    return StartHttp({}, listen, {}, {}, 0, unsaid);
}

} // namespace Ctl
