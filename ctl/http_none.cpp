// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http where the build has no temp.log reader for the page's chart
// (the Windows build without Qt): --metrics alone.
#include "ctl/commands.h"
#include "ctl/httppage.h"

namespace Ctl {

void CheckHttpOptions(const THttpOptions& o) {
    if (!o.Listen.empty() || !o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty())
        throw EUsage{"--http is not available in this build of hv5ctl", WatchUsage};
}

std::unique_ptr<THttpPage> MakePage(const THttpOptions&, const std::vector<int>&,
                                    const std::map<int, std::string>&, double) {
    throw EUsage{"--http is not available in this build of hv5ctl", WatchUsage};
}

} // namespace Ctl
