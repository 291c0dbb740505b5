// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// watch --metrics: the Prometheus endpoint (ctl/site/metrics.h) on the
// watch's HTTP server (ctl/site/server.h), alone, or beside the page on one
// server when --http names the same address (http.h's StartHttp).
#include "ctl/site/publisher.h"

#include <memory>
#include <string>

namespace Ctl {

struct TListenAddress {
    std::string Host; // 127.0.0.1 when only a port is given
    int Port = 0;
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT"; throws EUsage naming option.
TListenAddress ParseListenAddress(const std::string& text, const std::string& option = "--metrics");

// /metrics alone: listens at once; throws EUsage (the system's reason) when
// it cannot, as for a port in use.
std::unique_ptr<TPublisher> StartMetrics(const std::string& listen);

} // namespace Ctl
