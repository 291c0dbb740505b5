// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// watch --mqtt: the readings published to an MQTT broker (QoS 2), under
// PREFIX/ADDRESS/{temperature,setpoint,display,heating,state} and
// PREFIX/status (retained "online", with "offline" as the Last Will), and
// Home Assistant's discovery configs when asked for. Messages wait in a queue
// of their own while the broker is away and go out in order when it is back;
// a full queue drops its oldest message and counts it.
#include "ctl/publisher.h"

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
// negative queue, a password file without a user, a CA file for mqtt://.
void CheckMqttOptions(const TMqttOptions& options);

// Checks the options and files (EUsage, EFileError) and starts connecting in
// a thread of its own; returns at once when the broker answers, or after a
// few seconds when it does not (the watch then goes on and queues).
// addresses: the controllers', for the topics and the discovery configs;
// all of them share the one connection.
std::unique_ptr<TPublisher> StartMqtt(const TMqttOptions& options,
                                      const std::vector<int>& addresses);

} // namespace Ctl
