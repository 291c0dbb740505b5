// SPDX-License-Identifier: GPL-3.0-or-later
// The page's API in-process: the handlers on a cpp-httplib server on a free
// loopback port, fed through the hub as the watch feeds it, asked through
// cpp-httplib's client. No browser and no bus.
#include "ctl/site/api.h"
#include "ctl/site/assets.h"
#include "templog/logformat.h"

#include <httplib.h>

#include <QDateTime>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The refusal cases below spell this text out again: one differs in its last character, one is its
// first 10 characters, one has a character more. Whoever changes it must change those literals
// too, or they get other statuses than the ones they are there for.
constexpr const char* Token = "0123456789abcdef0123";

// 2027-01-03 12:00:00 local time, where the test's log starts.
std::int64_t BaseMs() {
    // Taken as local time, because the log's header holds a date and a time without a zone. So the
    // expected milliseconds match the log in whatever zone the test runs.
    return QDateTime(QDate(2027, 1, 3), QTime(12, 0, 0)).toMSecsSinceEpoch();
}

// A log of two runs: 60 readings a second apart from 12:00:00 (20.0 C up by
// a tenth each; those at 30 to 39 s failed), then 10 from 12:10:00.
std::string TwoRuns() {
    // A record holds the seconds since its own run's header, not a time of day. Record 5 of the
    // first run is at 12:00:05, and record 5 of the second, whose count starts at 0 again, is at
    // 12:10:05.
    std::string text = LogHeaderBlock("12:00:00", "2027-01-03");
    for (int s = 0; s < 60; ++s) {
        char value[16];
        std::snprintf(value, sizeof value, "%.1f", 20.0 + s / 10.0);
        text += (s >= 30 && s < 40 ? std::string(LogFailedReading) : std::string(value)) +
                std::string(LogFieldSeparator) + std::to_string(s) + "\r\n";
    }
    text += LogHeaderBlock("12:10:00", "2027-01-03");
    for (int s = 0; s < 10; ++s)
        text += "30.0" + std::string(LogFieldSeparator) + std::to_string(s) + "\r\n";
    return text;
}

// A reading without tenths stands for a failed one: its status is -2, which the API shows as
// no_reply. With 215 tenths the status is 0 and the API shows 21.5. The time is the same for each
// reading, so tests tell readings apart by address and value.
Ctl::TPublishedReading Reading(int address, std::optional<int> tenths) {
    Ctl::TPublishedReading r;
    r.Port = "COM1";
    r.Address = address;
    r.Time = "2027-01-03T12:00:00+00:00";
    r.Tenths = tenths;
    r.Status = tenths ? 0 : -2;
    return r;
}

// Tests feed the hub directly and ask over HTTP. The server runs only after Start, so a test can
// first replace the log or choose the access, and one that never starts it is still torn down
// properly.
class SiteApi : public ::testing::Test {
protected:
    void SetUp() override {
        static int made = 0;
        // The process id keeps test programs that run side by side apart, and the counter does so
        // for the tests within one program.
        Dir = fs::temp_directory_path() /
              ("hv5-site-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::create_directories(Dir);
        std::ofstream(Dir / "temp2.log", std::ios::binary) << TwoRuns();
        // Three kinds of log: address 2 has one with readings, address 3 has no path, and address
        // 7 has the path of a file that is never made. The last two must both give an empty
        // history, not an error.
        Hub.emplace(std::vector<int>{2, 3, 7},
                    std::map<int, std::string>{{2, (Dir / "temp2.log").string()},
                                               {3, ""},
                                               {7, (Dir / "temp7.log").string()}});
    }
    void TearDown() override {
        // The hub stops first, so that handlers waiting in an event stream come to their end. Then
        // the server stops listening, and only then is its thread joined. A join before the stops
        // would wait for good, and a thread left joinable would end the program when the fixture
        // is destroyed.
        if (Serving.joinable()) {
            Hub->Stop();
            Server.stop();
            Serving.join();
        }
        fs::remove_all(Dir);
    }
    void Start(Site::TSiteAccess access = {}) {
        Site::RegisterSite(Server, *Hub, History, access);
        // The port is bound before the thread starts, so Port is known when Start returns and
        // tests in parallel don't fight over a fixed one. Routes are registered before that, so no
        // request can come to a server without them.
        Port = Server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(Port, 0);
        Serving = std::thread([this] { Server.listen_after_bind(); });
        // Waits at most 200 times 5 ms, one second. Stopping or asking the server before it runs
        // would make a test depend on how soon the thread gets its turn.
        for (int i = 0; i < 200 && !Server.is_running(); ++i)
            std::this_thread::sleep_for(5ms);
    }
    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", Port);
        client.set_read_timeout(5, 0);
        return client;
    }
    // Checks with EXPECT, as a function that returns a value cannot use ASSERT. When no answer
    // came it returns null, and a body that is no JSON gives a discarded value instead of an
    // exception.
    json GetJson(const std::string& path, int expected = 200) {
        auto client = Client();
        const auto r = client.Get(path.c_str());
        EXPECT_TRUE(r) << path;
        if (!r)
            return {};
        EXPECT_EQ(r->status, expected) << path << ": " << r->body;
        return json::parse(r->body, nullptr, false);
    }

    fs::path Dir;
    // Declared before Server, whose handlers use the hub, so that it is destroyed after it.
    std::optional<Site::TSiteHub> Hub;
    Site::THistory History;
    httplib::Server Server;
    std::thread Serving;
    int Port = 0;
};

TEST_F(SiteApi, ControllersShowWhatTheWatchHandedIn) {
    Start();
    // The fields are set temperature in tenths, display, heating and address: 655 must come out as
    // 65.5. Only address 2 gets a state, so address 3 has a temperature but no set temperature.
    Hub->State({655, true, false, 2});
    Hub->Reading(Reading(2, 215));
    Hub->Reading(Reading(3, 190));
    Hub->Reading(Reading(7, std::nullopt));
    const json answer = GetJson("/api/controllers");
    EXPECT_EQ(answer["control"], false);
    const json& list = answer["controllers"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["address"], 2);
    EXPECT_DOUBLE_EQ(list[0]["temperature_c"].get<double>(), 21.5);
    EXPECT_DOUBLE_EQ(list[0]["setpoint_c"].get<double>(), 65.5);
    EXPECT_EQ(list[0]["display"], true);
    EXPECT_EQ(list[0]["heating"], false);
    EXPECT_EQ(list[0]["status"], "ok");
    EXPECT_EQ(list[0]["time"], "2027-01-03T12:00:00+00:00");
    EXPECT_TRUE(list[1]["setpoint_c"].is_null()); // its settings were never read
    EXPECT_EQ(list[2]["status"], "no_reply");
    EXPECT_TRUE(list[2]["temperature_c"].is_null());
    EXPECT_EQ(list[2]["answered"], false);
    // These keys must be there even when they have no value; contains is also true for null, so a
    // page can read them without asking whether they exist.
    for (const char* later : {"alarm", "program", "segment", "expected_end"})
        EXPECT_TRUE(list[0].contains(later)) << later;
}

TEST_F(SiteApi, HistoryHasTheLogsReadingsWithItsGaps) {
    Start();
    const std::int64_t base = BaseMs();
    // A point for each reading: the failed ones and the time between the
    // runs are gaps (null).
    const json all = GetJson("/api/history?address=2&from=" + std::to_string(base) +
                             "&to=" + std::to_string(base + 3600000) + "&points=3600");
    // One hour in 3600 points gives a point for each second, so nothing is thinned. Failed
    // readings count as readings, hence 60 + 10, while the gap between the runs does not.
    EXPECT_EQ(all["readings"], 70);
    const json& t = all["time_ms"];
    const json& v = all["temperature_c"];
    ASSERT_EQ(t.size(), 71u); // 70 readings and the gap before the second run
    EXPECT_EQ(t[0], base);
    EXPECT_DOUBLE_EQ(v[0].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(v[29].get<double>(), 22.9);
    for (int s = 30; s < 40; ++s)
        EXPECT_TRUE(v[s].is_null()) << s;
    EXPECT_DOUBLE_EQ(v[59].get<double>(), 25.9);
    EXPECT_TRUE(v[60].is_null());
    // Index 0 to 59 is the first run and 60 the gap put in between, so the second run starts at
    // 61, ten minutes (600000 ms) after the base.
    EXPECT_EQ(t[61], base + 600000);
    EXPECT_DOUBLE_EQ(v[61].get<double>(), 30.0);

    // Thinned: 10 buckets of 6 s over the first minute, each with its low
    // and high; one that holds failed readings only is a gap.
    const json thin = GetJson("/api/history?address=2&from=" + std::to_string(base) +
                              "&to=" + std::to_string(base + 60000) + "&points=10");
    // The range ends at 60 s, before the second run. Bucket 0 holds seconds 0 to 5, 20.0 to 20.5,
    // with 20.25 in the middle. Bucket 5 holds seconds 30 to 35, which all failed. Bucket 6 holds
    // 36 to 41, of which only 40 and 41 have a value.
    ASSERT_EQ(thin["time_ms"].size(), 10u);
    EXPECT_DOUBLE_EQ(thin["low_c"][0].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(thin["high_c"][0].get<double>(), 20.5);
    EXPECT_DOUBLE_EQ(thin["temperature_c"][0].get<double>(), 20.25);
    EXPECT_TRUE(thin["temperature_c"][5].is_null());
    EXPECT_DOUBLE_EQ(thin["low_c"][6].get<double>(), 24.0); // 36-39 failed, 40 and 41 read
    EXPECT_DOUBLE_EQ(thin["high_c"][6].get<double>(), 24.1);

    // Appended records are read on the next request.
    std::ofstream(Dir / "temp2.log", std::ios::binary | std::ios::app) << "31.0\t\t10\r\n";
    const json more = GetJson("/api/history?address=2&from=" + std::to_string(base) +
                              "&to=" + std::to_string(base + 3600000) + "&points=3600");
    // The record was added to the end of the file, so its 10 s count from the second header: it is
    // at 12:10:10 and the last point. The history has read this log before, so a stale copy would
    // still say 70.
    EXPECT_EQ(more["readings"], 71);
    EXPECT_DOUBLE_EQ(more["temperature_c"].back().get<double>(), 31.0);

    // No log, or not yet one: no points.
    EXPECT_EQ(GetJson("/api/history?address=3")["time_ms"].size(), 0u);
    EXPECT_EQ(GetJson("/api/history?address=7")["time_ms"].size(), 0u);
}

TEST_F(SiteApi, HistoryNeverGivesMorePointsThanAsked) {
    // Replaces the log from SetUp before the server starts. The values go round from 20 to 26, and
    // the 20000 s fill the range asked for, so no bucket is empty.
    std::string text = LogHeaderBlock("12:00:00", "2027-01-03");
    for (int s = 0; s < 20000; ++s)
        text += std::to_string(20 + s % 7) + ".0\t\t" + std::to_string(s) + "\r\n";
    std::ofstream(Dir / "temp2.log", std::ios::binary) << text;
    Start();
    for (const int points : {10, 300, 5000}) {
        const json h = GetJson("/api/history?address=2&from=" + std::to_string(BaseMs()) +
                               "&to=" + std::to_string(BaseMs() + 20000000) +
                               "&points=" + std::to_string(points));
        EXPECT_LE(h["time_ms"].size(), static_cast<std::size_t>(points)) << points;
        // The lower bound catches thinning that is too coarse: 300 points asked for must give 150
        // to 300. The count of readings stays 20000 however few points come back.
        EXPECT_GE(h["time_ms"].size(), static_cast<std::size_t>(points) / 2) << points;
        EXPECT_EQ(h["readings"], 20000);
        // Second 0 reads 20.0 and is in the first bucket whatever its width, from 4 s at 5000
        // points to 2000 s at 10.
        EXPECT_DOUBLE_EQ(h["low_c"][0].get<double>(), 20.0);
    }
}

struct TRefusal {
    // Becomes the end of the test's name, so it may hold only letters and digits and must differ
    // from the other cases.
    const char* Name;
    const char* Path;
    int Status;
};

class SiteRefusal : public SiteApi, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(SiteRefusal, IsAnsweredWithItsStatus) {
    Start();
    auto client = Client();
    const auto r = client.Get(GetParam().Path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, GetParam().Status) << r->body;
    EXPECT_EQ(r->body.find("SPDX"), std::string::npos); // no file of the tree
    EXPECT_EQ(r->body.find("root:"), std::string::npos);
}

// 400 is for a parameter that is missing, malformed or out of range; 404 is for what is not there,
// be it an address not watched or a path not served. The page itself counts as not served under
// /site/, as it has its place at the root alone.
INSTANTIATE_TEST_SUITE_P(
    Requests, SiteRefusal,
    ::testing::Values(TRefusal{"NoAddress", "/api/history", 400},
                      TRefusal{"AddressNotANumber", "/api/history?address=x", 400},
                      TRefusal{"AddressNotWatched", "/api/history?address=9", 404},
                      TRefusal{"FromAfterTo", "/api/history?address=2&from=10&to=5", 400},
                      TRefusal{"TooFewPoints", "/api/history?address=2&points=5", 400},
                      TRefusal{"TooManyPoints", "/api/history?address=2&points=100000", 400},
                      TRefusal{"DotDot", "/site/../CMakeLists.txt", 404},
                      TRefusal{"EncodedDotDot", "/site/%2e%2e%2f%2e%2e%2fetc%2fpasswd", 404},
                      TRefusal{"AbsolutePath", "/etc/passwd", 404},
                      TRefusal{"FolderListing", "/site/", 404},
                      TRefusal{"PageOnlyAtRoot", "/site/index.html", 404},
                      TRefusal{"ApiFolder", "/api/", 404}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return info.param.Name; });

TEST_F(SiteApi, EveryAnswerCarriesTheSecurityHeadersAndACharset) {
    Start();
    auto client = Client();
    // The last path is answered with an error (address 9 is not watched), so the headers are
    // checked on refusals as well as on files and data.
    for (const char* path : {"/", "/site/site.js", "/site/site.css", "/site/uPlot.iife.min.js",
                             "/api/controllers", "/api/history?address=9"}) {
        const auto r = client.Get(path);
        ASSERT_TRUE(r) << path;
        const std::string csp = r->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << path;
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << path;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_NE(r->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos)
            << path;
    }
    const auto page = client.Get("/");
    EXPECT_NE(page->body.find("<meta charset=\"utf-8\">"), std::string::npos);
    // The page's scripts are its own files, none from elsewhere.
    EXPECT_EQ(page->body.find("http"), std::string::npos);
    // A script tag without attributes would hold its code in the page, which the policy script-src
    // 'self' keeps a browser from running.
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

TEST(SitePage, LanguageFollowsAcceptLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "pl"},
        {"pl", "pl"},
        {"en-US,en;q=0.9", "en"},
        {"pl-PL,pl;q=0.9,en;q=0.8", "pl"},
        {"en;q=0.5, pl;q=0.6", "pl"},
        {"de-DE,en;q=0.3", "en"},
        {"de, fr", "pl"},
        {"EN-gb", "en"},
        {"en;q=bad", "pl"},
    };
    for (const auto& [header, language] : cases)
        EXPECT_EQ(Site::PageLanguage(header), language) << header;
}

TEST_F(SiteApi, PageIsServedInTheBrowsersLanguage) {
    Start();
    auto client = Client();
    const auto english = client.Get("/", {{"Accept-Language", "en-US,en;q=0.9"}});
    EXPECT_NE(english->body.find("<html lang=\"en\">"), std::string::npos);
    const auto polish = client.Get("/", {{"Accept-Language", "pl"}});
    EXPECT_NE(polish->body.find("<html lang=\"pl\">"), std::string::npos);
    // Both languages have the same address, so a cache must keep them apart by this header or it
    // could hand one browser's page to another.
    EXPECT_EQ(polish->get_header_value("Vary"), "Accept-Language");
}

TEST(SiteSecret, ComparesWholeTexts) {
    EXPECT_TRUE(Site::SameSecret("abc", "abc"));
    EXPECT_FALSE(Site::SameSecret("abc", "abd"));
    EXPECT_FALSE(Site::SameSecret("abc", "abcd"));
    EXPECT_FALSE(Site::SameSecret("abcd", "abc"));
    // Two empty texts are not the same secret, so a token that was never set cannot be matched by
    // sending none.
    EXPECT_FALSE(Site::SameSecret("", ""));
    // Four bytes with a zero in the middle. A comparison that stopped at the zero would see ab on
    // both sides and call them equal.
    EXPECT_FALSE(Site::SameSecret(std::string("ab\0c", 4), "ab"));
}

struct TControlCase {
    const char* Name;
    const char* Authorization; // nullptr: none
    const char* Path;
    const char* Body;
    int Status;
};

class SiteControlRefusal : public SiteApi, public ::testing::WithParamInterface<TControlCase> {};

// Sends one request to a server that takes writes and expects it to be turned down before it
// reaches the hub's queue.
TEST_P(SiteControlRefusal, ChangesNothing) {
    const TControlCase& c = GetParam();
    Site::TSiteAccess access;
    access.Token = Token;
    // No thread plays the watch here. Should a request be accepted by mistake, it fails after 300
    // ms with the wrong status instead of holding the test up.
    access.ControlWait = 300ms;
    Start(access);
    auto client = Client();
    httplib::Headers headers;
    // Without a value the header is left out altogether, which is another case than a header with
    // an empty bearer token.
    if (c.Authorization != nullptr)
        headers.emplace("Authorization", c.Authorization);
    const auto r = client.Post(c.Path, headers, c.Body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.Status) << r->body;
    // HTTP wants a 401 to name the scheme to log in with. The 403 of a wrong token needs no such
    // header.
    if (c.Status == 401) {
        EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"hv5\"");
    }
    EXPECT_TRUE(Hub->TakeControls().empty());
}

// 401 means that no bearer token was given, 403 that one was given but is wrong. The cases from
// AddressNotWatched on carry the right token, so what they test is the address and the body. In
// the last one a good setting stands beside an unknown one, and the whole body is refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, SiteControlRefusal,
    ::testing::Values(
        TControlCase{"NoToken", nullptr, "/api/controllers/2", R"({"heating":true})", 401},
        TControlCase{"BasicScheme", "Basic YWRtaW46YWRtaW4=", "/api/controllers/2",
                     R"({"heating":true})", 401},
        TControlCase{"EmptyBearer", "Bearer ", "/api/controllers/2", R"({"heating":true})", 401},
        TControlCase{"WrongToken", "Bearer 0123456789abcdef0124", "/api/controllers/2",
                     R"({"heating":true})", 403},
        TControlCase{"TokenPrefix", "Bearer 0123456789", "/api/controllers/2",
                     R"({"heating":true})", 403},
        TControlCase{"TokenLonger", "Bearer 0123456789abcdef01234", "/api/controllers/2",
                     R"({"heating":true})", 403},
        TControlCase{"AddressNotWatched", "Bearer 0123456789abcdef0123", "/api/controllers/9",
                     R"({"heating":true})", 404},
        TControlCase{"NotJson", "Bearer 0123456789abcdef0123", "/api/controllers/2", "heat", 400},
        TControlCase{"EmptyObject", "Bearer 0123456789abcdef0123", "/api/controllers/2", "{}", 400},
        TControlCase{"SetpointBelowZero", "Bearer 0123456789abcdef0123", "/api/controllers/2",
                     R"({"setpoint_c":-1})", 400},
        TControlCase{"SetpointText", "Bearer 0123456789abcdef0123", "/api/controllers/2",
                     R"({"setpoint_c":"65"})", 400},
        TControlCase{"HeatingText", "Bearer 0123456789abcdef0123", "/api/controllers/2",
                     R"({"heating":"yes"})", 400},
        TControlCase{"UnknownSetting", "Bearer 0123456789abcdef0123", "/api/controllers/2",
                     R"({"heating":true,"colour":1})", 400}),
    [](const ::testing::TestParamInfo<TControlCase>& info) { return info.param.Name; });

TEST_F(SiteApi, ReadOnlyRefusesEveryWrite) {
    Start();
    auto client = Client();
    const auto r =
        client.Post("/api/controllers/2", {{"Authorization", std::string("Bearer ") + Token}},
                    R"({"heating":true})", "application/json");
    ASSERT_TRUE(r);
    // Access without a token makes the site read-only, so even a well-formed bearer header gets
    // 403. The text tells this apart from a wrong token.
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("read-only"), std::string::npos);
    EXPECT_TRUE(Hub->TakeControls().empty());
}

TEST_F(SiteApi, WriteWithTheTokenGoesToTheWatchAndWaitsForIt) {
    Site::TSiteAccess access;
    access.Token = Token;
    Start(access);
    // The watch's loop, here a thread that carries each write out.
    std::vector<Site::TControl> carried;
    // The vector needs no lock: only the watch thread writes it, and the test reads it after the
    // join. The flag is atomic because both threads use it at once.
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop) {
            for (const auto& [ticket, control] : Hub->TakeControls()) {
                carried.push_back(control);
                // The first field says whether the write succeeded: true for address 2, false for
                // address 3. The text must reach the client in the failed case.
                Hub->Finish(ticket, {control.Address != 3, "no reply from address 3"});
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    auto client = Client();
    const httplib::Headers bearer{{"Authorization", std::string("Bearer ") + Token}};
    // Post returns only when the watch has finished the ticket, so the two writes are carried out
    // in this order and carried[0] is surely the first.
    const auto done = client.Post("/api/controllers/2", bearer,
                                  R"({"setpoint_c":65.5,"heating":true})", "application/json");
    const auto failed =
        client.Post("/api/controllers/3", bearer, R"({"display":false})", "application/json");
    // The thread is joined before the first ASSERT, since leaving the test with it still running
    // would end the whole program.
    stop = true;
    watch.join();
    ASSERT_TRUE(done && failed);
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(failed->status, 502);
    EXPECT_NE(failed->body.find("no reply from address 3"), std::string::npos);
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0].Address, 2);
    EXPECT_EQ(carried[0].SetpointTenths, 655);
    EXPECT_EQ(carried[0].Heating, true);
    // Holds no value, as the request did not name the display: a setting left out must not be
    // taken for false. The second write does name it, and there it is false.
    EXPECT_FALSE(carried[0].Display);
    EXPECT_EQ(carried[0].Client, "127.0.0.1");
    EXPECT_EQ(carried[1].Display, false);
}

TEST_F(SiteApi, WriteThatTheWatchDoesNotTakeTimesOut) {
    Site::TSiteAccess access;
    access.Token = Token;
    access.ControlWait = 200ms;
    Start(access);
    auto client = Client();
    const auto r =
        client.Post("/api/controllers/2", {{"Authorization", std::string("Bearer ") + Token}},
                    R"({"heating":true})", "application/json");
    ASSERT_TRUE(r);
    // 504 is for a watch that never took the write, unlike the 502 of one that took it and failed.
    EXPECT_EQ(r->status, 504);
    // Taken later, its result goes nowhere and keeps nothing.
    for (const auto& [ticket, control] : Hub->TakeControls())
        Hub->Finish(ticket, {true, {}});
}

// The text of an event stream, read on a thread of its own.
class TStreamReader {
public:
    explicit TStreamReader(int port) : Client("127.0.0.1", port) {
        Client.set_read_timeout(10, 0);
        Reader = std::thread([this] {
            // As a browser asks: a compressed stream would be held back.
            const httplib::Headers browser{{"Accept-Encoding", "gzip, deflate, br"}};
            const auto r =
                Client.Get("/api/events", browser, [this](const char* data, std::size_t size) {
                    const std::lock_guard<std::mutex> guard(Lock);
                    Text.append(data, size);
                    // Returning false makes the client give up the request, so a stream that still
                    // brings data ends at its next piece once Stop is set.
                    return !Stop;
                });
            const std::lock_guard<std::mutex> guard(Lock);
            // -1 stands for a stream that ended without a proper answer, such as a cut connection.
            // It differs from 0, which WaitEnd keeps for one that has not ended.
            Status = r ? r->status : -1;
            Ended = true;
        });
    }
    ~TStreamReader() {
        // The flag ends a stream that brings data, closing the client ends one that waits in a
        // read. The join must come last but before the members go, as the thread uses them all
        // along.
        Stop = true;
        Client.stop();
        Reader.join();
    }
    // Waits until the text holds what, at most wait.
    bool WaitFor(const std::string& what, std::chrono::milliseconds wait) {
        // The text is looked at before the clock, so a wait of 0 ms still looks once. It is never
        // cut, so an event that came earlier is found too, as is one that arrived in several
        // pieces; what is sought should therefore be new to the stream.
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(Lock);
                if (Text.find(what) != std::string::npos)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    // Returns the HTTP status, or -1 for a broken stream, and 0 when it was still open after the
    // wait.
    int WaitEnd(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard<std::mutex> guard(Lock);
                if (Ended)
                    return Status;
            }
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }

    std::atomic<bool> Stop{false};

private:
    httplib::Client Client;
    std::mutex Lock;
    std::string Text;
    int Status = 0;
    bool Ended = false;
    // Started in the constructor's body, when the lock, the text and the flags it uses already
    // exist.
    std::thread Reader;
};

TEST_F(SiteApi, EventsBringEachReadingWithinASecond) {
    Start();
    TStreamReader stream(Port);
    // The first event shows that the stream is open. Without waiting for it the reading could be
    // handed in before the client is connected, and the time measured would include the
    // connecting.
    ASSERT_TRUE(stream.WaitFor("event: controllers", 2s));
    const auto handed = std::chrono::steady_clock::now();
    Hub->Reading(Reading(3, 345));
    ASSERT_TRUE(stream.WaitFor("\"temperature_c\":34.5", 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - handed, 1s);
    EXPECT_TRUE(stream.WaitFor("event: reading", 0ms));
}

TEST_F(SiteApi, LiveStreamsAreBoundedAndEndWithTheServer) {
    Site::TSiteAccess access;
    access.MaxStreams = 2;
    Start(access);
    TStreamReader first(Port);
    TStreamReader second(Port);
    // Both streams must be seen open before the third asks, or the third could take one of the two
    // places and another be refused.
    ASSERT_TRUE(first.WaitFor("event: controllers", 2s));
    ASSERT_TRUE(second.WaitFor("event: controllers", 2s));
    TStreamReader third(Port);
    EXPECT_EQ(third.WaitEnd(2s), 503);
    // The API still answers beside them.
    EXPECT_EQ(GetJson("/api/controllers")["controllers"].size(), 3u);
    Hub->Stop();
    // How the stream ends is left open: the status or -1 will do, as long as it is over within the
    // time.
    EXPECT_NE(first.WaitEnd(3s), 0);
    EXPECT_NE(second.WaitEnd(3s), 0);
}

TEST(SiteHub, KeepsTheLastEventsOnly) {
    Site::TSiteHub hub({2}, {});
    for (int i = 0; i < 1000; ++i)
        hub.Reading(Reading(2, i));
    // Ids start at 1, so the reading of i tenths has the id i + 1: the last, 999 tenths, is event
    // 1000 and reads 99.9.
    EXPECT_EQ(hub.LastEvent(), 1000u);
    // A reader far behind is told it lost some, and gets no old events.
    const auto behind = hub.EventsAfter(10, 0ms);
    EXPECT_TRUE(behind.Lost);
    EXPECT_LE(behind.Data.size(), Site::TSiteHub::MaxEvents);
    const auto near = hub.EventsAfter(995, 0ms);
    EXPECT_FALSE(near.Lost);
    // The id given is the last one the reader has, so after 995 come 996 to 1000, five events.
    ASSERT_EQ(near.Data.size(), 5u);
    EXPECT_NE(near.Data.back().find("\"temperature_c\":99.9"), std::string::npos);
    EXPECT_NE(near.Data.back().find("id: 1000\n"), std::string::npos);
    // Nothing new: the wait ends after its time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hub.EventsAfter(1000, 50ms).Data.empty());
    // Ten milliseconds less than the wait asked for, to leave room for the clocks' grain.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(SiteHub, SetpointsAreKnownFromTheirFirstReadOn) {
    std::int64_t now = 1000000;
    // The hub gets its time from this function, which holds the variable by reference: setting now
    // moves the hub's clock without any waiting.
    Site::TSiteHub hub({2}, {}, [&now] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(now));
    });
    hub.State({500, true, true, 2});
    now = 2000000;
    hub.State({500, true, true, 2}); // the same: no change
    now = 3000000;
    hub.State({650, true, true, 2});
    // A set temperature counts from the very millisecond it was read. One before the first gives
    // no value, 1000000 gives 500, halfway to the change still gives 500, and 3000000 gives 650 at
    // once. The last one holds for later times too.
    const auto at = hub.SetpointsAt(2, {999999, 1000000, 2500000, 3000000, 4000000});
    EXPECT_FALSE(at[0]);
    EXPECT_EQ(at[1], 500);
    EXPECT_EQ(at[2], 500);
    EXPECT_EQ(at[3], 650);
    EXPECT_EQ(at[4], 650);
}

} // namespace
