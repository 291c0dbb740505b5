// SPDX-License-Identifier: GPL-3.0-or-later
// watch --mqtt through libmosquitto. libmosquitto's own thread keeps the
// connection (and connects again after a loss); its callbacks and watch's
// thread share the queue under one lock. At most MaxInFlight messages are
// handed to libmosquitto at a time; the rest wait in our queue, which is
// ours to bound. A message leaves our hands when it is handed over, and is
// never handed over twice: those in flight when a connection is lost
// libmosquitto sends again itself after the reconnect, but after anything
// published meanwhile; so after a reconnect nothing new goes out before
// they are acknowledged, and the order holds.
//
// Each reading reaches the broker once, also across a lost connection:
// with QoS 1 a message whose PUBACK was lost on the way (the broker stopped
// right after it took the message) is taken twice, as the broker cannot
// tell a resent one from a new one. So the messages go at QoS 2, in a
// session that outlives the connection (no clean session, a client id of
// the prefix and address): a message sent again under the same id after a
// reconnect is known to the broker, which passes it on once. Across a
// restart of the broker this holds when the broker keeps its sessions
// (mosquitto's "persistence true"), as it must to keep retained messages.
#include "ctl/mqtt.h"

#include "ctl/commands.h"
#include "ctl/output.h"
#include "platform/hostname.h"
#include "platform/systemca.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <set>

namespace Ctl {

namespace {

constexpr int MaxInFlight = 20; // libmosquitto's and the broker's default receive maximum
constexpr int KeepAliveS = 30;
constexpr int FirstAnswerWaitMs = 3000;
constexpr int Qos = 2; // exactly once: see above

using Platform::HostName;

// A topic level or an id from a host name: letters, digits and '_' only.
std::string IdPart(const std::string& text) {
    std::string id;
    for (const char c : text)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

std::string FirstLine(const std::string& path) {
    const std::string text = ReadWholeFile(path);
    const std::size_t end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

struct TMessage {
    std::string Topic;
    std::string Payload;
    bool Retain = false;
};

class TMqttPublisher : public TPublisher {
public:
    TMqttPublisher(const TMqttOptions& o, const TMqttUrl& url, std::vector<int> addresses);
    ~TMqttPublisher() override;
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    void State(const TPublishedState& state) override;
    void Reading(const TPublishedReading& reading) override;
    std::optional<int> Report(std::ostream& err) override;
    void Finish(std::ostream& err, int waitMs) override;

    // Waits until the broker has answered the first time, at most waitMs.
    void WaitForFirstAnswer(int waitMs);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    void Enqueue(TMessage message);
    void Pump(); // with Lock held
    void PublishDiscovery(int address);
    void TryConnect(); // from watch's thread, until libmosquitto's thread runs
    // PREFIX/ADDRESS/leaf
    std::string Topic(int address, const std::string& leaf) const {
        return Prefix + "/" + std::to_string(address) + "/" + leaf;
    }

    TMqttOptions Options;
    std::string Prefix;
    std::vector<int> Addresses;
    mosquitto* Mosq = nullptr;
    std::string Host;
    int BrokerPort = 0;
    bool Started = false; // libmosquitto's thread runs
    std::chrono::steady_clock::time_point LastAttempt;

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TMessage> Waiting;
    std::set<int> InFlight; // message ids handed to libmosquitto, not yet acknowledged
    bool Connected = false;
    bool Resending = false; // the messages in flight at a reconnect are not acknowledged yet
    bool Answered = false;  // the broker answered (or the first attempt failed)
    std::string Refusal;    // the broker's reason for refusing the connection
    long long Dropped = 0;
    bool Dropping = false; // since the last report
    bool ReportedConnected = false;
    bool Reported = false; // anything said about the connection yet

    std::map<int, TPublishedState> LastState; // by address
};

TMqttPublisher::TMqttPublisher(const TMqttOptions& o, const TMqttUrl& url,
                               std::vector<int> addresses)
    : Options(o), Addresses(std::move(addresses)) {
    const std::string host = HostName();
    Prefix = o.Prefix.empty() ? "hv5/" + IdPart(host) : o.Prefix;
    std::string password;
    if (!o.PasswordFile.empty())
        password = FirstLine(o.PasswordFile);

    mosquitto_lib_init();
    // The same for every run that publishes under the same topics, so that a
    // restarted watch takes its session up again instead of leaving one
    // behind at the broker each time.
    std::string topics = Prefix;
    for (const int address : Addresses) {
        // Appended piece by piece: GCC 12 at -O3 takes "/" + to_string()
        // for an overlapping copy (-Wrestrict).
        topics += '/';
        topics += std::to_string(address);
    }
    const std::string clientId = "hv5ctl-" + IdPart(topics);
    Mosq = mosquitto_new(clientId.c_str(), false, this);
    if (Mosq == nullptr)
        throw EUsage{"cannot set up the MQTT client", WatchUsage};
    mosquitto_connect_callback_set(Mosq, OnConnect);
    mosquitto_disconnect_callback_set(Mosq, OnDisconnect);
    mosquitto_publish_callback_set(Mosq, OnPublish);
    mosquitto_reconnect_delay_set(Mosq, 1, 1, false);
    const std::string status = Prefix + "/status";
    mosquitto_will_set(Mosq, status.c_str(), 7, "offline", 1, true);
    if (!o.User.empty())
        mosquitto_username_pw_set(Mosq, o.User.c_str(),
                                  o.PasswordFile.empty() ? nullptr : password.c_str());
    if (url.Tls) {
        const std::string systemCa = Platform::SystemCaFolder();
        if (o.Ca.empty() && systemCa.empty())
            throw EUsage{"mqtts:// needs --mqtt-ca FILE here: hv5ctl cannot read this system's own "
                         "CA certificates",
                         WatchUsage};
        const int rc =
            mosquitto_tls_set(Mosq, o.Ca.empty() ? nullptr : o.Ca.c_str(),
                              o.Ca.empty() ? systemCa.c_str() : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            throw EFileError{"cannot use the CA certificates " +
                             (o.Ca.empty() ? "in " + systemCa : o.Ca) + ": " +
                             mosquitto_strerror(rc)};
    }
    if (o.HaDiscovery)
        for (const int address : Addresses)
            PublishDiscovery(address);
    Host = url.Host;
    BrokerPort = url.Port;
    TryConnect();
}

void TMqttPublisher::TryConnect() {
    LastAttempt = std::chrono::steady_clock::now();
    // libmosquitto's thread connects again after a lost connection, but not
    // after a first attempt that failed at once (a refused TCP connection):
    // that one watch's thread repeats, at each report.
    if (mosquitto_connect_async(Mosq, Host.c_str(), BrokerPort, KeepAliveS) != MOSQ_ERR_SUCCESS) {
        const std::lock_guard<std::mutex> guard(Lock);
        Answered = true;
        return;
    }
    if (mosquitto_loop_start(Mosq) != MOSQ_ERR_SUCCESS)
        throw EUsage{"cannot start the MQTT client's thread", WatchUsage};
    Started = true;
}

TMqttPublisher::~TMqttPublisher() {
    mosquitto_disconnect(Mosq);
    if (Started)
        mosquitto_loop_stop(Mosq, false); // lets the DISCONNECT out: no Last Will on a clean end
    mosquitto_destroy(Mosq);
    mosquitto_lib_cleanup();
}

void TMqttPublisher::WaitForFirstAnswer(int waitMs) {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return Answered; });
    Answered = true; // no answer is an answer too: the watch says it cannot reach the broker
}

void TMqttPublisher::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto& p = *static_cast<TMqttPublisher*>(self);
    const std::lock_guard<std::mutex> guard(p.Lock);
    p.Answered = true;
    if (rc != 0) {
        p.Refusal = mosquitto_connack_string(rc);
        if (rc == 4 || rc == 5) // bad user name or password; not authorised
            p.Refusal += " (check --mqtt-user and the password in --mqtt-password-file)";
        p.Changed.notify_all();
        return;
    }
    p.Connected = true;
    p.Resending = !p.InFlight.empty();
    // Every connection says so: the Last Will may have left "offline" behind.
    const std::string status = p.Prefix + "/status";
    mosquitto_publish(mosq, nullptr, status.c_str(), 6, "online", 1, true);
    p.Pump();
    p.Changed.notify_all();
}

void TMqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
    auto& p = *static_cast<TMqttPublisher*>(self);
    const std::lock_guard<std::mutex> guard(p.Lock);
    p.Connected = false;
    p.Changed.notify_all();
}

void TMqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
    auto& p = *static_cast<TMqttPublisher*>(self);
    const std::lock_guard<std::mutex> guard(p.Lock);
    p.InFlight.erase(mid);
    if (p.InFlight.empty())
        p.Resending = false;
    p.Pump();
    p.Changed.notify_all();
}

void TMqttPublisher::Pump() {
    while (Connected && !Resending && static_cast<int>(InFlight.size()) < MaxInFlight &&
           !Waiting.empty()) {
        const TMessage& m = Waiting.front();
        int mid = 0;
        const int rc =
            mosquitto_publish(Mosq, &mid, m.Topic.c_str(), static_cast<int>(m.Payload.size()),
                              m.Payload.data(), Qos, m.Retain);
        if (rc != MOSQ_ERR_SUCCESS)
            break; // the connection is going; the message waits for the next one
        InFlight.insert(mid);
        Waiting.pop_front();
    }
}

void TMqttPublisher::Enqueue(TMessage message) {
    const std::lock_guard<std::mutex> guard(Lock);
    if (static_cast<long long>(Waiting.size()) >= Options.Queue) {
        Waiting.pop_front();
        ++Dropped;
        Dropping = true;
    }
    Waiting.push_back(std::move(message));
    Pump();
}

void TMqttPublisher::PublishDiscovery(int address) {
    const std::string id = "hv5_" + IdPart(HostName()) + "_" + std::to_string(address);
    const nlohmann::json device = {{"identifiers", {id}},
                                   {"name", "HV5 " + std::to_string(address) + " on " + HostName()},
                                   {"model", "HV5"}};
    struct TEntity {
        const char* Component;
        const char* Leaf;
        const char* Name;
        bool Temperature; // a sensor in C, else an on/off binary sensor
    };
    constexpr TEntity Entities[] = {{"sensor", "temperature", "Temperature", true},
                                    {"sensor", "setpoint", "Set temperature", true},
                                    {"binary_sensor", "heating", "Heating", false},
                                    {"binary_sensor", "display", "Display", false}};
    for (const TEntity& e : Entities) {
        nlohmann::json config = {{"name", e.Name},
                                 {"unique_id", id + "_" + e.Leaf},
                                 {"state_topic", Topic(address, e.Leaf)},
                                 {"availability_topic", Prefix + "/status"},
                                 {"payload_available", "online"},
                                 {"payload_not_available", "offline"},
                                 {"device", device}};
        if (e.Temperature) {
            config["device_class"] = "temperature";
            config["unit_of_measurement"] = "°C";
            config["state_class"] = "measurement";
        } else {
            config["payload_on"] = "on";
            config["payload_off"] = "off";
        }
        if (std::string(e.Leaf) == "heating")
            config["device_class"] = "heat";
        Enqueue({std::string("homeassistant/") + e.Component + "/" + id + "_" + e.Leaf + "/config",
                 config.dump(), true});
    }
}

void TMqttPublisher::State(const TPublishedState& state) {
    LastState[state.Address] = state;
    Enqueue({Topic(state.Address, "setpoint"), TenthsText(state.SetpointTenths), true});
    Enqueue({Topic(state.Address, "display"), OnOff(state.Display), true});
    Enqueue({Topic(state.Address, "heating"), OnOff(state.Heating), true});
}

void TMqttPublisher::Reading(const TPublishedReading& r) {
    nlohmann::json state = {{"time", r.Time}, {"address", r.Address}, {"reading", r.Sequence}};
    if (r.Tenths) {
        Enqueue({Topic(r.Address, "temperature"), TenthsText(*r.Tenths), false});
        state["temperature_c"] = TenthsJson(*r.Tenths);
    } else {
        state["temperature_c"] = nullptr;
        if (!r.PortError.empty())
            state["port_error"] = r.PortError;
        else
            state["status"] = r.Status;
    }
    if (const auto last = LastState.find(r.Address); last != LastState.end()) {
        state["setpoint_c"] = TenthsJson(last->second.SetpointTenths);
        state["display"] = last->second.Display;
        state["heating"] = last->second.Heating;
    }
    {
        const std::lock_guard<std::mutex> guard(Lock);
        state["mqtt_dropped"] = Dropped;
    }
    Enqueue({Topic(r.Address, "state"), state.dump(), true});
}

std::optional<int> TMqttPublisher::Report(std::ostream& err) {
    if (!Started && std::chrono::steady_clock::now() - LastAttempt >= std::chrono::seconds(1))
        TryConnect();
    const std::lock_guard<std::mutex> guard(Lock);
    const std::string broker = "broker " + Options.Url;
    if (!Refusal.empty()) {
        err << "hv5ctl: " << broker << " refused the connection: " << Refusal << '\n';
        return ExitPort;
    }
    if (Dropping) {
        err << "hv5ctl: the MQTT queue is full (" << Options.Queue
            << " messages): the oldest are dropped, " << Dropped << " so far\n";
        Dropping = false;
    }
    if (!Answered || (Reported && Connected == ReportedConnected))
        return std::nullopt;
    if (Connected)
        err << "hv5ctl: " << broker << (Reported ? " is back" : " connected") << '\n';
    else
        err << "hv5ctl: " << broker << (Reported ? " lost" : " cannot be reached")
            << "; messages are queued (at most " << Options.Queue << ") until it answers\n";
    Reported = true;
    ReportedConnected = Connected;
    return std::nullopt;
}

void TMqttPublisher::Finish(std::ostream& err, int waitMs) {
    Enqueue({Prefix + "/status", "offline", true});
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait_for(guard, std::chrono::milliseconds(waitMs),
                     [this] { return Waiting.empty() && InFlight.empty(); });
    const std::size_t unsent = Waiting.size() + InFlight.size();
    if (unsent > 0)
        err << "hv5ctl: " << unsent << " MQTT messages could not be sent to broker " << Options.Url
            << '\n';
    if (Dropped > 0)
        err << "hv5ctl: " << Dropped << " MQTT messages were dropped from the full queue\n";
}

} // namespace

TMqttUrl ParseMqttUrl(const std::string& url) {
    const auto bad = [&url](const std::string& why) {
        return EUsage{"--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url +
                          "': " + why,
                      WatchUsage};
    };
    TMqttUrl parsed;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        parsed.Tls = true;
        rest = url.substr(8);
    } else {
        throw bad("the scheme is mqtt or mqtts");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('@') != std::string::npos)
        throw bad("the user goes in --mqtt-user and the password in --mqtt-password-file");
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos)
        throw bad("no path");
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw bad("an unclosed [");
        parsed.Host = rest.substr(1, close - 1);
        rest.erase(0, close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw bad("text after ]");
        port = rest.empty() ? "" : rest.substr(1);
    } else {
        const std::size_t colon = rest.find(':');
        parsed.Host = rest.substr(0, colon);
        port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon != std::string::npos && port.empty())
            throw bad("no port after ':'");
    }
    if (parsed.Host.empty())
        throw bad("no host");
    parsed.Port = parsed.Tls ? 8883 : 1883;
    if (!port.empty()) {
        const auto result = std::from_chars(port.data(), port.data() + port.size(), parsed.Port);
        if (result.ec != std::errc{} || result.ptr != port.data() + port.size() ||
            parsed.Port < 1 || parsed.Port > 65535)
            throw bad("the port is a number from 1 to 65535");
    }
    return parsed;
}

void CheckMqttOptions(const TMqttOptions& options) {
    const TMqttUrl url = ParseMqttUrl(options.Url);
    if (options.Queue < 1)
        throw EUsage{"--mqtt-queue wants a number of messages, 1 or more", WatchUsage};
    if (!options.PasswordFile.empty() && options.User.empty())
        throw EUsage{"--mqtt-password-file needs --mqtt-user", WatchUsage};
    if (!options.Ca.empty() && !url.Tls)
        throw EUsage{"--mqtt-ca is for mqtts:// brokers", WatchUsage};
}

std::unique_ptr<TPublisher> StartMqtt(const TMqttOptions& options,
                                      const std::vector<int>& addresses) {
    CheckMqttOptions(options);
    const TMqttUrl url = ParseMqttUrl(options.Url);
    auto publisher = std::make_unique<TMqttPublisher>(options, url, addresses);
    publisher->WaitForFirstAnswer(FirstAnswerWaitMs);
    return publisher;
}

} // namespace Ctl
