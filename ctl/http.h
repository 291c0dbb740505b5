// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// watch --http and --metrics: the page of every controller (ctl/site) and
// the Prometheus endpoint, served by the watch's HTTP server
// (ctl/site/server.h) from threads of its own, as one publisher of the
// watch's readings. The two share one server when they name the same
// address, else each has one. The writes that the page asks for wait in a
// queue that the watch empties on its own turn of the bus (TakeControls,
// Finish).
#include "ctl/commands.h"
#include "ctl/site/control.h"
#include "ctl/site/publisher.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Ctl {

class THttpSite : public TPublisher {
public:
    // The writes asked for since the last call, oldest first, each with its
    // ticket; Finish tells the requester how it went. None without the page.
    virtual std::vector<std::pair<std::uint64_t, Site::TControl>> TakeControls() = 0;
    virtual void Finish(std::uint64_t ticket, const Site::TControlResult& result) = 0;
    using TPublisher::Finish;
};

// Checks the page's options without starting anything; throws EUsage.
void CheckHttpOptions(const THttpOptions& o);

// The page (o.Listen given) and /metrics (metrics given, [ADDR:]PORT):
// reads the token and listens at once; says on err where the page is and
// whether it is read-only. logPaths: each address's temp.log, for the chart.
// Throws EUsage (a port in use, a token file that cannot be read).
std::unique_ptr<THttpSite> StartHttp(const THttpOptions& o, const std::string& metrics,
                                     const std::vector<int>& addresses,
                                     const std::map<int, std::string>& logPaths, double intervalS,
                                     std::ostream& err);

} // namespace Ctl
