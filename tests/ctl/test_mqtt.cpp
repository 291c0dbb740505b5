// SPDX-License-Identifier: GPL-3.0-or-later
// watch --mqtt as a program: hv5ctl against hv5sim on a pseudo-terminal,
// publishing to Debian's mosquitto broker that each test starts on a free
// loopback port, and mosquitto_sub looking on.
#include "ctl/mqtt.h"
#include "tests/ctl/programtest.h"
#include "tests/ctl/publishedprogram.h"
#include "tests/support/netpeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// mosquitto on 127.0.0.1:Port with a config in dir, its sessions and
// retained messages kept across a Stop and Start (persistence).
class TBroker {
public:
    // port 0: a free one.
    TBroker(const fs::path& dir, std::vector<std::string> extra = {}, int port = 0)
        : Port(port != 0 ? port : FreeLoopbackPort()), Config(dir / "mosquitto.conf") {
        fs::create_directories(dir / "broker");
        std::ofstream conf(Config);
        conf << "listener " << Port << " 127.0.0.1\n"
             << "user root\npersistence true\npersistence_location " << (dir / "broker").string()
             << "/\nmax_queued_messages 100000\n";
        if (extra.empty())
            conf << "allow_anonymous true\n";
        for (const std::string& line : extra)
            conf << line << '\n';
        conf.close();
        Start();
    }
    void Start() {
        Process.emplace(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", Config.string()});
        for (int i = 0; i < 100 && !Listening(Port); ++i)
            std::this_thread::sleep_for(50ms);
        if (!Listening(Port))
            throw std::runtime_error("mosquitto did not start: " + Process->Errors());
    }
    void Stop() {
        Process->Stop(SIGTERM);
        Process.reset();
    }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(Port); }

    const int Port;

private:
    fs::path Config;
    std::optional<TChildProcess> Process;
};

// mosquitto_sub on hv5/# and homeassistant/# at the QoS given, printing
// "RETAINED TOPIC PAYLOAD" lines; ready once it has seen a retained marker of
// the test's (the lines that came before it are kept for Until).
class TSubscriber {
public:
    explicit TSubscriber(const TBroker& broker, std::vector<std::string> extra = {},
                         const char* qos = "1") {
        const std::string port = std::to_string(broker.Port);
        TChildProcess marker({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-q", "1",
                              "-r", "-t", "hv5/ready", "-m", "yes"});
        EXPECT_EQ(marker.Wait(), 0) << marker.Errors();
        std::vector<std::string> args{
            "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-q", qos, "-t", "hv5/#", "-t",
            "homeassistant/#",        "-F", "%r %t %p"};
        args.insert(args.end(), extra.begin(), extra.end());
        Process.emplace(args);
        for (std::string line; (line = Process->ReadLine(5s)) != "1 hv5/ready yes";) {
            if (line.empty())
                throw std::runtime_error("mosquitto_sub saw no marker: " + Process->Errors());
            Early.push_back(line);
        }
    }
    // The lines until one equals last (or contains it, with part), that one
    // included, or until wait has passed.
    std::vector<std::string> Until(const std::string& last, std::chrono::milliseconds wait = 10s,
                                   bool part = false) {
        const auto matches = [&](const std::string& line) {
            return part ? line.find(last) != std::string::npos : line == last;
        };
        std::vector<std::string> lines;
        lines.swap(Early);
        for (const std::string& line : lines)
            if (matches(line))
                return lines;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = Process->ReadLine(200ms);
            if (!line.empty())
                lines.push_back(line);
            if (!line.empty() && matches(line))
                break;
        }
        return lines;
    }

    std::optional<TChildProcess> Process;

private:
    std::vector<std::string> Early;
};

// The payloads of the lines on the topic.
std::vector<std::string> On(const std::vector<std::string>& lines, const std::string& topic) {
    std::vector<std::string> payloads;
    for (const std::string& line : lines)
        if (line.find(" " + topic + " ") == 1)
            payloads.push_back(line.substr(topic.size() + 3));
    return payloads;
}

// The "reading" numbers of the state messages as they were published, in the
// order they came: the retained copy that the broker hands out again at each
// subscription (mosquitto_sub subscribes anew at each reconnect) is the
// broker's memory, not a reading sent again, and is left out.
std::vector<long long> ReadingNumbers(const std::vector<std::string>& lines) {
    std::vector<long long> numbers;
    const std::string live = "0 hv5/t/2/state ";
    for (const std::string& line : lines)
        if (line.rfind(live, 0) == 0)
            numbers.push_back(
                nlohmann::json::parse(line.substr(live.size())).at("reading").get<long long>());
    return numbers;
}

// The temperatures as they were published (not a retained copy).
long long LiveTemperatures(const std::vector<std::string>& lines) {
    long long count = 0;
    for (const std::string& line : lines)
        count += line.rfind("0 hv5/t/2/temperature ", 0) == 0 ? 1 : 0;
    return count;
}

class CtlMqtt : public CtlProgram {};

// Every reading arrives, with the settings (retained) and Home Assistant's
// configs; a second subscriber that comes later finds the retained ones.
TEST_F(CtlMqtt, EveryReadingTheRetainedSettingsAndDiscovery) {
    StartSim({"--temp", "30"});
    TBroker broker(Dir);
    TSubscriber sub(broker);
    TChildProcess watch = Ctl({"watch", "--interval", "0.5", "--count", "4", "--mqtt", broker.Url(),
                               "--mqtt-prefix", "hv5/t", "--ha-discovery"});
    ASSERT_EQ(watch.Wait(), 0) << watch.Errors();
    const std::vector<std::string> lines = sub.Until("0 hv5/t/status offline");
    EXPECT_EQ(On(lines, "hv5/t/2/temperature"), std::vector<std::string>(4, "30.0"));
    EXPECT_EQ(ReadingNumbers(lines), (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(On(lines, "hv5/t/status").front(), "online");
    const nlohmann::json last = nlohmann::json::parse(On(lines, "hv5/t/2/state").back());
    EXPECT_EQ(last.at("temperature_c"), 30.0);
    EXPECT_EQ(last.at("setpoint_c"), 40.0) << last;
    EXPECT_NE(watch.Errors().find("connected"), std::string::npos) << watch.Errors();

    TSubscriber later(broker);
    const std::vector<std::string> retained = later.Until("never", 1500ms);
    for (const char* topic : {"hv5/t/2/setpoint", "hv5/t/2/display", "hv5/t/2/heating"})
        EXPECT_EQ(On(retained, topic).size(), 1u) << topic;
    EXPECT_EQ(On(retained, "hv5/t/2/setpoint"), std::vector<std::string>{"40.0"});
    EXPECT_EQ(On(retained, "hv5/t/2/heating"), std::vector<std::string>{"off"});
    bool sawTemperatureConfig = false;
    for (const std::string& line : retained) {
        if (line.find("homeassistant/sensor/") != 2 ||
            line.find("_temperature/config ") == std::string::npos)
            continue;
        const nlohmann::json config = nlohmann::json::parse(line.substr(line.find('{')));
        EXPECT_EQ(config.at("device_class"), "temperature");
        EXPECT_EQ(config.at("unit_of_measurement"), "°C");
        EXPECT_EQ(config.at("state_topic"), "hv5/t/2/temperature");
        EXPECT_EQ(config.at("availability").at(0).at("topic"), "hv5/t/status");
        EXPECT_EQ(config.at("availability").at(1).at("topic"), "hv5/t/2/availability");
        EXPECT_EQ(config.at("availability_mode"), "all");
        sawTemperatureConfig = true;
    }
    EXPECT_TRUE(sawTemperatureConfig);
}

// One watch of several controllers publishes each under its own address,
// over one connection: readings, retained settings, discovery; the silent
// one's state says it failed.
TEST_F(CtlMqtt, SeveralControllersEachUnderItsAddress) {
    StartSim({"--address", "2,3", "--temp", "30"});
    ASSERT_EQ(RunCtl({"-a", "3", "set", "--setpoint", "55"}), 0);
    TBroker broker(Dir);
    TSubscriber sub(broker);
    TChildProcess watch =
        Ctl({"--delay", "200", "watch", "-a", "2,3,7", "--interval", "1", "--count", "2", "--mqtt",
             broker.Url(), "--mqtt-prefix", "hv5/t", "--ha-discovery"});
    EXPECT_EQ(watch.Wait(), 1) << watch.Errors();
    const std::vector<std::string> lines = sub.Until("0 hv5/t/status offline");
    for (const char* topic : {"hv5/t/2/temperature", "hv5/t/3/temperature"})
        EXPECT_EQ(On(lines, topic), std::vector<std::string>(2, "30.0")) << topic;
    EXPECT_TRUE(On(lines, "hv5/t/7/temperature").empty());
    EXPECT_EQ(On(lines, "hv5/t/2/setpoint"), std::vector<std::string>{"40.0"});
    EXPECT_EQ(On(lines, "hv5/t/3/setpoint"), std::vector<std::string>{"55.0"});
    EXPECT_EQ(On(lines, "hv5/t/status"), (std::vector<std::string>{"online", "offline"}));
    for (const int address : {2, 3, 7}) {
        SCOPED_TRACE(address);
        const std::vector<std::string> states =
            On(lines, "hv5/t/" + std::to_string(address) + "/state");
        ASSERT_EQ(states.size(), 2u);
        const nlohmann::json last = nlohmann::json::parse(states.back());
        EXPECT_EQ(last.at("address"), address);
        EXPECT_EQ(last.at("reading"), 2);
        EXPECT_EQ(last.at("temperature_c").is_null(), address == 7) << last;
        EXPECT_EQ(last.contains("status"), address == 7) << last;
    }
    std::set<std::string> stateTopics;
    for (const std::string& line : lines)
        if (line.find("homeassistant/sensor/") == 2 &&
            line.find("_temperature/config ") != std::string::npos)
            stateTopics.insert(nlohmann::json::parse(line.substr(line.find('{')))
                                   .at("state_topic")
                                   .get<std::string>());
    EXPECT_EQ(stateTopics, (std::set<std::string>{"hv5/t/2/temperature", "hv5/t/3/temperature",
                                                  "hv5/t/7/temperature"}));
}

// A watch killed outright leaves its Last Will: status offline.
TEST_F(CtlMqtt, LastWillAfterSigkill) {
    StartSim();
    TBroker broker(Dir);
    TSubscriber sub(broker);
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--mqtt", broker.Url(), "--mqtt-prefix", "hv5/t"});
    ASSERT_FALSE(sub.Until("0 hv5/t/status online").empty());
    ASSERT_NE(watch.ReadLine(), "");
    watch.Stop(SIGKILL);
    const std::vector<std::string> lines = sub.Until("0 hv5/t/status offline", 5s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0 hv5/t/status offline");
}

// The broker away for 30 s of readings at the shortest interval, so that
// many are queued: the watch goes on, says so once each way, and every
// reading reaches a subscriber with a lasting session once the broker is
// back, in order and none twice. QoS 2 on both legs: a reading in flight
// when the broker stopped is sent again, and must not be passed on again.
TEST_F(CtlMqtt, BrokerAwayEveryReadingOnceInOrder) {
    constexpr int ReadingsAway = 60; // 30 s at 0.5 s
    StartSim();
    TBroker broker(Dir);
    std::optional<TSubscriber> sub(std::in_place, broker,
                                   std::vector<std::string>{"-c", "-i", "hv5test"}, "2");
    const std::string csv = (Dir / "t.csv").string();
    TChildProcess watch = Ctl({"watch", "--interval", "0.5", "--csv", csv, "--mqtt", broker.Url(),
                               "--mqtt-prefix", "hv5/t"});
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(watch.ReadLine(), "");
    broker.Stop();
    // mosquitto_sub keeps its process and connects again with the same
    // client id, taking up its session with what the broker kept for it.
    std::vector<std::string> lines = sub->Until("never", 1s);
    for (int i = 0; i < ReadingsAway; ++i)
        ASSERT_NE(watch.ReadLine(), "");
    // The subscriber has its session back before the watch is let back in:
    // what it sees is then the order the watch gave. A session taken up in
    // the middle of the stream meets the broker's own bookkeeping of what it
    // queued for it, which is the broker's to keep in order, not ours.
    watch.Signal(SIGSTOP);
    broker.Start();
    TChildProcess marker({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                          std::to_string(broker.Port), "-q", "1", "-r", "-t", "hv5/ready", "-m",
                          "again"});
    ASSERT_EQ(marker.Wait(), 0) << marker.Errors();
    for (const std::string& line : sub->Until(" hv5/ready again", 10s, true))
        lines.push_back(line);
    watch.Signal(SIGCONT);
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(watch.ReadLine(), "");
    // A service's stop: the reading under way and the queue's flush, within 5 s.
    ASSERT_EQ(watch.Stop(SIGTERM, 5s), 0) << watch.Errors();
    std::ifstream in(csv);
    long long readings = -1; // the header
    for (std::string line; std::getline(in, line);)
        ++readings;
    // Up to the state of the last reading: a status line may come before it,
    // when the broker gives out the Last Will of the connection it lost.
    for (const std::string& line :
         sub->Until("\"reading\":" + std::to_string(readings) + ",", 10s, true))
        lines.push_back(line);

    std::vector<long long> expected(static_cast<std::size_t>(readings));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<long long>(i) + 1;
    EXPECT_GE(readings, 3 + ReadingsAway + 6);
    EXPECT_EQ(ReadingNumbers(lines), expected) << sub->Process->Errors() << "\n" << watch.Errors();
    EXPECT_EQ(LiveTemperatures(lines), readings);
    const std::string& err = watch.Errors();
    EXPECT_NE(err.find(" lost; messages are queued"), std::string::npos) << err;
    EXPECT_NE(err.find(" is back"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not be sent"), std::string::npos) << err;
    EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
}

// A relay on loopback between a publisher and the broker, whose connection
// the test cuts while the broker and its subscribers stay. Once deaf, what
// the broker answers is lost until the cut; while away, a connection is
// closed as soon as it comes.
class TRelay {
public:
    explicit TRelay(int brokerPort)
        : Server([this, brokerPort](int fd, const std::atomic<bool>& stop) {
              Serve(fd, stop, brokerPort);
          }) {}
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(Server.Port()); }
    void StopAnswers() { Deaf = true; }
    void CutAndStayAway() {
        Away = true;
        Cut = true;
    }
    void Return() {
        Deaf = false;
        Away = false;
    }

private:
    void Serve(int fd, const std::atomic<bool>& stop, int brokerPort) {
        if (Away)
            return;
        const int up = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(brokerPort));
        if (connect(up, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(up);
            return;
        }
        Cut = false;
        pollfd ends[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        char buffer[16384];
        while (!stop && !Cut) {
            if (poll(ends, 2, 20) <= 0)
                continue;
            bool open = true;
            for (int from = 0; from < 2 && open; ++from) {
                if (ends[from].revents == 0)
                    continue;
                const ssize_t got = read(ends[from].fd, buffer, sizeof buffer);
                open = got > 0;
                const bool lost = from == 1 && Deaf;
                for (ssize_t done = 0; open && !lost && done < got;) {
                    const ssize_t put = write(ends[1 - from].fd, buffer + done,
                                              static_cast<std::size_t>(got - done));
                    open = put > 0;
                    done += put > 0 ? put : 0;
                }
            }
            if (!open)
                break;
        }
        close(up);
    }

    std::atomic<bool> Deaf{false};
    std::atomic<bool> Away{false};
    std::atomic<bool> Cut{false};
    TLoopbackServer Server; // last: its thread stops before the flags go
};

// The connection to the broker cut (the broker and its subscriber stay)
// while readings are in flight, their answers lost, and more readings queued
// while it is away: libmosquitto sends those in flight again after the
// reconnect, after anything handed to it meanwhile, so nothing new may go
// before they are acknowledged. Each reading reaches the subscriber once,
// in order, on both of its topics.
TEST_F(CtlMqtt, ReadingsInFlightAtALossGoFirstAndOnce) {
    TBroker broker(Dir);
    TSubscriber sub(broker, {}, "2");
    TRelay relay(broker.Port);
    Ctl::TMqttOptions options;
    options.Url = relay.Url();
    options.Prefix = "hv5/t";
    const std::unique_ptr<Ctl::TPublisher> publisher = Ctl::StartMqtt(options, {2});
    long long readings = 0;
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Ctl::TPublishedReading reading;
            reading.Port = "COM1";
            reading.Address = 2;
            reading.Sequence = ++readings;
            reading.Time = "2026-12-25T00:00:00+00:00";
            reading.Tenths = 215;
            publisher->Reading(reading);
            std::this_thread::sleep_for(20ms);
        }
    };
    publish(3);
    relay.StopAnswers();
    publish(5); // ten messages in flight, under the twenty allowed
    relay.CutAndStayAway();
    std::this_thread::sleep_for(200ms);
    publish(20);                         // queued
    std::this_thread::sleep_for(1200ms); // an attempt to connect again is turned away
    relay.Return();
    std::ostringstream err;
    publisher->Finish(err, 20000);
    EXPECT_EQ(err.str(), "");
    const std::vector<std::string> lines =
        sub.Until("\"reading\":" + std::to_string(readings) + ",", 10s, true);
    std::vector<long long> expected(static_cast<std::size_t>(readings));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<long long>(i) + 1;
    EXPECT_EQ(ReadingNumbers(lines), expected);
    EXPECT_EQ(LiveTemperatures(lines), readings);
}

// A broker that is not there at the start: the watch runs, says so, and
// what it queued meanwhile reaches the broker once it is there.
TEST_F(CtlMqtt, BrokerUnreachableAtTheStartThenThere) {
    StartSim();
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--count", "8", "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(port), "--mqtt-prefix", "hv5/t"});
    ASSERT_NE(watch.ReadLine(), "");
    ASSERT_NE(watch.Errors().find("cannot be reached; messages are queued"), std::string::npos)
        << watch.Errors();
    TBroker broker(Dir, {}, port);
    ASSERT_EQ(watch.Wait(), 0) << watch.Errors();
    TSubscriber sub(broker);
    const std::vector<std::string> retained = sub.Until("never", 1500ms);
    EXPECT_EQ(On(retained, "hv5/t/2/setpoint").size(), 1u)
        << ::testing::PrintToString(retained) << watch.Errors();
    ASSERT_EQ(On(retained, "hv5/t/2/state").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(On(retained, "hv5/t/2/state")[0]).at("reading"), 8);
    EXPECT_NE(watch.Errors().find("is back"), std::string::npos) << watch.Errors();
}

void RunTool(std::vector<std::string> args) {
    TChildProcess child(args);
    ASSERT_EQ(child.Wait(), 0) << args[0] << ": " << child.Errors();
}

// A CA of the test's in dir (ca.pem) and the broker's certificate for
// 127.0.0.1 signed by it (server.pem, server.key).
void MakeTestCa(const fs::path& dir) {
    const auto in = [&dir](const char* name) { return (dir / name).string(); };
    RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=hv5 test CA", "-keyout", in("ca.key"), "-out", in("ca.pem")});
    RunTool({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-keyout", in("server.key"), "-out", in("server.csr")});
    std::ofstream(dir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    RunTool({"/usr/bin/openssl", "x509", "-req", "-in", in("server.csr"), "-CA", in("ca.pem"),
             "-CAkey", in("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", in("san.cnf"),
             "-out", in("server.pem")});
}

// mqtts with the test's CA and a password file: the right password gets the
// readings through; a wrong one ends the watch before its first reading,
// with exit 3 and the broker's reason.
TEST_F(CtlMqtt, TlsAndPasswordFile) {
    StartSim();
    MakeTestCa(Dir);
    RunTool({"/usr/bin/mosquitto_passwd", "-b", "-c", (Dir / "passwd").string(), "bench", "right"});
    TBroker broker(Dir, {"allow_anonymous false", "password_file " + (Dir / "passwd").string(),
                         "cafile " + (Dir / "ca.pem").string(),
                         "certfile " + (Dir / "server.pem").string(),
                         "keyfile " + (Dir / "server.key").string()});
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.Port);
    struct TCase {
        const char* Password;
        int Exit;
        const char* Said;
    };
    const TCase cases[] = {{"right\n", 0, "connected"},
                           {"wrong\n", 3,
                            "refused the connection: Connection Refused: not "
                            "authorised. (check --mqtt-user"}};
    for (const TCase& c : cases) {
        std::ofstream(Dir / "password") << c.Password;
        std::string out;
        std::string err;
        EXPECT_EQ(RunCtl({"watch", "--interval", "0.5", "--count", "2", "--mqtt", url, "--mqtt-ca",
                          (Dir / "ca.pem").string(), "--mqtt-user", "bench", "--mqtt-password-file",
                          (Dir / "password").string()},
                         &out, &err),
                  c.Exit)
            << c.Password << err;
        EXPECT_NE(err.find(c.Said), std::string::npos) << err;
        if (c.Exit != 0) {
            EXPECT_EQ(out, "") << "no reading after the refusal";
        }
    }
}

// A queue that overflows while the broker is away: the oldest messages go,
// the newest arrive, and the count of those dropped is said and published.
TEST_F(CtlMqtt, FullQueueDropsTheOldestAndCountsThem) {
    StartSim();
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--count", "8", "--mqtt-queue", "3", "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(port), "--mqtt-prefix", "hv5/t"});
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(watch.ReadLine(), "");
    TBroker broker(Dir, {}, port);
    ASSERT_EQ(watch.Wait(), 0) << watch.Errors();
    EXPECT_NE(watch.Errors().find("the MQTT queue is full (3 messages): the oldest are dropped"),
              std::string::npos)
        << watch.Errors();
    EXPECT_NE(watch.Errors().find("MQTT messages were dropped from the full queue"),
              std::string::npos)
        << watch.Errors();
    TSubscriber sub(broker);
    const std::vector<std::string> retained = sub.Until("never", 1500ms);
    ASSERT_EQ(On(retained, "hv5/t/2/state").size(), 1u);
    const nlohmann::json state = nlohmann::json::parse(On(retained, "hv5/t/2/state")[0]);
    EXPECT_EQ(state.at("reading"), 8);
    EXPECT_GT(state.at("mqtt_dropped").get<long long>(), 0) << state;
}

// Malformed URLs and options that contradict each other are refused before
// a frame goes out.
TEST_F(CtlMqtt, BadMqttInputIsUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--mqtt", "http://127.0.0.1"},
        {"--mqtt", "mqtt://"},
        {"--mqtt", "mqtt://host:0"},
        {"--mqtt", "mqtt://host:99999"},
        {"--mqtt", "mqtt://host:12ab"},
        {"--mqtt", "mqtt://user:secret@host"},
        {"--mqtt", "mqtt://host/path"},
        {"--mqtt", "mqtt://host", "--mqtt-ca", "ca.pem"},
        {"--mqtt", "mqtt://host", "--mqtt-password-file", "pw"},
        {"--mqtt", "mqtt://host", "--mqtt-password", "secret"},
        {"--mqtt", "mqtt://host", "--mqtt-queue", "0"},
    };
    for (const std::vector<std::string>& extra : cases) {
        std::vector<std::string> args{"watch", "--count", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out;
        std::string err;
        EXPECT_EQ(RunCtl(args, &out, &err), 2) << extra[1] << ": " << err;
        EXPECT_NE(err.find("hv5ctl: "), std::string::npos) << err;
    }
}

// The retained configs of Home Assistant's discovery that a subscriber
// finds, by topic.
std::map<std::string, nlohmann::json> DiscoveryConfigs(const std::vector<std::string>& lines) {
    std::map<std::string, nlohmann::json> configs;
    for (const std::string& line : lines) {
        if (line.rfind("1 homeassistant/", 0) != 0)
            continue;
        const std::size_t space = line.find(' ', 2);
        configs[line.substr(2, space - 2)] = nlohmann::json::parse(line.substr(space + 1));
    }
    return configs;
}

// Two watches of address 2 under two prefixes are two devices in Home
// Assistant: their ids follow the prefix, and both stay retained, each with
// the availability of its own controller and its process.
TEST_F(CtlMqtt, TwoPrefixesAreTwoDevices) {
    StartSim();
    TBroker broker(Dir);
    for (const char* prefix : {"plant/ovenA", "plant/ovenB"}) {
        std::string err;
        EXPECT_EQ(RunCtl({"watch", "--interval", "2", "--count", "1", "--mqtt", broker.Url(),
                          "--mqtt-prefix", prefix, "--ha-discovery"},
                         nullptr, &err),
                  0)
            << err;
    }
    TSubscriber sub(broker);
    const std::map<std::string, nlohmann::json> configs =
        DiscoveryConfigs(sub.Until("never", 1500ms));
    ASSERT_EQ(configs.size(), 8u) << ::testing::PrintToString(configs);
    std::set<std::string> uniqueIds;
    std::set<std::string> devices;
    for (const auto& [topic, config] : configs) {
        SCOPED_TRACE(topic);
        uniqueIds.insert(config.at("unique_id").get<std::string>());
        devices.insert(config.at("device").at("identifiers").at(0).get<std::string>());
        const std::string prefix = config.at("state_topic").get<std::string>().substr(0, 11);
        EXPECT_EQ(config.at("availability").at(0).at("topic"), prefix + "/status");
        EXPECT_EQ(config.at("availability").at(1).at("topic"), prefix + "/2/availability");
        EXPECT_EQ(config.at("availability_mode"), "all");
        EXPECT_EQ(config.at("device").at("manufacturer"), "HV5");
        EXPECT_EQ(config.at("origin").at("name"), "hv5ctl");
        EXPECT_TRUE(config.at("origin").contains("sw_version"));
        // 3 readings at 2 s, and a minute; the settings every 60 readings.
        EXPECT_EQ(config.at("expire_after"),
                  topic.find("_temperature/") != std::string::npos ? 66 : 420);
    }
    EXPECT_EQ(uniqueIds.size(), 8u);
    EXPECT_EQ(devices, (std::set<std::string>{"plant_ovenA_2", "plant_ovenB_2"}));
}

// A controller that stops answering (its port gone) goes offline on its
// availability topic while the process stays online, and online again
// when it answers.
TEST_F(CtlMqtt, PortOutageSeenOnTheAvailabilityTopic) {
    StartSim();
    TBroker broker(Dir);
    TSubscriber sub(broker);
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--mqtt", broker.Url(), "--mqtt-prefix", "hv5/t"});
    EXPECT_FALSE(sub.Until("0 hv5/t/2/availability online").empty());
    StopSim();
    std::vector<std::string> lines = sub.Until("0 hv5/t/2/availability offline", 5s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0 hv5/t/2/availability offline");
    EXPECT_TRUE(On(lines, "hv5/t/status").empty()) << "the process is still there";
    StartSim();
    lines = sub.Until("0 hv5/t/2/availability online", 5s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0 hv5/t/2/availability online");
    watch.Stop(SIGTERM);
}

// A queue of 5 that overflows while the broker is away at the start: the
// readings' oldest messages go, but discovery, the settings, the status and
// the availability are all retained once the broker is there; the full
// queue is said once, and once when it has gone out.
TEST_F(CtlMqtt, FullQueueKeepsDiscoveryAndSettings) {
    StartSim();
    const int port = FreeLoopbackPort();
    TChildProcess watch = Ctl({"watch", "--interval", "0.5", "--count", "12", "--mqtt-queue", "5",
                               "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port),
                               "--mqtt-prefix", "hv5/t", "--ha-discovery"});
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    TBroker broker(Dir, {}, port);
    ASSERT_EQ(watch.Wait(), 0) << watch.Errors();
    TSubscriber sub(broker);
    const std::vector<std::string> retained = sub.Until("never", 1500ms);
    EXPECT_EQ(DiscoveryConfigs(retained).size(), 4u) << ::testing::PrintToString(retained);
    EXPECT_EQ(On(retained, "hv5/t/2/setpoint"), std::vector<std::string>{"40.0"});
    EXPECT_EQ(On(retained, "hv5/t/2/display").size(), 1u);
    EXPECT_EQ(On(retained, "hv5/t/2/heating").size(), 1u);
    EXPECT_EQ(On(retained, "hv5/t/2/availability"), std::vector<std::string>{"online"});
    EXPECT_EQ(On(retained, "hv5/t/status"), std::vector<std::string>{"offline"});
    ASSERT_EQ(On(retained, "hv5/t/2/state").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(On(retained, "hv5/t/2/state")[0]).at("reading"), 12);
    const std::string& err = watch.Errors();
    const auto count = [&err](const std::string& text) {
        int n = 0;
        for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("the MQTT queue is full (5 messages)"), 1) << err;
    EXPECT_EQ(count("the MQTT queue has gone out"), 1) << err;
}

// A prefix that is no topic to publish to is refused before a frame goes
// out: exit 2, naming it.
TEST_F(CtlMqtt, PrefixThatIsNoTopicIsUsage) {
    struct TCase {
        const char* Name;
        std::string Prefix;
    };
    const TCase cases[] = {{"hash", "plant/#"},
                           {"plus", "plant/+/oven"},
                           {"tab", "plant\toven"},
                           {"control", std::string("pl\x01") + "ant"},
                           {"delete", "plant\x7f"},
                           {"dollar", "$SYS/hv5"},
                           {"bad UTF-8", "plant/\xc3\x28"}};
    for (const TCase& c : cases) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunCtl({"watch", "--count", "1", "--mqtt", "mqtt://127.0.0.1", "--mqtt-prefix",
                          c.Prefix},
                         &out, &err),
                  2)
            << c.Name << ": " << err;
        EXPECT_NE(err.find("hv5ctl: --mqtt-prefix '"), std::string::npos) << c.Name << ": " << err;
        EXPECT_EQ(out, "") << c.Name;
    }
}

// TLS and file faults, each named with its reason: those that waiting
// cannot mend end the watch with exit 3 before its first reading, a file
// that cannot be read is exit 2, and a TLS handshake with a plain port is
// said once and tried again.
TEST_F(CtlMqtt, TlsAndFileFaultsSayWhy) {
    StartSim();
    MakeTestCa(Dir);
    const fs::path other = Dir / "other";
    fs::create_directories(other);
    MakeTestCa(other); // a CA that did not sign the broker's certificate
    std::ofstream(Dir / "notpem.pem") << "this is not a certificate\n";
    std::ofstream(Dir / "password") << "right\n";
    TBroker tls(Dir, {"allow_anonymous true", "cafile " + (Dir / "ca.pem").string(),
                      "certfile " + (Dir / "server.pem").string(),
                      "keyfile " + (Dir / "server.key").string()});
    TBroker plain(Dir / "plain");
    const std::string tlsUrl = "mqtts://127.0.0.1:" + std::to_string(tls.Port);
    const std::string plainUrl = "mqtts://127.0.0.1:" + std::to_string(plain.Port);
    struct TCase {
        const char* Name;
        std::vector<std::string> Options;
        int Exit;
        std::string Said;
    };
    const TCase cases[] = {
        {"a CA that did not sign it",
         {"--mqtt", tlsUrl, "--mqtt-ca", (other / "ca.pem").string()},
         3,
         "TLS failed, which trying again cannot mend: "
         "error:0A000086:SSL routines::certificate verify failed"},
        {"the system's CAs for a private CA's certificate",
         {"--mqtt", tlsUrl},
         3,
         "certificate verify failed"},
        {"a CA file that is not PEM",
         {"--mqtt", tlsUrl, "--mqtt-ca", (Dir / "notpem.pem").string()},
         3,
         "Unable to load CA certificates, check cafile \"" + (Dir / "notpem.pem").string()},
        {"a missing CA file",
         {"--mqtt", tlsUrl, "--mqtt-ca", (Dir / "missing.pem").string()},
         2,
         "cannot read the CA certificates " + (Dir / "missing.pem").string() +
             ": No such file or directory"},
        {"a password file that is a directory",
         {"--mqtt", tlsUrl, "--mqtt-ca", (Dir / "ca.pem").string(), "--mqtt-user", "bench",
          "--mqtt-password-file", Dir.string()},
         2,
         "cannot read the password file " + Dir.string() + ": it is a directory"},
        {"TLS to a plain port",
         {"--mqtt", plainUrl, "--mqtt-ca", (Dir / "ca.pem").string()},
         0,
         "cannot be reached; messages are queued (at most 10000) until it answers: error:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"watch", "--interval", "0.5", "--count", "3"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        std::string out;
        std::string err;
        EXPECT_EQ(RunCtl(args, &out, &err), c.Exit) << err;
        EXPECT_NE(err.find(c.Said), std::string::npos) << err;
        if (c.Exit != 0) {
            EXPECT_EQ(out, "") << "no reading after it";
        }
        // The reason once, however often it is tried again.
        const std::string reason = c.Said.substr(0, 40);
        EXPECT_EQ(err.find(reason), err.rfind(reason)) << err;
    }
}

// The alarm topic of an address holds, retained, the last change and the
// rules raised (nothing raised at the start, whatever an earlier watch left),
// and each rule has Home Assistant's binary sensor of the problem class,
// which reads the list and stays available while the readings fail.
TEST_F(CtlMqtt, AlarmTopicRetainedAndABinarySensorPerRule) {
    TBroker broker(Dir);
    {
        // What a watch that died with an alarm raised left behind.
        TChildProcess stale({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                             std::to_string(broker.Port), "-q", "1", "-r", "-t", "hv5/t/2/alarm",
                             "-m", R"({"rule":"high","state":"raised","raised":["high"]})"});
        ASSERT_EQ(stale.Wait(), 0) << stale.Errors();
    }
    TSubscriber sub(broker);
    Ctl::TMqttOptions options;
    options.Url = broker.Url();
    options.Prefix = "hv5/t";
    options.HaDiscovery = true;
    std::unique_ptr<Ctl::TPublisher> mqtt = Ctl::StartMqtt(options, {2});
    mqtt->AlarmRules("COM1", 2, {"high", "lost"});
    Ctl::TPublishedAlarm raised{"COM1",  2, "high", true, 321.04, 320, "2027-01-03T05:00:00+01:00",
                                {"high"}};
    mqtt->Alarm(raised);
    std::ostringstream err;
    std::vector<std::string> lines = sub.Until(R"("state":"raised","value":321.0)", 10s, true);
    std::vector<std::string> alarm = On(lines, "hv5/t/2/alarm");
    ASSERT_GE(alarm.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(nlohmann::json::parse(alarm[0]).at("raised"), nlohmann::json({"high"}))
        << "the stale one first";
    const nlohmann::json start = nlohmann::json::parse(alarm[alarm.size() - 2]);
    EXPECT_EQ(start.at("raised"), nlohmann::json::array()) << start;
    EXPECT_EQ(start.at("state"), "cleared") << start;
    const nlohmann::json change = nlohmann::json::parse(alarm.back());
    EXPECT_EQ(change, (nlohmann::json{{"address", 2},
                                      {"rule", "high"},
                                      {"state", "raised"},
                                      {"value", 321.0},
                                      {"limit", 320.0},
                                      {"since", "2027-01-03T05:00:00+01:00"},
                                      {"raised", {"high"}}}));
    std::map<std::string, nlohmann::json> sensors;
    for (const std::string& line : lines) {
        const std::string head = "homeassistant/binary_sensor/hv5_t_2_alarm_";
        if (line.find(head) != 2)
            continue;
        const std::size_t from = 2 + head.size();
        const std::string rule = line.substr(from, line.find('/', from) - from);
        sensors[rule] = nlohmann::json::parse(line.substr(line.find('{')));
    }
    ASSERT_EQ(sensors.size(), 2u) << testing::PrintToString(lines);
    for (const char* rule : {"high", "lost"}) {
        const nlohmann::json& config = sensors.at(rule);
        EXPECT_EQ(config.at("device_class"), "problem");
        EXPECT_EQ(config.at("state_topic"), "hv5/t/2/alarm");
        EXPECT_EQ(config.at("value_template"),
                  std::string("{{ 'ON' if '") + rule + "' in value_json.raised else 'OFF' }}");
        EXPECT_EQ(config.at("payload_on"), "ON");
        EXPECT_EQ(config.at("unique_id"), std::string("hv5_t_2_alarm_") + rule);
        EXPECT_EQ(config.at("device").at("identifiers").at(0), "hv5_t_2");
        ASSERT_EQ(config.at("availability").size(), 1u) << config;
        EXPECT_EQ(config.at("availability").at(0).at("topic"), "hv5/t/status");
    }

    Ctl::TPublishedAlarm cleared = raised;
    cleared.Raised = false;
    cleared.Value = 319.4;
    cleared.RaisedRules.clear();
    mqtt->Alarm(cleared);
    lines = sub.Until(R"("state":"cleared","value":319.4)", 10s, true);
    alarm = On(lines, "hv5/t/2/alarm");
    ASSERT_FALSE(alarm.empty());
    EXPECT_EQ(nlohmann::json::parse(alarm.back()).at("raised"), nlohmann::json::array());
    EXPECT_EQ(nlohmann::json::parse(alarm.back()).at("value"), 319.4);
    mqtt->Finish(err, 3000);
    mqtt.reset();

    // A subscriber that comes later finds the last word on the alarms.
    TSubscriber later(broker);
    const std::vector<std::string> retained = later.Until("never", 1500ms);
    alarm = On(retained, "hv5/t/2/alarm");
    ASSERT_EQ(alarm.size(), 1u) << testing::PrintToString(retained);
    EXPECT_EQ(nlohmann::json::parse(alarm[0]).at("state"), "cleared");
    EXPECT_EQ(nlohmann::json::parse(alarm[0]).at("rule"), "high");
}

// The program topic of an address holds, retained, where the run is, and
// once it is over the last word with its phase; Home Assistant's sensors
// of the segment and of the expected end (a timestamp) read it, under the
// controller's device and available while the watch is.
TEST_F(CtlMqtt, ProgramTopicRetainedWithItsEndAndTwoSensors) {
    TBroker broker(Dir);
    TSubscriber sub(broker);
    Ctl::TMqttOptions options;
    options.Url = broker.Url();
    options.Prefix = "hv5/t";
    options.HaDiscovery = true;
    std::unique_ptr<Ctl::TPublisher> mqtt = Ctl::StartMqtt(options, {2, 3});
    Ctl::TPublishedProgram p = CtlTest::SoakingProgram();
    mqtt->Program(p);
    std::vector<std::string> lines = sub.Until(R"("phase":"soaking")", 10s, true);
    std::vector<std::string> program = On(lines, "hv5/t/2/program");
    ASSERT_EQ(program.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(nlohmann::json::parse(program[0]), (nlohmann::json{{"address", 2},
                                                                 {"name", "Utwardzanie 120"},
                                                                 {"file", "cure.toml"},
                                                                 {"segment", 2},
                                                                 {"segments", 3},
                                                                 {"kind", "hold"},
                                                                 {"phase", "soaking"},
                                                                 {"elapsed_s", 6123.4},
                                                                 {"remaining_s", 7076.6},
                                                                 {"expected_end", p.ExpectedEnd},
                                                                 {"setpoint_c", 120.0}}));
    // A wait: the end is not known.
    p.Segment = 3;
    p.Kind = "wait";
    p.Phase = "waiting";
    p.RemainingS.reset();
    p.ExpectedEnd.clear();
    mqtt->Program(p);
    lines = sub.Until(R"("phase":"waiting")", 10s, true);
    program = On(lines, "hv5/t/2/program");
    ASSERT_FALSE(program.empty()) << testing::PrintToString(lines);
    EXPECT_TRUE(nlohmann::json::parse(program.back()).at("remaining_s").is_null());
    EXPECT_TRUE(nlohmann::json::parse(program.back()).at("expected_end").is_null());

    p.Phase = "stopped";
    mqtt->Program(p);
    std::ostringstream err;
    mqtt->Finish(err, 3000);
    mqtt.reset();

    // A subscriber that comes later finds how the run ended, and the
    // sensors' configs.
    TSubscriber later(broker);
    const std::vector<std::string> retained = later.Until("never", 1500ms);
    program = On(retained, "hv5/t/2/program");
    ASSERT_EQ(program.size(), 1u) << testing::PrintToString(retained);
    EXPECT_EQ(nlohmann::json::parse(program[0]).at("phase"), "stopped");
    const std::map<std::string, nlohmann::json> configs = DiscoveryConfigs(retained);
    const std::pair<const char*, const char*> sensors[] = {
        {"homeassistant/sensor/hv5_t_2_program_segment/config", "{{ value_json.segment }}"},
        {"homeassistant/sensor/hv5_t_2_program_end/config", "{{ value_json.expected_end }}"}};
    for (const auto& [topic, value] : sensors) {
        ASSERT_EQ(configs.count(topic), 1u) << topic << testing::PrintToString(retained);
        const nlohmann::json& config = configs.at(topic);
        EXPECT_EQ(config.at("state_topic"), "hv5/t/2/program");
        EXPECT_EQ(config.at("value_template"), value);
        EXPECT_EQ(config.at("device").at("identifiers").at(0), "hv5_t_2");
        ASSERT_EQ(config.at("availability").size(), 1u) << config;
        EXPECT_EQ(config.at("availability").at(0).at("topic"), "hv5/t/status");
    }
    EXPECT_EQ(configs.at(sensors[1].first).at("device_class"), "timestamp");
    EXPECT_FALSE(configs.at(sensors[0].first).contains("device_class"));
    EXPECT_EQ(configs.count("homeassistant/sensor/hv5_t_3_program_segment/config"), 0u)
        << "no program at 3, no sensors";
}

} // namespace
