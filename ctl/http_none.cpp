// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http in a build without Qt (the link-only build, the mingw
// preset's hv5ctl.exe): the page's chart reads temp.log through the
// project's reader, which is on QtCore.
#include "ctl/commands.h"
#include "ctl/httppage.h"

namespace Ctl {

namespace {

const char* const NoPage = "--http is not available in this build of hv5ctl: it was built "
                           "without Qt, whose QtCore the page's chart reads temp.log with "
                           "(the hv5ctl of a full build, the Windows zip's among them, has it)";

} // namespace

void CheckHttpOptions(const THttpOptions& o) {
    if (!o.Listen.empty() || !o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty() ||
        !o.ProgramDir.empty())
        throw EUsage{NoPage, WatchUsage};
}

std::unique_ptr<THttpPage> MakePage(const THttpOptions&, const std::vector<int>&,
                                    const std::map<int, std::string>&, double) {
    throw EUsage{NoPage, WatchUsage};
}

} // namespace Ctl
