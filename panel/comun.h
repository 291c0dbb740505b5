// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The polling thread of hv5panel. While logging runs it ticks every 500 ms,
// moves the window's progress bar, and every Interval seconds reads the
// measured temperature, shows it and appends it to the log. Reading k of a
// run is due k intervals after the first on the monotonic clock
// (Platform::MonotonicMs), so the readings do not drift; one that overruns
// its slot pushes the next one a whole interval back. It owns the
// program's only link; the window's configuration commands use that link
// while the thread is created or paused, never while it runs.
//
// It reaches the window through the global MForm and changes controls only
// through synchronized calls, which block it until the GUI thread has run
// them. It writes the log records itself, on its own thread, and pauses
// only at the start of a tick, never inside a reading or a record.
//
// A port error in a reading (the device gone, as with a USB adapter pulled
// out) does not end the run: that reading and every one due while the port
// cannot be opened again are failed readings, shown as such and logged as
// "+INF" at their due time, and each due reading first tries to open the same
// port again. The window hears of the outage once, when it begins, and again
// when it ends; of a record the log could not write, once until one is
// written again. None of that waits for the user.
#include "link/tmodbus.h"
#include "vcl/tthread.h"

#include <cstdint>

class TComunThr : public Vcl::TThread {
public:
    // The link opens COM1 with the controller's line settings; ECommError
    // leaves when it cannot, and no thread remains. With createSuspended
    // false the thread starts at once.
    explicit TComunThr(bool createSuspended);
    // The link is made closed: its port opens with the first ChangePort.
    TComunThr(bool createSuspended, TDeferOpen);
    // Ends the thread (serving its synchronized calls meanwhile), then closes
    // the link.
    ~TComunThr() override;

    std::int16_t Reading; // the last successful reading, tenths of a degree
    std::int8_t Status;   // the last reading's status, MbOk success
    TModBus ModBus;
    std::int32_t Interval; // seconds between readings, set by Start
    std::uint32_t Ticks;   // 500 ms ticks since the last reading; Start sets it to ReadingDue
    // The progress bar's value as the thread last set it; -1: unknown. The
    // window sets it when it sets the bar itself, while the thread rests.
    int ShownPercent = -1;

    // What Start sets Ticks to: above any 2 x Interval, so that the next tick
    // begins a new run, with a reading at once.
    static constexpr std::uint32_t ReadingDue = 100000;

protected:
    void Execute() override;

private:
    // The reading, its display and its record.
    void TakeReading();
    // The bar's value for the tick under way.
    int ProgressPercent() const;
    // Polling thread: sets the bar through Synchronize, only when its value
    // changes (each redraw costs the window a wake-up and a paint).
    void ShowProgress();
    void ShowTemperature();

    // Polling thread: the schedule of the run, in monotonic ms.
    std::uint64_t SlotStart = 0; // the due time of the last reading
    std::uint64_t NextDue = 0;
    bool Outage = false;     // the port failed, and no reading has worked since
    bool LogFailing = false; // the last record did not reach the file
};
