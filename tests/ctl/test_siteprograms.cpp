// SPDX-License-Identifier: GPL-3.0-or-later
// Programs and alarms on the page, in-process: the hub as the watch feeds it
// (its alarm and program hooks), /api/programs listing the program folder,
// and POST /api/programs/ADDRESS queueing a program's start, pause, resume
// or stop for the watch, or refusing it with nothing queued. No browser and
// no bus.
#include "ctl/site/api.h"
#include "ctl/site/programs.h"
#include "tests/ctl/publishedprogram.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Bearer below repeats this text after its scheme word, and the BadToken case sends the same text
// with its last digit changed from 3 to 4. The three have to change together, and the wrong one
// should stay equally long, so that one differing character is enough to be refused.
constexpr const char* Token = "0123456789abcdef0123";

// 100 min of ramp (20 to 120 C at 60 C/h), 2 h of hold: 13200 s.
constexpr const char* Cure = R"(name = "Utwardzanie 120"
start = 20.0
[[segment]]
ramp = 120.0
rate = 60.0
[[segment]]
hold = "2h"
[[segment]]
end = "heating off"
)";

// A rate of 0, on line 5.
constexpr const char* Malformed = R"(name = "Zły"
start = 20.0
[[segment]]
ramp = 120.0
rate = 0.0
)";

// A program folder: two programs, and beside them what must never be listed
// or started: a folder's file, links (out of the folder, into a folder
// below, to one of the programs), a hidden file, a file of another kind.
class SitePrograms : public ::testing::Test {
protected:
    // Gives each test its own folder tree and hub but starts no server. Tests that go over HTTP
    // call Start themselves; the others use Hub or the program functions directly.
    void SetUp() override {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // the tests within one process apart, so no test finds another's files.
        static int made = 0;
        Root = fs::temp_directory_path() /
               ("hv5-siteprog-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        Dir = Root / "programs";
        fs::create_directories(Dir / "sub");
        std::ofstream(Dir / "cure.toml") << Cure;
        std::ofstream(Dir / "bad.toml") << Malformed;
        // This file and the next three hold the same valid program as cure.toml, so when one of
        // them is refused the reason has to be its name or place and not its contents.
        std::ofstream(Dir / "sub" / "x.toml") << Cure;
        std::ofstream(Dir / ".hidden.toml") << Cure;
        std::ofstream(Dir / "notes.txt") << Cure;
        std::ofstream(Root / "outside.toml") << Cure;
        // Link targets are resolved from the folder holding the link, so this one leads to
        // Root/outside.toml. All three links lead to existing, valid programs: a refusal comes
        // from their being links, not from a dangling target.
        fs::create_symlink("../outside.toml", Dir / "out.toml");
        fs::create_symlink("sub/x.toml", Dir / "deep.toml");
        fs::create_symlink("cure.toml", Dir / "alias.toml");
        // Addresses 2 and 3 are the ones watched. The cases rely on this: requests go to 2,
        // address 3 shows that nothing spills over, and 9 has to be unknown.
        Hub.emplace(std::vector<int>{2, 3}, std::map<int, std::string>{});
    }
    void TearDown() override {
        // The thread is joinable just when Start got as far as creating it, so tests without a
        // server skip this. The stop has to come before the join, because listen_after_bind
        // returns only once the server is stopped. The join has to come before the members go,
        // because destroying a joinable std::thread ends the process.
        if (Serving.joinable()) {
            Hub->Stop();
            Server.stop();
            Serving.join();
        }
        // Removes the links themselves and not what they point to; outside.toml goes too because
        // it lies under Root.
        fs::remove_all(Root);
    }
    // Binds in the calling thread, so that Port is known before any request is made, and listens
    // in a second thread because listening blocks. If the bind fails, the assertion leaves Start
    // before a thread exists and TearDown has nothing to join.
    void Start(Site::TSiteAccess access) {
        Site::RegisterSite(Server, *Hub, History, access);
        Port = Server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(Port, 0);
        Serving = std::thread([this] { Server.listen_after_bind(); });
        // Waits for the server to accept requests, in at most 200 sleeps of 5 ms, about one
        // second. The loop itself reports nothing when that runs out; the test's first request
        // would then show it.
        for (int i = 0; i < 200 && !Server.is_running(); ++i)
            std::this_thread::sleep_for(5ms);
    }
    // The full access that most tests start from; others take away one part, the folder or the
    // token, to see what is then refused. The 2 s wait is shorter than the 5 s read timeout in
    // Post, so the page can give its answer before the client gives up.
    Site::TSiteAccess Control() const {
        Site::TSiteAccess access;
        access.Token = Token;
        access.ControlWait = 2s;
        access.ProgramDir = Dir.string();
        return access;
    }
    // A null authorization sends no such header at all, which is a different case from a wrong
    // token. The result is empty when no answer came, so callers assert it before reading the
    // status or body.
    httplib::Result Post(const std::string& path, const std::string& body,
                         const char* authorization) {
        httplib::Client client("127.0.0.1", Port);
        client.set_read_timeout(5, 0);
        httplib::Headers headers;
        if (authorization != nullptr)
            headers.emplace("Authorization", authorization);
        return client.Post(path.c_str(), headers, body, "application/json");
    }
    // Sends no token, so the tests using it also show that the listing is open to a reader without
    // one. A failed request is recorded and the test goes on, with null when there was no answer;
    // parsing throws nothing on a body that is not JSON.
    json Get(const std::string& path) {
        httplib::Client client("127.0.0.1", Port);
        const auto r = client.Get(path.c_str());
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    fs::path Root;
    fs::path Dir;
    std::optional<Site::TSiteHub> Hub;
    Site::THistory History;
    httplib::Server Server;
    std::thread Serving;
    int Port = 0;
};

// The watch's turn of the bus, here a thread: each request it takes is kept
// and answered with result.
class TWatchLoop {
public:
    // Starts polling at once, every 5 ms, and gives each request the same result. The hub is held
    // by reference and has to outlive the loop, which is why tests declare the loop after Start as
    // a local; the result is copied into the thread.
    TWatchLoop(Site::TSiteHub& hub, Site::TControlResult result)
        : Thread([this, &hub, result] {
              while (!Stop) {
                  for (const auto& [ticket, control] : hub.TakeControls()) {
                      {
                          const std::lock_guard<std::mutex> guard(Lock);
                          // Kept before Finish is called, so a request is already on record by the
                          // time its sender can be told the outcome.
                          Taken.push_back(control);
                      }
                      hub.Finish(ticket, result);
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~TWatchLoop() { End(); }
    // Ends the thread and returns what it took. A pass under way finishes its batch first, and
    // after the join nothing else touches Taken, so it is read without the lock. A second call is
    // harmless, which matters because the destructor calls this again after a test has done so.
    std::vector<Site::TControl> End() {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        return Taken;
    }

private:
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::vector<Site::TControl> Taken;
    // Has to stay the last member: members are initialised in the order declared, and the thread
    // uses Stop, Lock and Taken as soon as it starts.
    std::thread Thread;
};

struct TProgramCase {
    const char* Name;
    const char* Authorization; // nullptr: none
    const char* Path;
    const char* Body;
    int Status;
    Site::TProgramAction Queued; // None: nothing may reach the watch
    const char* File = "";       // of a start queued
    const char* Said = "";       // in the answer
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TProgramCase.
// Without it a case would be printed as raw bytes, pointers included, which differ from run to
// run.
void PrintTo(const TProgramCase& c, std::ostream* out) {
    *out << c.Name;
}

// Joins the folder fixture with the case table, so each case runs with its own folder, hub and
// server and cannot see a request left by another.
class SiteProgramRequest : public SitePrograms,
                           public ::testing::WithParamInterface<TProgramCase> {};

// Sends one case through the whole path: Post to the server, from there into the hub, out to the
// watch loop, and its result back as the answer. The Start case is answered 200 and leaves one
// control, for address 2 with cure.toml; ParentFolder is answered 400 and leaves none.
TEST_P(SiteProgramRequest, IsQueuedOrRefusedWithNothingQueued) {
    const TProgramCase& c = GetParam();
    Start(Control());
    // This watch agrees to everything, so any status other than 200 comes from the page's own
    // checks.
    TWatchLoop watch(*Hub, {true, {}});
    const auto r = Post(c.Path, c.Body, c.Authorization);
    // Ended before any check, so the list is complete and no longer changes while it is compared.
    const std::vector<Site::TControl> taken = watch.End();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.Status) << r->body;
    EXPECT_NE(r->body.find(c.Said), std::string::npos) << r->body;
    if (c.Queued == Site::TProgramAction::None) {
        EXPECT_TRUE(taken.empty());
        // Looks in the hub as well, since a request queued after the loop's last look would be
        // missing from its list.
        EXPECT_TRUE(Hub->TakeControls().empty());
        return;
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Address, 2);
    EXPECT_EQ(taken[0].Program, c.Queued);
    EXPECT_EQ(taken[0].ProgramFile, c.File);
    EXPECT_EQ(taken[0].Client, "127.0.0.1");
    EXPECT_FALSE(taken[0].SetpointTenths || taken[0].Heating || taken[0].Display)
        << "a program's request writes no register of its own";
}

constexpr const char* Bearer = "Bearer 0123456789abcdef0123";
constexpr auto None = Site::TProgramAction::None;

// Names with a path separator are turned down as not plain, while links get the same answer as a
// missing file. A missing token is 401 and a wrong one 403; an address that is unwatched or no
// number is 404. The case names become test names, so they have to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Requests, SiteProgramRequest,
    ::testing::Values(
        TProgramCase{"Start", Bearer, "/api/programs/2", R"({"action":"start","file":"cure.toml"})",
                     200, Site::TProgramAction::Start, "cure.toml", R"("done":true)"},
        TProgramCase{"LinkInTheFolder", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"alias.toml"})", 400, None, "", "has no file"},
        TProgramCase{"Pause", Bearer, "/api/programs/2", R"({"action":"pause"})", 200,
                     Site::TProgramAction::Pause},
        TProgramCase{"Resume", Bearer, "/api/programs/2", R"({"action":"resume"})", 200,
                     Site::TProgramAction::Resume},
        TProgramCase{"Stop", Bearer, "/api/programs/2", R"({"action":"stop"})", 200,
                     Site::TProgramAction::Stop},
        TProgramCase{"NoToken", nullptr, "/api/programs/2",
                     R"({"action":"start","file":"cure.toml"})", 401, None},
        TProgramCase{"BadToken", "Bearer 0123456789abcdef0124", "/api/programs/2",
                     R"({"action":"stop"})", 403, None},
        TProgramCase{"ParentFolder", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"../outside.toml"})", 400, None, "", "plain name"},
        TProgramCase{"SubFolder", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"sub/x.toml"})", 400, None, "", "plain name"},
        TProgramCase{"AbsolutePath", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"/etc/hv5/cure.toml"})", 400, None},
        TProgramCase{"LinkOutOfTheFolder", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"out.toml"})", 400, None, "", "has no file"},
        TProgramCase{"LinkIntoASubFolder", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"deep.toml"})", 400, None, "", "has no file"},
        TProgramCase{"HiddenFile", Bearer, "/api/programs/2",
                     R"({"action":"start","file":".hidden.toml"})", 400, None},
        TProgramCase{"NotAProgramFile", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"notes.txt"})", 400, None},
        TProgramCase{"MissingFile", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"gone.toml"})", 400, None, "", "has no file"},
        TProgramCase{"MalformedFile", Bearer, "/api/programs/2",
                     R"({"action":"start","file":"bad.toml"})", 400, None, "", R"("line":5)"},
        TProgramCase{"StartWithoutFile", Bearer, "/api/programs/2", R"({"action":"start"})", 400,
                     None},
        TProgramCase{"FileThatIsNoText", Bearer, "/api/programs/2",
                     R"({"action":"start","file":7})", 400, None},
        TProgramCase{"UnknownAction", Bearer, "/api/programs/2", R"({"action":"bake"})", 400, None,
                     "", "unknown action"},
        TProgramCase{"FileWithPause", Bearer, "/api/programs/2",
                     R"({"action":"pause","file":"cure.toml"})", 400, None},
        TProgramCase{"NoAction", Bearer, "/api/programs/2", R"({"file":"cure.toml"})", 400, None},
        TProgramCase{"NotJson", Bearer, "/api/programs/2", "start", 400, None},
        TProgramCase{"AddressNotWatched", Bearer, "/api/programs/9", R"({"action":"stop"})", 404,
                     None},
        TProgramCase{"AddressThatIsNoNumber", Bearer, "/api/programs/x", R"({"action":"stop"})",
                     404, None}),
    [](const ::testing::TestParamInfo<TProgramCase>& info) { return info.param.Name; });

// Here the request passes the page's checks and is queued; it is the watch that says no. That
// gives 502, apart from the 4xx of the page's own refusals, with the watch's words in the body.
TEST_F(SitePrograms, WatchsRefusalIsGivenBack) {
    Start(Control());
    TWatchLoop watch(*Hub, {false, "no program runs at address 2"});
    const auto r = Post("/api/programs/2", R"({"action":"pause"})", Bearer);
    watch.End();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_NE(r->body.find("no program runs at address 2"), std::string::npos) << r->body;
}

// No watch loop runs here, so the 403 has to come from the page itself. The token is good, which
// leaves the missing folder as the reason, and the answer names the option that sets it.
TEST_F(SitePrograms, WithoutAFolderNothingStartsAndNothingIsListed) {
    Site::TSiteAccess access = Control();
    access.ProgramDir.clear();
    Start(access);
    const auto r = Post("/api/programs/2", R"({"action":"start","file":"cure.toml"})", Bearer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << r->body;
    EXPECT_NE(r->body.find("--program-dir"), std::string::npos) << r->body;
    EXPECT_TRUE(Hub->TakeControls().empty());
    const json listed = Get("/api/programs");
    EXPECT_EQ(listed["program_dir"], false);
    EXPECT_TRUE(listed["programs"].empty());
}

TEST_F(SitePrograms, ReadOnlyPageStartsNothing) {
    Site::TSiteAccess access = Control();
    // The folder stays set, so the listing's false for program_dir below shows that it depends on
    // the token being configured too.
    access.Token.reset();
    Start(access);
    const auto r = Post("/api/programs/2", R"({"action":"start","file":"cure.toml"})", Bearer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(Hub->TakeControls().empty());
    const json listed = Get("/api/programs");
    EXPECT_EQ(listed["program_dir"], false);
    EXPECT_TRUE(listed["programs"].empty()) << "a read-only page lists no files";
}

// The files directly in the folder, by name, each with what the checker
// makes of it; nothing from outside it, below it, hidden in it or linked.
TEST_F(SitePrograms, ListingHasTheFolderFilesWithTheirTimesOrFaults) {
    Start(Control());
    const json listed = Get("/api/programs");
    EXPECT_EQ(listed["program_dir"], true);
    const json& programs = listed["programs"];
    std::vector<std::string> files;
    for (const json& p : programs)
        files.push_back(p["file"]);
    // The comparison is exact and in order, so it also proves that the hidden file, the text file,
    // the subfolder and the three links are left out. The indexes used below rest on this order: 0
    // is bad.toml and 1 is cure.toml.
    EXPECT_EQ(files, (std::vector<std::string>{"bad.toml", "cure.toml"}));
    ASSERT_EQ(programs.size(), 2u);
    const json& cure = programs[1];
    EXPECT_EQ(cure["name"], "Utwardzanie 120");
    EXPECT_EQ(cure["usable"], true);
    EXPECT_EQ(cure["segments"], 3);
    // Ramp of 6000 s and hold of 7200 s; the end segment is counted among the three but adds no
    // time.
    EXPECT_DOUBLE_EQ(cure["total_s"].get<double>(), 13200.0);
    EXPECT_TRUE(cure["faults"].empty());
    const json& bad = programs[0];
    EXPECT_EQ(bad["usable"], false);
    // A program with faults has a null total rather than 0, so it cannot be taken for one that
    // ends at once.
    EXPECT_TRUE(bad["total_s"].is_null());
    ASSERT_FALSE(bad["faults"].empty()) << bad;
    EXPECT_EQ(bad["faults"][0]["line"], 5) << bad;
    EXPECT_TRUE(bad["faults"][0]["message"].is_string());
}

// Checks the name rule alone, with no folder or file: something before a lower-case .toml at the
// very end, no leading dot, and no slash, backslash, colon or line break. Spaces are allowed.
TEST(SiteProgramName, OnlyAPlainTomlName) {
    const std::pair<const char*, bool> cases[] = {{"cure.toml", true},
                                                  {"Utwardzanie 120.toml", true},
                                                  {"a.toml", true},
                                                  {".toml", false},
                                                  {".cure.toml", false},
                                                  {"../cure.toml", false},
                                                  {"sub/cure.toml", false},
                                                  {"sub\\cure.toml", false},
                                                  {"/cure.toml", false},
                                                  {"cure.toml.txt", false},
                                                  {"cure.TOML", false},
                                                  {"cure", false},
                                                  {"", false},
                                                  {"cu\nre.toml", false},
                                                  {"..", false},
                                                  {"c:cure.toml", false}};
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(Site::PlainProgramName(name), plain) << name;
    // The length is given because a string built from the bare literal would end at the zero byte,
    // as "cu", and be refused for its missing ending instead of for the byte.
    EXPECT_FALSE(Site::PlainProgramName(std::string("cu\0re.toml", 10)));
    // Comes to 305 characters with nothing else against it, so it is the length that is refused.
    EXPECT_FALSE(Site::PlainProgramName(std::string(300, 'a') + ".toml"));
}

// A file too large to be a program is listed as such, not read.
TEST_F(SitePrograms, HugeFileIsNotRead) {
    // One byte over the limit. The temporary stream closes at the end of this statement, so the
    // file is complete before FindProgram looks at it.
    std::ofstream(Dir / "huge.toml") << std::string(Site::MaxProgramBytes + 1, '#');
    const std::optional<Site::TProgramEntry> huge = Site::FindProgram(Dir.string(), "huge.toml");
    // An oversized file is still found, as an entry that carries an error; that differs from a
    // name with no file, which the page answers as such.
    ASSERT_TRUE(huge);
    EXPECT_FALSE(huge->Usable());
    EXPECT_NE(huge->Error.find("larger than"), std::string::npos) << huge->Error;
}

// The hub's controllers carry the alarm rules, the rules raised and the last
// change, and where the program is; each change is a live event of its own.
TEST_F(SitePrograms, ControllersCarryAlarmsAndProgramsAndEachChangeIsAnEvent) {
    Site::TSiteHub& hub = *Hub;
    const auto controller = [&hub](int address) {
        for (const json& c : hub.Controllers())
            if (c["address"] == address)
                return c;
        return json();
    };
    EXPECT_TRUE(controller(2)["alarm"].is_null());
    EXPECT_TRUE(controller(2)["program"].is_null());

    // Starts from the newest event, so that only what the test itself causes is counted.
    std::uint64_t seen = hub.LastEvent();
    // Returns the events since the last call without waiting and moves the mark past them. Calls
    // whose result is dropped are there to clear events away before the next count.
    const auto events = [&hub, &seen] {
        const Site::TSiteHub::TEvents e = hub.EventsAfter(seen, 0ms);
        seen = e.Last;
        return e.Data;
    };
    hub.AlarmRules(2, {"high", "lost"});
    std::vector<std::string> given = events();
    ASSERT_EQ(given.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(given[0].rfind("event: alarm\n", 0), 0u) << given[0];
    EXPECT_EQ(controller(2)["alarm"],
              (json{{"rules", {"high", "lost"}}, {"raised", json::array()}, {"last", nullptr}}));
    // The value 321.04 is expected back as 321.0, to a tenth of a degree. The closing list holds
    // the rules raised at the address after this change and becomes "raised".
    hub.Alarm({"COM1", 2, "high", true, 321.04, 320, "2027-01-03T05:00:00+01:00", {"high"}});
    given = events();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].rfind("event: alarm\n", 0), 0u);
    EXPECT_NE(given[0].find(R"("raised":["high"])"), std::string::npos) << given[0];
    EXPECT_EQ(controller(2)["alarm"]["last"], (json{{"rule", "high"},
                                                    {"state", "raised"},
                                                    {"value", 321.0},
                                                    {"limit", 320.0},
                                                    {"since", "2027-01-03T05:00:00+01:00"}}));
    EXPECT_TRUE(controller(3)["alarm"].is_null()) << "another address's rules are its own";
    // With an empty list nothing is raised any more, yet the last change stays on show, now as
    // cleared.
    hub.Alarm({"COM1", 2, "high", false, 319.4, 320, "2027-01-03T05:00:00+01:00", {}});
    EXPECT_EQ(controller(2)["alarm"]["raised"], json::array());
    EXPECT_EQ(controller(2)["alarm"]["last"]["state"], "cleared");
    events();

    Ctl::TPublishedProgram first = CtlTest::SoakingProgram();
    first.Segment = 1;
    first.Kind = "ramp";
    first.Phase = "running";
    first.SetpointTenths = 201;
    hub.Program(first);
    EXPECT_DOUBLE_EQ(controller(2)["setpoint_c"].get<double>(), 20.1)
        << "a program's write is shown before the settings were ever read";
    // Settings read at 50.0 C replace the program's 20.1. The 120.0 expected further down can then
    // come only from the program's next write.
    hub.State({500, true, true, 2});
    events();
    hub.Program(CtlTest::SoakingProgram());
    given = events();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].rfind("event: program\n", 0), 0u) << given[0];
    const json running = controller(2);
    // The times add up to the program's length: 6123.4 s gone and 7076.6 s left make 13200 s.
    EXPECT_EQ(running["program"], (json{{"address", 2},
                                        {"name", "Utwardzanie 120"},
                                        {"file", "cure.toml"},
                                        {"segment", 2},
                                        {"segments", 3},
                                        {"kind", "hold"},
                                        {"phase", "soaking"},
                                        {"elapsed_s", 6123.4},
                                        {"remaining_s", 7076.6},
                                        {"expected_end", "2027-01-03T15:40:00+01:00"},
                                        {"setpoint_c", 120.0}}));
    // The segment and expected end are also given on the controller itself, beside the program's
    // own block. The two part ways once the run ends.
    EXPECT_EQ(running["segment"], 2);
    EXPECT_EQ(running["expected_end"], "2027-01-03T15:40:00+01:00");
    EXPECT_DOUBLE_EQ(running["setpoint_c"].get<double>(), 120.0)
        << "what the program wrote is the set temperature shown";

    // The settings read since, then the program's last write handed on
    // again: what was read holds.
    hub.State({1150, true, true, 2});
    Ctl::TPublishedProgram waiting = CtlTest::SoakingProgram();
    waiting.Segment = 3;
    waiting.Kind = "wait";
    waiting.Phase = "waiting";
    // A wait has no known length, so the time left and the expected end are taken out and have to
    // appear as null, not as 0 or an empty text.
    waiting.RemainingS.reset();
    waiting.ExpectedEnd.clear();
    hub.Program(waiting);
    EXPECT_TRUE(controller(2)["program"]["remaining_s"].is_null());
    EXPECT_TRUE(controller(2)["expected_end"].is_null());
    EXPECT_DOUBLE_EQ(controller(2)["setpoint_c"].get<double>(), 115.0);

    Ctl::TPublishedProgram ended = CtlTest::SoakingProgram();
    ended.Phase = "stopped";
    ended.RemainingS.reset();
    ended.ExpectedEnd.clear();
    hub.Program(ended);
    const json after = controller(2);
    EXPECT_EQ(after["program"]["phase"], "stopped") << "the end of a run stays shown";
    // The controller's own segment is cleared because nothing runs now, while the program block
    // keeps the stopped run.
    EXPECT_TRUE(after["segment"].is_null());
    EXPECT_TRUE(controller(3)["program"].is_null());
}

} // namespace
