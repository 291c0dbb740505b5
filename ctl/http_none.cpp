// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http where the build has no HTTP server library or no temp.log
// reader (the Windows build).
#include "ctl/commands.h"
#include "ctl/http.h"

namespace Ctl {

void CheckHttpOptions(const THttpOptions& o) {
    if (!o.Listen.empty() || !o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty() ||
        !o.ProgramDir.empty())
        throw EUsage{"--http is not available in this build of hv5ctl", WatchUsage};
}

std::unique_ptr<THttpSite> StartHttp(const THttpOptions&, const std::vector<int>&,
                                     const std::map<int, std::string>&, double, std::ostream&) {
    throw EUsage{"--http is not available in this build of hv5ctl", WatchUsage};
}

} // namespace Ctl
