// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5ctl service: the watch as a service of the system's own manager
// (platform/service.h), one per bench NAME. Where systemd runs the watch from
// its unit file, the command says so and does nothing.
//
//   service install NAME --config FILE [--manual]
//                                        the service "HV5 watch NAME", which
//                                        runs watch --config FILE in
//                                        %ProgramData%\HV5\NAME, started
//                                        with the system (or only when asked)
//   service remove NAME | --all          stops and removes it (or every HV5
//                                        service); the folder stays
//   service start NAME | stop NAME
//   service run NAME --config FILE       what the service manager starts
#include "ctl/ctl.h"

#include <string>
#include <vector>

namespace Ctl {

// args[0] is "service". The exit codes are hv5ctl's: 0 done, 2 a usage error
// or a refusal of the service manager (its message on io.Err), else the
// watch's own when it ran as the service.
int RunServiceCommand(const std::vector<std::string>& args, TCtlIo& io);

} // namespace Ctl
