// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the page shows, kept between the watch and the HTTP server: the state
// of every controller, the live events, and the settings the page asks to
// write. No bus and no network here: the watch hands readings in (as to any
// publisher) and carries the writes out on its own turn of the bus; the
// server's threads read.
//
// Thread safety: every member may be called from any thread.
#include "ctl/site/control.h"
#include "ctl/site/publisher.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Site {

class TSiteHub {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    // addresses: the watch's controllers, in its order; logPaths: each one's
    // temp.log (empty: none). clock: the wall clock (system_clock by default).
    TSiteHub(std::vector<int> addresses, std::map<int, std::string> logPaths, TClock clock = {});

    // From the watch.
    void Reading(const Ctl::TPublishedReading& reading);
    void State(const Ctl::TPublishedState& state);
    // The alarm rules of an address (none raised), and each change of one.
    void AlarmRules(int address, const std::vector<std::string>& rules);
    void Alarm(const Ctl::TPublishedAlarm& alarm);
    // A program's progress; the last one (its end) stays shown.
    void Program(const Ctl::TPublishedProgram& program);
    // The writes asked for since the last call, oldest first, each with its
    // ticket for Finish.
    std::vector<std::pair<std::uint64_t, TControl>> TakeControls();
    void Finish(std::uint64_t ticket, const TControlResult& result);

    // From the server.
    const std::vector<int>& Addresses() const { return AddressList; }
    bool Knows(int address) const;
    std::string LogPath(int address) const;
    nlohmann::json Controllers() const;
    // The set temperature in force at each moment (ms since the epoch), as
    // read since the watch started; nothing where it is not known.
    std::vector<std::optional<int>> SetpointsAt(int address,
                                                const std::vector<std::int64_t>& ms) const;
    // Queues a write; waits at most timeout for the watch to carry it out
    // (nothing when it did not in that time: it may still be carried out).
    // A result with Done false and Message "busy" when MaxPending writes
    // are already waiting.
    std::optional<TControlResult> Control(const TControl& control,
                                          std::chrono::milliseconds timeout);

    // The live events. Each has a number, one more than the one before; the
    // hub keeps the last MaxEvents of them, so that a slow reader costs no
    // memory: one that falls further behind is told so (Lost) and starts
    // again from the state of now.
    static constexpr std::size_t MaxEvents = 256;
    struct TEvents {
        std::uint64_t Last = 0;        // the number of the last one given
        std::vector<std::string> Data; // JSON texts, oldest first
        bool Lost = false;             // some after the one asked for are gone
    };
    // Those after the one numbered after; waits at most timeout for one when
    // there are none. Returns at once, with none, after Stop.
    TEvents EventsAfter(std::uint64_t after, std::chrono::milliseconds timeout) const;
    std::uint64_t LastEvent() const;
    // The live streams open at once: Enter refuses (false) beyond max.
    bool EnterStream(std::size_t max);
    void LeaveStream();
    // Wakes every waiter for good (the server stops).
    void Stop();
    bool Stopped() const;

private:
    struct TController {
        int Address = 0;
        std::optional<int> Tenths;
        std::optional<Ctl::TPublishedState> Settings;
        // As last read, or written by the program since.
        std::optional<int> Setpoint;
        std::string Time; // of the last reading, ISO 8601
        std::int64_t TimeMs = 0;
        int Status = 0; // of the last reading
        std::string PortError;
        long long Readings = 0;
        long long Failed = 0;
        bool Answered = false;                              // a reading ever succeeded
        std::optional<std::vector<std::string>> AlarmRules; // nothing: no rules watched
        std::vector<std::string> Raised;                    // of AlarmRules, in their order
        std::optional<Ctl::TPublishedAlarm> LastAlarm;      // the last change
        std::optional<Ctl::TPublishedProgram> Program;
    };
    nlohmann::json ControllerJson(const TController& c) const;
    void AddEvent(const std::string& type, const nlohmann::json& data);
    // The set temperature in force from now on; with Lock held.
    void NoteSetpoint(int address, int tenths);
    std::int64_t NowMs() const;

    const std::vector<int> AddressList;
    const std::map<int, std::string> LogPaths;
    TClock Clock;

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::map<int, TController> State_;
    // The set temperature's changes by address: (ms, tenths), oldest first,
    // at most MaxSetpointChanges each.
    static constexpr std::size_t MaxSetpointChanges = 4096;
    std::map<int, std::deque<std::pair<std::int64_t, int>>> SetpointChanges;
    std::deque<std::string> Events;
    std::uint64_t EventCount = 0;
    std::size_t Streams = 0;
    bool Stopping = false;
    std::uint64_t Tickets = 0;
    // Writes waiting for the watch (at most MaxPending: more are refused),
    // results waiting for their requester, and the tickets whose requester
    // stopped waiting (their result is dropped).
    std::deque<std::pair<std::uint64_t, TControl>> Pending;
    std::map<std::uint64_t, TControlResult> Results;
    std::map<std::uint64_t, bool> Waiting;

public:
    static constexpr std::size_t MaxPending = 32;
};

} // namespace Site
