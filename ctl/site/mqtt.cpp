// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT client through libmosquitto. libmosquitto's own thread keeps the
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
//
// The queue is for the readings, a stream. What a topic holds (retained:
// the status, the discovery configs, the settings, each controller's
// availability) is kept apart, the latest of each topic only, and sent
// again at every connection: so a full queue never drops it, and a broker
// that lost it (restarted without persistence) has it again.
#include "ctl/site/mqtt.h"

#include "ctl/site/publishedjson.h"
#include "ctl/site/tenths.h"
#include "platform/hostname.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <set>

namespace Site {

namespace {

using Ctl::OnOff;
using Ctl::ProgramJson;
using Ctl::TenthsJson;
using Ctl::TenthsText;
using Ctl::TPublishedAlarm;
using Ctl::TPublishedProgram;
using Ctl::TPublishedReading;
using Ctl::TPublishedState;

constexpr int MaxInFlight = 20; // libmosquitto's and the broker's default receive maximum
constexpr int KeepAliveS = 30;
constexpr int Qos = 2; // exactly once: see above

using Platform::HostName;

// A topic level or an id from a host name: letters, digits and '_' only.
std::string IdPart(const std::string& text) {
    std::string id;
    for (const char c : text)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

// What libmosquitto and OpenSSL logged of a failed TLS connection, as one
// line, without their "Error: " and "OpenSSL Error[N]: ".
std::string TlsReason(const std::vector<std::string>& lines) {
    std::string reason;
    for (std::string line : lines) {
        if (line.rfind("OpenSSL Error[", 0) == 0) {
            if (const std::size_t colon = line.find("]: "); colon != std::string::npos)
                line.erase(0, colon + 3);
        } else if (line.rfind("Error: ", 0) == 0) {
            line.erase(0, 7);
        }
        if (reason.find(line) == std::string::npos)
            reason += (reason.empty() ? "" : "; ") + line;
    }
    return reason;
}

// A TLS failure that another attempt cannot mend: the CA file cannot be
// used, or the broker's certificate does not verify against it.
bool TlsFailureLasts(const std::string& reason) {
    return reason.find("Unable to load CA certificates") != std::string::npos ||
           reason.find("certificate verify failed") != std::string::npos;
}

// Seconds after which Home Assistant takes a value as unknown when no new one
// came: three times the time between two, and a minute for a round slowed
// by silent controllers. The controller's availability says so sooner.
int ExpireAfterS(double everyS) {
    return static_cast<int>(std::ceil(3 * everyS)) + 60;
}

struct TMessage {
    std::string Topic;
    std::string Payload;
    bool Retain = false;
};

class TMqttPublisher : public TMqttClient {
public:
    TMqttPublisher(const TMqttClientOptions& o, std::vector<int> addresses);
    ~TMqttPublisher() override;
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    void State(const TPublishedState& state) override;
    void Reading(const TPublishedReading& reading) override;
    void AlarmRules(int address, const std::vector<std::string>& rules) override;
    void Alarm(const TPublishedAlarm& alarm) override;
    void Program(const TPublishedProgram& program) override;
    bool Report(std::ostream& err) override;
    void Finish(std::ostream& err, int waitMs) override;

    // Waits until the broker has answered the first time, at most waitMs.
    void WaitForFirstAnswer(int waitMs);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Enqueue(TMessage message);
    // The latest payload of a retained topic, sent now or at the next
    // connection; with Lock held.
    void Keep(const std::string& topic, const std::string& payload);
    void Pump();                     // with Lock held
    std::size_t RetainedDue() const; // with Lock held
    void PublishDiscovery(int address);
    // A binary sensor (device class problem) per alarm rule of the address.
    void PublishAlarmDiscovery(int address, const std::vector<std::string>& rules);
    // Sensors of the program's segment and expected end, once per address.
    void PublishProgramDiscovery(int address);
    // PREFIX's id and device for the discovery configs of an address.
    std::string DeviceId(int address) const;
    nlohmann::json Device(int address) const;
    void TryConnect(); // from watch's thread, until libmosquitto's thread runs
    // libmosquitto's errors logged since the last call, as TlsReason has them.
    std::string TakeLoggedErrors();
    // Errors logged mean a failed TLS connection (a handshake, or a read
    // after it), after which libmosquitto's thread ends instead of trying
    // again; with Lock held.
    void NoteTlsFailure(const std::string& tls);
    // PREFIX/ADDRESS/leaf
    std::string Topic(int address, const std::string& leaf) const {
        return Prefix + "/" + std::to_string(address) + "/" + leaf;
    }

    TMqttClientOptions Options;
    TMqttTiming Timing;
    std::string Prefix;
    std::vector<int> Addresses;
    mosquitto* Mosq = nullptr;
    std::string Host;
    int BrokerPort = 0;
    bool Started = false; // libmosquitto's thread runs
    std::chrono::steady_clock::time_point LastAttempt;

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TMessage> Waiting; // the readings' messages
    struct TRetained {
        std::string Payload;
        bool Due = true; // to be sent (again)
    };
    std::map<std::string, TRetained> Retained; // by topic
    std::vector<std::string> RetainedOrder;    // as first kept: the status first
    std::set<int> InFlight; // message ids handed to libmosquitto, not yet acknowledged
    bool Connected = false;
    bool Resending = false; // the messages in flight at a reconnect are not acknowledged yet
    bool Answered = false;  // the broker answered (or the first attempt failed)
    std::string Refusal;    // the broker's reason for refusing the connection
    std::string TlsFatal;   // a TLS failure that trying again cannot mend
    std::string Trouble;    // why the last attempt to connect failed, when known
    std::string ReportedTrouble;
    bool LoopEnded = false; // libmosquitto's thread gave up after a TLS failure
    long long Dropped = 0;
    bool Full = false;    // the queue dropped a message since it was last empty
    bool SayFull = false; // not reported yet
    bool SayDrained = false;
    bool ReportedConnected = false;
    bool Reported = false; // anything said about the connection yet

    std::mutex LogLock; // apart from Lock: libmosquitto logs while that is held
    std::vector<std::string> LoggedErrors;

    std::map<int, TPublishedState> LastState; // by address
    std::map<int, bool> LastUp;               // by address: its last reading succeeded
    std::set<int> ProgramDiscovered;          // addresses whose program sensors are configured
};

TMqttPublisher::TMqttPublisher(const TMqttClientOptions& o, std::vector<int> addresses)
    : Options(o), Timing(o.Timing), Addresses(std::move(addresses)) {
    const std::string host = HostName();
    Prefix = o.Prefix.empty() ? "hv5/" + IdPart(host) : o.Prefix;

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
        throw EMqttClient{EMqttClient::TKind::Client, "cannot set up the MQTT client"};
    mosquitto_connect_callback_set(Mosq, OnConnect);
    mosquitto_disconnect_callback_set(Mosq, OnDisconnect);
    mosquitto_publish_callback_set(Mosq, OnPublish);
    mosquitto_log_callback_set(Mosq, OnLog);
    mosquitto_reconnect_delay_set(Mosq, 1, 1, false);
    const std::string status = Prefix + "/status";
    mosquitto_will_set(Mosq, status.c_str(), 7, "offline", 1, true);
    if (!o.User.empty())
        mosquitto_username_pw_set(Mosq, o.User.c_str(), o.Password ? o.Password->c_str() : nullptr);
    if (o.Tls) {
        const std::string& systemCa = o.CaFolder;
        if (o.Ca.empty() && systemCa.empty())
            throw EMqttClient{EMqttClient::TKind::Certificates,
                              "no CA certificates to verify the broker with"};
        const int rc =
            mosquitto_tls_set(Mosq, o.Ca.empty() ? nullptr : o.Ca.c_str(),
                              o.Ca.empty() ? systemCa.c_str() : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            throw EMqttClient{EMqttClient::TKind::Certificates,
                              "cannot use the CA certificates " +
                                  (o.Ca.empty() ? "in " + systemCa : o.Ca) + ": " +
                                  mosquitto_strerror(rc)};
    }
    {
        // Every connection says so: the Last Will may have left "offline"
        // behind.
        const std::lock_guard<std::mutex> guard(Lock);
        Keep(status, "online");
    }
    if (o.HaDiscovery)
        for (const int address : Addresses)
            PublishDiscovery(address);
    Host = o.Host;
    BrokerPort = o.Port;
    TryConnect();
}

void TMqttPublisher::TryConnect() {
    LastAttempt = std::chrono::steady_clock::now();
    TakeLoggedErrors();
    // libmosquitto's thread connects again after a lost connection, but not
    // after a first attempt that failed at once (a refused TCP connection, a
    // CA file that OpenSSL cannot take), nor after a failed TLS handshake:
    // those watch's thread repeats, at each report.
    errno = 0;
    if (const int rc = mosquitto_connect_async(Mosq, Host.c_str(), BrokerPort, KeepAliveS);
        rc != MOSQ_ERR_SUCCESS) {
        const int error = errno;
        const std::string tls = TakeLoggedErrors();
        const std::lock_guard<std::mutex> guard(Lock);
        Answered = true;
        if (!tls.empty())
            Trouble = tls;
        else if (rc == MOSQ_ERR_ERRNO && error != 0)
            Trouble = std::strerror(error);
        else
            Trouble = mosquitto_strerror(rc);
        if (!tls.empty() && TlsFailureLasts(tls))
            TlsFatal = tls;
        return;
    }
    if (mosquitto_loop_start(Mosq) != MOSQ_ERR_SUCCESS)
        throw EMqttClient{EMqttClient::TKind::Client, "cannot start the MQTT client's thread"};
    Started = true;
}

std::string TMqttPublisher::TakeLoggedErrors() {
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> guard(LogLock);
        lines.swap(LoggedErrors);
    }
    return TlsReason(lines);
}

TMqttPublisher::~TMqttPublisher() {
    mosquitto_disconnect(Mosq);
    // Lets the DISCONNECT out: no Last Will on a clean end. A thread that
    // gave up has ended, or ends at once.
    bool ended = false;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        ended = LoopEnded;
    }
    if (Started)
        mosquitto_loop_stop(Mosq, ended);
    mosquitto_destroy(Mosq);
    mosquitto_lib_cleanup();
}

void TMqttPublisher::WaitForFirstAnswer(int waitMs) {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return Answered; });
    Answered = true; // no answer is an answer too: the watch says it cannot reach the broker
}

void TMqttPublisher::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr)
        return;
    const int error = errno; // libmosquitto looks at it after this
    auto& p = *static_cast<TMqttPublisher*>(self);
    {
        const std::lock_guard<std::mutex> guard(p.LogLock);
        if (p.LoggedErrors.size() < 16)
            p.LoggedErrors.emplace_back(text);
    }
    errno = error;
}

void TMqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    auto& p = *static_cast<TMqttPublisher*>(self);
    const std::lock_guard<std::mutex> guard(p.Lock);
    p.Answered = true;
    if (rc != 0) {
        p.Refusal = mosquitto_connack_string(rc);
        if (rc == 4 || rc == 5) // bad user name or password; not authorised
            p.Refusal += p.Options.CredentialsAdvice;
        p.Changed.notify_all();
        return;
    }
    p.Connected = true;
    p.Trouble.clear();
    p.Resending = !p.InFlight.empty();
    for (auto& [topic, retained] : p.Retained)
        retained.Due = true;
    p.Pump();
    p.Changed.notify_all();
}

void TMqttPublisher::NoteTlsFailure(const std::string& tls) {
    if (tls.empty())
        return;
    Connected = false;
    Answered = true;
    Trouble = tls;
    LoopEnded = true;
    if (TlsFailureLasts(tls))
        TlsFatal = tls;
    Changed.notify_all();
}

void TMqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
    const int error = errno; // libmosquitto's thread decides on it after this
    auto& p = *static_cast<TMqttPublisher*>(self);
    const std::string tls = p.TakeLoggedErrors();
    {
        const std::lock_guard<std::mutex> guard(p.Lock);
        p.Connected = false;
        p.NoteTlsFailure(tls);
        p.Changed.notify_all();
    }
    errno = error;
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
    const auto handOver = [this](const std::string& topic, const std::string& payload,
                                 bool retain) {
        int mid = 0;
        int rc = mosquitto_publish(Mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), Qos, retain);
        // A connection that has just gone (its socket closed, OnDisconnect
        // not yet run) gives MOSQ_ERR_NO_CONN, yet libmosquitto has kept the
        // message and sends it itself after the reconnect, as one in
        // flight: it is handed over. Handed over again, it would reach the
        // broker twice, and the resend would not wait for it.
        if (rc == MOSQ_ERR_NO_CONN)
            rc = MOSQ_ERR_SUCCESS;
        if (rc == MOSQ_ERR_SUCCESS)
            InFlight.insert(mid);
        return rc;
    };
    // A message that libmosquitto refuses for itself, not for the
    // connection, would stop the queue for good: it is dropped and counted.
    const auto refused = [](int rc) {
        return rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST &&
               rc != MOSQ_ERR_NOMEM && rc != MOSQ_ERR_ERRNO;
    };
    const auto room = [this] {
        return Connected && !Resending && static_cast<int>(InFlight.size()) < MaxInFlight;
    };
    for (const std::string& topic : RetainedOrder) {
        TRetained& r = Retained[topic];
        if (!r.Due)
            continue;
        if (!room())
            return;
        const int rc = handOver(topic, r.Payload, true);
        if (rc != MOSQ_ERR_SUCCESS && !refused(rc))
            return; // the connection is going; sent again at the next one
        r.Due = false;
    }
    while (room() && !Waiting.empty()) {
        const TMessage& m = Waiting.front();
        const int rc = handOver(m.Topic, m.Payload, m.Retain);
        if (rc != MOSQ_ERR_SUCCESS && !refused(rc))
            break; // the connection is going; the message waits for the next one
        if (rc != MOSQ_ERR_SUCCESS)
            ++Dropped;
        Waiting.pop_front();
    }
    if (Full && Waiting.empty()) {
        Full = false;
        SayDrained = true;
    }
}

void TMqttPublisher::Keep(const std::string& topic, const std::string& payload) {
    const auto [at, added] = Retained.try_emplace(topic);
    if (added)
        RetainedOrder.push_back(topic);
    at->second = {payload, true};
    Pump();
}

std::size_t TMqttPublisher::RetainedDue() const {
    std::size_t due = 0;
    for (const auto& [topic, retained] : Retained)
        due += retained.Due ? 1 : 0;
    return due;
}

void TMqttPublisher::Enqueue(TMessage message) {
    const std::lock_guard<std::mutex> guard(Lock);
    if (static_cast<long long>(Waiting.size()) >= Options.Queue) {
        Waiting.pop_front();
        ++Dropped;
        if (!Full)
            SayFull = true;
        Full = true;
    }
    Waiting.push_back(std::move(message));
    Pump();
}

std::string TMqttPublisher::DeviceId(int address) const {
    // The ids follow the prefix, so that watches of one address under two
    // prefixes are two devices; the default prefix gives the ids it gave
    // before, from the host name.
    return IdPart(Prefix) + "_" + std::to_string(address);
}

nlohmann::json TMqttPublisher::Device(int address) const {
    const std::string name = "HV5 " + std::to_string(address) +
                             (Options.Prefix.empty() ? " on " + HostName() : " at " + Prefix);
    return {{"identifiers", {DeviceId(address)}},
            {"name", name},
            {"manufacturer", "HV5"},
            {"model", "HV5"}};
}

void TMqttPublisher::PublishDiscovery(int address) {
    const std::string id = DeviceId(address);
    const nlohmann::json device = Device(address);
    const nlohmann::json origin = {{"name", "hv5ctl"}, {"sw_version", HV5_VERSION}};
    nlohmann::json availability = nlohmann::json::array();
    for (const std::string& topic : {Prefix + "/status", Topic(address, "availability")})
        availability.push_back({{"topic", topic},
                                {"payload_available", "online"},
                                {"payload_not_available", "offline"}});
    struct TEntity {
        const char* Component;
        const char* Leaf;
        const char* Name;
        bool Temperature; // a sensor in C, else an on/off binary sensor
        bool Reading;     // published at each reading, else with the settings
    };
    constexpr TEntity Entities[] = {{"sensor", "temperature", "Temperature", true, true},
                                    {"sensor", "setpoint", "Set temperature", true, false},
                                    {"binary_sensor", "heating", "Heating", false, false},
                                    {"binary_sensor", "display", "Display", false, false}};
    for (const TEntity& e : Entities) {
        const double everyS = e.Reading ? Timing.IntervalS
                                        : Timing.IntervalS * static_cast<double>(Timing.StateEvery);
        nlohmann::json config = {{"name", e.Name},
                                 {"unique_id", id + "_" + e.Leaf},
                                 {"state_topic", Topic(address, e.Leaf)},
                                 {"availability", availability},
                                 {"availability_mode", "all"},
                                 {"expire_after", ExpireAfterS(everyS)},
                                 {"device", device},
                                 {"origin", origin}};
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
        const std::lock_guard<std::mutex> guard(Lock);
        Keep(std::string("homeassistant/") + e.Component + "/" + id + "_" + e.Leaf + "/config",
             config.dump());
    }
}

void TMqttPublisher::PublishAlarmDiscovery(int address, const std::vector<std::string>& rules) {
    const std::string id = DeviceId(address);
    // Only the watch's own status: the controller's availability goes
    // offline when its readings fail, which is when the lost alarm is raised.
    const nlohmann::json availability =
        nlohmann::json::array({{{"topic", Prefix + "/status"},
                                {"payload_available", "online"},
                                {"payload_not_available", "offline"}}});
    for (const std::string& rule : rules) {
        // Each sensor reads the list of the rules raised, which every message
        // on the topic carries: the retained one alone sets them all right.
        const nlohmann::json config = {
            {"name", "Alarm " + rule},
            {"unique_id", id + "_alarm_" + rule},
            {"state_topic", Topic(address, "alarm")},
            {"value_template", "{{ 'ON' if '" + rule + "' in value_json.raised else 'OFF' }}"},
            {"payload_on", "ON"},
            {"payload_off", "OFF"},
            {"device_class", "problem"},
            {"availability", availability},
            {"device", Device(address)},
            {"origin", {{"name", "hv5ctl"}, {"sw_version", HV5_VERSION}}}};
        const std::lock_guard<std::mutex> guard(Lock);
        Keep("homeassistant/binary_sensor/" + id + "_alarm_" + rule + "/config", config.dump());
    }
}

void TMqttPublisher::AlarmRules(int address, const std::vector<std::string>& rules) {
    if (Options.HaDiscovery)
        PublishAlarmDiscovery(address, rules);
    // A run starts with nothing raised: what an earlier watch left retained
    // is put right at once.
    nlohmann::json payload = {{"address", address}, {"rule", nullptr},  {"state", "cleared"},
                              {"value", nullptr},   {"limit", nullptr}, {"since", nullptr}};
    payload["raised"] = nlohmann::json::array();
    const std::lock_guard<std::mutex> guard(Lock);
    Keep(Topic(address, "alarm"), payload.dump());
}

void TMqttPublisher::Alarm(const TPublishedAlarm& alarm) {
    const auto oneDecimal = [](double value) { return std::round(value * 10) / 10; };
    const nlohmann::json payload = {{"address", alarm.Address},
                                    {"rule", alarm.Rule},
                                    {"state", alarm.Raised ? "raised" : "cleared"},
                                    {"value", oneDecimal(alarm.Value)},
                                    {"limit", oneDecimal(alarm.Limit)},
                                    {"since", alarm.Since},
                                    {"raised", alarm.RaisedRules}};
    const std::lock_guard<std::mutex> guard(Lock);
    Keep(Topic(alarm.Address, "alarm"), payload.dump());
}

void TMqttPublisher::PublishProgramDiscovery(int address) {
    if (!ProgramDiscovered.insert(address).second)
        return;
    const std::string id = DeviceId(address);
    // The watch's status only, as for the alarms: a program's progress is
    // the watch's to tell, also while the controller is silent.
    const nlohmann::json availability =
        nlohmann::json::array({{{"topic", Prefix + "/status"},
                                {"payload_available", "online"},
                                {"payload_not_available", "offline"}}});
    struct TEntity {
        const char* Leaf;
        const char* Name;
        const char* Template;
        const char* DeviceClass; // nullptr: none
    };
    // A value that is not known renders as None, which Home Assistant takes
    // as unknown.
    constexpr TEntity Entities[] = {
        {"program_segment", "Program segment", "{{ value_json.segment }}", nullptr},
        {"program_end", "Program expected end", "{{ value_json.expected_end }}", "timestamp"}};
    for (const TEntity& e : Entities) {
        nlohmann::json config = {{"name", e.Name},
                                 {"unique_id", id + "_" + e.Leaf},
                                 {"state_topic", Topic(address, "program")},
                                 {"value_template", e.Template},
                                 {"json_attributes_topic", Topic(address, "program")},
                                 {"availability", availability},
                                 {"device", Device(address)},
                                 {"origin", {{"name", "hv5ctl"}, {"sw_version", HV5_VERSION}}}};
        if (e.DeviceClass != nullptr)
            config["device_class"] = e.DeviceClass;
        const std::lock_guard<std::mutex> guard(Lock);
        Keep("homeassistant/sensor/" + id + "_" + e.Leaf + "/config", config.dump());
    }
}

void TMqttPublisher::Program(const TPublishedProgram& program) {
    if (Options.HaDiscovery)
        PublishProgramDiscovery(program.Address);
    // Retained, the latest only: a subscriber that comes later finds where
    // the run is, or how the last one ended.
    const std::lock_guard<std::mutex> guard(Lock);
    Keep(Topic(program.Address, "program"), ProgramJson(program).dump());
}

void TMqttPublisher::State(const TPublishedState& state) {
    LastState[state.Address] = state;
    const std::lock_guard<std::mutex> guard(Lock);
    Keep(Topic(state.Address, "setpoint"), TenthsText(state.SetpointTenths));
    Keep(Topic(state.Address, "display"), OnOff(state.Display));
    Keep(Topic(state.Address, "heating"), OnOff(state.Heating));
}

void TMqttPublisher::Reading(const TPublishedReading& r) {
    const bool up = r.Tenths.has_value();
    if (const auto last = LastUp.find(r.Address); last == LastUp.end() || last->second != up) {
        LastUp[r.Address] = up;
        const std::lock_guard<std::mutex> guard(Lock);
        Keep(Topic(r.Address, "availability"), up ? "online" : "offline");
    }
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

bool TMqttPublisher::Report(std::ostream& err) {
    bool restart = false;
    bool fatal = false;
    {
        // A failed handshake ends libmosquitto's thread without a callback:
        // only its log says so.
        const std::string tls = Started ? TakeLoggedErrors() : std::string();
        const std::lock_guard<std::mutex> guard(Lock);
        NoteTlsFailure(tls);
        fatal = !TlsFatal.empty();
        restart = Started && LoopEnded && !fatal;
    }
    if (restart) {
        mosquitto_loop_stop(Mosq, true); // it has ended, or ends at once
        Started = false;
        const std::lock_guard<std::mutex> guard(Lock);
        LoopEnded = false;
    }
    if (!Started && !fatal &&
        std::chrono::steady_clock::now() - LastAttempt >= std::chrono::seconds(1))
        TryConnect();
    const std::lock_guard<std::mutex> guard(Lock);
    const std::string broker = "broker " + Options.Url;
    if (!Refusal.empty()) {
        err << "hv5ctl: " << broker << " refused the connection: " << Refusal << '\n';
        return false;
    }
    if (!TlsFatal.empty()) {
        err << "hv5ctl: " << broker << ": TLS failed, which trying again cannot mend: " << TlsFatal
            << '\n';
        return false;
    }
    if (SayFull) {
        err << "hv5ctl: the MQTT queue is full (" << Options.Queue
            << " messages): the oldest are dropped, " << Dropped << " so far\n";
        SayFull = false;
    }
    if (SayDrained) {
        err << "hv5ctl: the MQTT queue has gone out; " << Dropped
            << " messages were dropped while it was full\n";
        SayDrained = false;
    }
    // A new reason while the broker stays away is said too, once.
    const bool newTrouble = !Connected && !Trouble.empty() && Trouble != ReportedTrouble;
    if (!Answered || (Reported && Connected == ReportedConnected && !newTrouble))
        return true;
    if (Connected)
        err << "hv5ctl: " << broker << (Reported ? " is back" : " connected") << '\n';
    else if (Reported && !ReportedConnected)
        err << "hv5ctl: " << broker << " still cannot be reached: " << Trouble << '\n';
    else
        err << "hv5ctl: " << broker << (Reported ? " lost" : " cannot be reached")
            << "; messages are queued (at most " << Options.Queue << ") until it answers"
            << (Trouble.empty() ? "" : ": " + Trouble) << '\n';
    Reported = true;
    ReportedConnected = Connected;
    ReportedTrouble = Connected ? "" : Trouble;
    return true;
}

void TMqttPublisher::Finish(std::ostream& err, int waitMs) {
    std::unique_lock<std::mutex> guard(Lock);
    Keep(Prefix + "/status", "offline");
    Changed.wait_for(guard, std::chrono::milliseconds(waitMs),
                     [this] { return Waiting.empty() && InFlight.empty() && RetainedDue() == 0; });
    const std::size_t unsent = Waiting.size() + InFlight.size() + RetainedDue();
    if (unsent > 0)
        err << "hv5ctl: " << unsent << " MQTT messages could not be sent to broker " << Options.Url
            << '\n';
    if (Dropped > 0)
        err << "hv5ctl: " << Dropped << " MQTT messages were dropped from the full queue\n";
}

} // namespace

std::unique_ptr<TMqttClient> StartMqttClient(const TMqttClientOptions& options,
                                             std::vector<int> addresses, int waitMs) {
    auto client = std::make_unique<TMqttPublisher>(options, std::move(addresses));
    client->WaitForFirstAnswer(waitMs);
    return client;
}

} // namespace Site
