// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's part of StartHttp (http.h): in a build with the page, http.cpp
// (ctl/site's handlers); else http_none.cpp, which refuses --http.
#include "ctl/commands.h"
#include "ctl/metrics.h"
#include "ctl/site/control.h"
#include "ctl/site/publisher.h"

#include <cstdint>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace Ctl {

class THttpPage : public TPublisher {
public:
    // As THttpSite's (http.h), which hands them on.
    virtual std::vector<std::pair<std::uint64_t, Site::TControl>> TakeControls() = 0;
    virtual void Finish(std::uint64_t ticket, const Site::TControlResult& result) = 0;
    // Adds the page's routes to server, which listens at at (tls: over
    // HTTPS); says on err where the page is and whether it is read-only.
    virtual void Serve(httplib::Server& server, const TListenAddress& at, bool tls,
                       std::ostream& err) = 0;
    // Ends the live streams and the writes that wait, so that the server's
    // threads are free to stop; before the server stops.
    virtual void Stop() = 0;
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}
};

// Reads the token; throws EUsage. Serves nothing yet.
std::unique_ptr<THttpPage> MakePage(const THttpOptions& o, const std::vector<int>& addresses,
                                    const std::map<int, std::string>& logPaths, double intervalS);

} // namespace Ctl
