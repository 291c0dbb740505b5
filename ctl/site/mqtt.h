// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings published to an MQTT broker (QoS 2), under
// PREFIX/ADDRESS/{temperature,setpoint,display,heating,state,availability}
// and PREFIX/ADDRESS/alarm (retained JSON: the last change of an alarm and
// the rules raised, for the controllers whose alarms are watched),
// PREFIX/ADDRESS/program (retained JSON: where a program's run is, and at
// its end how it ended, for the controllers that run one),
// and PREFIX/status (retained "online", with "offline" as the Last Will, at
// QoS 1), and Home Assistant's discovery configs when asked for. The
// readings wait in a queue of their own while the broker is away and go out
// in order when it is back; a full queue drops its oldest message and counts
// it. The retained settings, availability and configs are kept apart, the
// latest of each, and sent at every connection. A core that knows no bus
// and no command line: it is handed what it needs, checked.
#include "ctl/site/publisher.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Site {

// How often the watch publishes, for how long Home Assistant may keep a
// value (expire_after).
struct TMqttTiming {
    double IntervalS = 10;     // between two readings
    long long StateEvery = 60; // readings between two reads of the settings
};

struct TMqttClientOptions {
    std::string Url; // the broker's, as the lines on err name it
    bool Tls = false;
    std::string Host;
    int Port = 0;
    std::string Ca;       // CA certificates for TLS; empty: the folder CaFolder
    std::string CaFolder; // the system's store, for TLS without Ca
    std::string User;     // empty: no user name sent
    std::optional<std::string> Password;
    std::string Prefix;      // empty: hv5/<host name>
    long long Queue = 10000; // messages kept while the broker is away, 1 or more
    bool HaDiscovery = false;
    // Said after the broker's reason when it refuses the user name or the
    // password.
    std::string CredentialsAdvice;
    TMqttTiming Timing;
};

// The client cannot be set up or started.
class EMqttClient : public std::runtime_error {
public:
    enum class TKind {
        Client,      // libmosquitto's client or its thread
        Certificates // the CA certificates cannot be used
    };
    EMqttClient(TKind kind, const std::string& message) : std::runtime_error(message), Kind(kind) {}
    TKind Kind;
};

// What the watch's publisher hands on; Report's answer says whether it can go
// on. Throws EMqttClient when the client cannot be set up, and from Report
// when its thread cannot be started again.
class TMqttClient {
public:
    virtual ~TMqttClient() = default;
    virtual void State(const Ctl::TPublishedState& state) = 0;
    virtual void Reading(const Ctl::TPublishedReading& reading) = 0;
    virtual void AlarmRules(int address, const std::vector<std::string>& rules) = 0;
    virtual void Alarm(const Ctl::TPublishedAlarm& alarm) = 0;
    virtual void Program(const Ctl::TPublishedProgram& program) = 0;
    // Writes the lines of what changed to err; false when the client cannot
    // go on: the broker refused the connection (its reason said), or TLS
    // failed in a way that trying again cannot mend (a CA file OpenSSL cannot
    // take, a certificate that does not verify). Other failures are said and
    // tried again.
    virtual bool Report(std::ostream& err) = 0;
    virtual void Finish(std::ostream& err, int waitMs) = 0;
};

// Starts connecting in a thread of its own; returns at once when the broker
// answers, or after waitMs when it does not (the messages then queue).
// addresses: the controllers', for the topics and the discovery configs;
// all of them share the one connection.
std::unique_ptr<TMqttClient> StartMqttClient(const TMqttClientOptions& options,
                                             std::vector<int> addresses, int waitMs);

} // namespace Site
