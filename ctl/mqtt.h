// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// watch --mqtt: the readings published to an MQTT broker (QoS 2), under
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
// latest of each, and sent at every connection.
#include "ctl/site/publisher.h"

#include <memory>
#include <string>
#include <vector>

namespace Ctl {

struct TMqttOptions {
    std::string Url;          // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string Ca;           // CA certificates for mqtts; empty: the system's store
    std::string User;         // empty: no user name sent
    std::string PasswordFile; // its first line is the password
    std::string Prefix;       // empty: hv5/<host name>
    long long Queue = 10000;  // messages kept while the broker is away
    bool HaDiscovery = false;
};

struct TMqttUrl {
    bool Tls = false;
    std::string Host;
    int Port = 0;
};

// The broker's address from the URL; throws EUsage for anything that is not
// mqtt[s]://HOST[:PORT][/] (a user or password in it included).
TMqttUrl ParseMqttUrl(const std::string& url);

// Throws EUsage for options that cannot be taken: a malformed URL, a
// negative queue, a password file without a user, a CA file for mqtt://, a
// prefix that is no topic to publish to (wildcards, control characters).
void CheckMqttOptions(const TMqttOptions& options);

// How often the watch publishes, for how long Home Assistant may keep a
// value (expire_after).
struct TMqttTiming {
    double IntervalS = 10;     // between two readings
    long long StateEvery = 60; // readings between two reads of the settings
};

// Checks the options and files (EUsage, EFileError) and starts connecting in
// a thread of its own; returns at once when the broker answers, or after a
// few seconds when it does not (the watch then goes on and queues).
// addresses: the controllers', for the topics and the discovery configs;
// all of them share the one connection. Report returns ExitPort when the
// broker refuses the credentials, or TLS fails in a way that trying again
// cannot mend (a CA file OpenSSL cannot take, a certificate that does not
// verify); other TLS failures are said and tried again.
std::unique_ptr<TPublisher> StartMqtt(const TMqttOptions& options,
                                      const std::vector<int>& addresses,
                                      const TMqttTiming& timing = {});

} // namespace Ctl
