// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http: the page's handlers (ctl/site/api.h) on the watch's HTTP
// server, over TLS with --http-cert and --http-key.
#include "ctl/httppage.h"

#include "ctl/commands.h"
#include "ctl/site/api.h"
#include "ctl/site/history.h"
#include "ctl/site/hub.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Ctl {

namespace {

// Live streams at once: they take at most this many of the server's
// threads, so that the rest always answer the page and its API.
constexpr std::size_t MaxStreams = 8;

// The loopback names and numbers as given to --http.
bool Loopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

// Takes the first line alone as the token, so later lines of the file are ignored. An empty file
// gives an empty token, which the length check refuses.
std::string ReadToken(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw EUsage{"--http-token-file cannot read " + path + ": " + std::strerror(errno),
                     WatchUsage};
    std::string token;
    std::getline(file, token);
    // Trailing blanks and the CR of a CRLF file go before the length is checked: 15 characters and
    // a CR are refused. Leading blanks stay part of the token.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    // A token short enough to guess would make control open to anyone.
    if (token.size() < 16)
        throw EUsage{"--http-token-file: the first line of " + path +
                         " wants a token of 16 characters or more",
                     WatchUsage};
    return token;
}

// Joins the two sides of the page: the watch's calls are passed on to Hub, and Serve hands the
// same Hub to the HTTP handlers along with History and Access.
class TPage : public THttpPage {
public:
    TPage(const THttpOptions& o, const std::vector<int>& addresses,
          const std::map<int, std::string>& logPaths, double intervalS)
        : Hub(addresses, logPaths), TokenFile(o.TokenFile) {
        // Without a token file Access.Token stays unset, which Serve reports as read-only.
        // ReadToken throws out of the constructor, so a bad token file leaves no page behind.
        if (!o.TokenFile.empty())
            Access.Token = ReadToken(o.TokenFile);
        Access.MaxStreams = MaxStreams;
        Access.IntervalS = intervalS;
        Access.ProgramDir = o.ProgramDir;
    }

    void Serve(httplib::Server& server, const TListenAddress& at, bool tls,
               std::ostream& err) override {
        Site::RegisterSite(server, Hub, History, Access);
        // An IPv6 number needs brackets in a URL to keep its colons apart from the port's: ::1
        // with port 8080 prints as [::1]:8080.
        const std::string host =
            at.Host.find(':') != std::string::npos ? "[" + at.Host + "]" : at.Host;
        err << "hv5ctl: the page is at " << (tls ? "https://" : "http://") << host << ':' << at.Port
            << '/';
        if (!Access.Token && !Loopback(at.Host))
            err << ", read-only (no --http-token-file): anyone who reaches " << at.Host
                << " can read it, no one can change a setting";
        else if (!Access.Token)
            err << ", read-only (no --http-token-file)";
        else
            err << "; writes need the token of " << TokenFile;
        // The message names the token's file, not the token itself.
        err << '\n';
    }
    void Stop() override { Hub.Stop(); }

    void State(const TPublishedState& state) override { Hub.State(state); }
    void Reading(const TPublishedReading& reading) override { Hub.Reading(reading); }
    // The unnamed first argument is dropped: the hub gets the rules by bus address alone.
    void AlarmRules(const std::string&, int address,
                    const std::vector<std::string>& rules) override {
        Hub.AlarmRules(address, rules);
    }
    void Alarm(const TPublishedAlarm& alarm) override { Hub.Alarm(alarm); }
    void Program(const TPublishedProgram& program) override { Hub.Program(program); }
    std::vector<std::pair<std::uint64_t, Site::TControl>> TakeControls() override {
        return Hub.TakeControls();
    }
    void Finish(std::uint64_t ticket, const Site::TControlResult& result) override {
        Hub.Finish(ticket, result);
    }

private:
    Site::TSiteHub Hub;
    Site::THistory History;
    Site::TSiteAccess Access;
    std::string TokenFile;
};

} // namespace

// Options that depend on --http are refused without it rather than silently ignored. The token
// file is not read here but when MakePage builds the page.
void CheckHttpOptions(const THttpOptions& o) {
    if (o.Listen.empty()) {
        if (!o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty() || !o.ProgramDir.empty())
            throw EUsage{"--http-token-file, --http-cert, --http-key and --program-dir go with "
                         "--http",
                         WatchUsage};
        return;
    }
    ParseListenAddress(o.Listen, "--http");
    // True when just one of the two is given; both or neither pass.
    if (o.Cert.empty() != o.Key.empty())
        throw EUsage{"--http-cert and --http-key go together", WatchUsage};
    if (!o.ProgramDir.empty()) {
        std::error_code error;
        // With an error code passed in, a failed lookup does not throw filesystem_error but ends
        // as a usage error with the system's reason.
        if (!std::filesystem::is_directory(o.ProgramDir, error))
            throw EUsage{"--program-dir " + o.ProgramDir + " is not a folder" +
                             (error ? ": " + error.message() : std::string()),
                         WatchUsage};
    }
}

std::unique_ptr<THttpPage> MakePage(const THttpOptions& o, const std::vector<int>& addresses,
                                    const std::map<int, std::string>& logPaths, double intervalS) {
    return std::make_unique<TPage>(o, addresses, logPaths, intervalS);
}

} // namespace Ctl
