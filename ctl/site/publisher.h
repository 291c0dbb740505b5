// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What watch hands to the systems that look on from elsewhere (an MQTT
// broker, a Prometheus scrape): each reading as it was taken, and the
// controller's settings whenever watch reads them. Watch calls a publisher
// from its own thread only; a publisher that talks to the network does so
// without blocking that thread longer than a reading allows.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Ctl {

// One reading of the temperature.
struct TPublishedReading {
    std::string Port;
    int Address = 0;
    long long Sequence = 0;    // 1 for the watch's first reading, and on by one
    std::string Time;          // ISO 8601, as the CSV file has it
    std::optional<int> Tenths; // the temperature in tenths of a degree; nothing when it failed
    int Status = 0;            // the link's status (MbOk ...); MbShortReply for a port failure
    std::string PortError;     // the port's failure in words; empty when the port worked
};

// The settings read back from the controller.
struct TPublishedState {
    int SetpointTenths = 0;
    bool Display = false;
    bool Heating = false;
    int Address = 0; // of the controller they were read from
};

// One change of an alarm (raised or cleared), as the alarm rules give it.
struct TPublishedAlarm {
    std::string Port;
    int Address = 0;
    std::string Rule;    // "high", "low", "band", "rate" or "lost"
    bool Raised = false; // else cleared
    double Value = 0;    // the reading, the rate in °C/min, or the seconds without a reading
    double Limit = 0;    // the limit crossed, in the same unit
    std::string Since;   // when the condition began: ISO 8601 local time with its offset
    // The address's rules raised once this change is made, in the rules' order.
    std::vector<std::string> RaisedRules;
};

// A controller's program as the watch runs it: when a run starts, at each
// change of its segment or phase, after each of its writes, and when it ends.
struct TPublishedProgram {
    std::string Port;
    int Address = 0;
    std::string Name; // the file's name = "..."; empty when no program runs any more
    std::string File; // the program file, as given
    int Segment = 0;  // the segment under way, from 1; 0 before the first
    int Segments = 0; // how many the file has
    std::string Kind; // the segment's kind: "ramp", "hold", "step", "wait" or "end"
    // "running", "soaking" (a hold counting), "held" (a hold out of its band,
    // or a ramp waiting for the oven), "waiting", "paused", "ended", "stopped"
    // or "failed".
    std::string Phase;
    double ElapsedS = 0; // of the run, as counted
    std::optional<double>
        RemainingS;          // to the end by the timeline; nothing while a wait makes it unknown
    std::string ExpectedEnd; // ISO 8601 local time with its offset; empty when unknown
    std::optional<int> SetpointTenths; // the set temperature the run last wrote
};

class TPublisher {
public:
    virtual ~TPublisher() = default;
    // The settings, read at the start and again every few readings; before
    // the first reading and again whenever they were read.
    virtual void State(const TPublishedState& state) = 0;
    virtual void Reading(const TPublishedReading& reading) = 0;
    // The alarm rules watched at an address (their names, in the rules'
    // order), once before its first reading, none of them raised; not
    // called for an address without rules. A publisher that shows no
    // alarms ignores it, and Alarm.
    virtual void AlarmRules(const std::string& port, int address,
                            const std::vector<std::string>& rules) {
        (void)port, (void)address, (void)rules;
    }
    // Each change of an alarm, when the rules make it: before the reading
    // that made it is handed on.
    virtual void Alarm(const TPublishedAlarm& alarm) { (void)alarm; }
    // A program's progress at an address (see TPublishedProgram); not called
    // for an address without a program. A publisher that shows no programs
    // ignores it.
    virtual void Program(const TPublishedProgram& program) { (void)program; }
    // Called between readings and after each: writes the lines of what
    // changed (a broker lost or back) to err, from watch's thread. Returns
    // the exit code when the publisher cannot go on (a broker that refuses
    // the credentials), which ends the watch.
    virtual std::optional<int> Report(std::ostream& err) = 0;
    // The end of the watch: sends what is still queued, waiting at most
    // waitMs for it, and says on err what could not be sent.
    virtual void Finish(std::ostream& err, int waitMs) = 0;
};

} // namespace Ctl
