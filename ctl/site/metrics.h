// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GET /metrics: a Prometheus endpoint, the exposition of what the watch
// publishes. Gauges hv5_temperature_celsius, hv5_setpoint_celsius,
// hv5_heating, hv5_display and hv5_up, counters hv5_transactions_total
// (by result: ok, bad_reply, short_reply, port_error, of the temperature
// readings) and hv5_reconnects_total (the port opened again after it
// failed), all labelled port and address; and hv5_alarm (labelled port,
// address and rule), 1 while an alarm rule is raised, else 0, for each rule
// watched from the start on; for a controller that runs a program,
// hv5_program_segment (the segment under way, 0 once the run is over) and
// hv5_program_remaining_seconds (left out while a wait makes it unknown).
// hv5_setpoint_celsius is the set temperature last read from the controller
// or written by its program, whichever came last.
//
// A failed reading leaves no stale temperature: hv5_up goes to 0 and
// hv5_temperature_celsius is left out of the page until a reading succeeds
// again, so that a graph shows a gap and an alert on hv5_up == 0 fires. The
// settings stay, as the last values read.
#include "ctl/site/publisher.h"

#include <memory>

namespace httplib {
class Server;
}

namespace Site {

// A publisher whose page server answers at GET (and HEAD) /metrics, and
// with 405 to the other methods there. The server calls it from its own
// threads: it must be stopped before the publisher goes.
std::unique_ptr<Ctl::TPublisher> ServeMetrics(httplib::Server& server);

} // namespace Site
