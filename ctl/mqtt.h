// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// watch --mqtt: the options of the MQTT publisher (ctl/site/mqtt.h, which
// says what goes to which topic), checked, and the publisher started from
// them.
#include "ctl/commands.h"
#include "ctl/site/mqtt.h"
#include "ctl/site/publisher.h"

#include <memory>
#include <string>
#include <vector>

namespace Ctl {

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
using TMqttTiming = Site::TMqttTiming;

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
