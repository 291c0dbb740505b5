// SPDX-License-Identifier: GPL-3.0-or-later
// watch --mqtt where the build has no MQTT library (the Windows build).
#include "ctl/commands.h"
#include "ctl/mqtt.h"

namespace Ctl {

TMqttUrl ParseMqttUrl(const std::string&) {
    throw EUsage{"--mqtt is not available in this build of hv5ctl", WatchUsage};
}

void CheckMqttOptions(const TMqttOptions&) {
    throw EUsage{"--mqtt is not available in this build of hv5ctl", WatchUsage};
}

std::unique_ptr<TPublisher> StartMqtt(const TMqttOptions&, const std::vector<int>&,
                                      const TMqttTiming&) {
    throw EUsage{"--mqtt is not available in this build of hv5ctl", WatchUsage};
}

} // namespace Ctl
