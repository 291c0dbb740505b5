// SPDX-License-Identifier: GPL-3.0-or-later
// watch --metrics where the build has no HTTP server library (the Windows
// build).
#include "ctl/commands.h"
#include "ctl/metrics.h"

namespace Ctl {

TListenAddress ParseListenAddress(const std::string&) {
    throw EUsage{"--metrics is not available in this build of hv5ctl", WatchUsage};
}

std::unique_ptr<TPublisher> StartMetrics(const std::string&) {
    throw EUsage{"--metrics is not available in this build of hv5ctl", WatchUsage};
}

} // namespace Ctl
