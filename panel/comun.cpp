// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/comun.h"

#include "link/registers.h"
#include "panel/mainform.h"
#include "platform/sleep.h"
#include "vcl/sysutils.h"

#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr std::uint32_t TickMs = 500;

} // namespace

TComunThr::TComunThr(bool createSuspended)
    : Reading(0), Status(MbOk), ModBus(), Interval(0), Ticks(ReadingDue) {
    if (!createSuspended)
        Resume();
}

TComunThr::TComunThr(bool createSuspended, TDeferOpen)
    : Reading(0), Status(MbOk), ModBus(DeferOpen), Interval(0), Ticks(ReadingDue) {
    if (!createSuspended)
        Resume();
}

TComunThr::~TComunThr() {
    // Before the members go: Execute uses ModBus and the fields.
    EndThread();
}

void TComunThr::Execute() {
    // Reading k of a run is due k intervals after the first, on the monotonic
    // clock, and the ticks between two readings keep to 500 ms steps from the
    // due time of the first of them: the time a reading and the window's
    // calls take does not add up over a run.
    while (PausePoint()) {
        // Start sets Interval while the thread rests; an interval below one
        // tick would read without ever sleeping.
        const std::uint64_t period = std::max<std::uint64_t>(
            TickMs, 1000u * static_cast<std::uint64_t>(std::max<std::int32_t>(Interval, 0)));
        ShowProgress();
        ++Ticks;
        std::uint64_t now = Platform::MonotonicMs();
        if (Ticks > ReadingDue) {
            // Start: a new run, its first reading at once.
            SlotStart = now;
            NextDue = now;
        }
        if (now >= NextDue) {
            Ticks = 0;
            SlotStart = NextDue;
            NextDue += period;
            TakeReading();
            now = Platform::MonotonicMs();
            if (now > NextDue) {
                // The reading overran its slot: the next one comes a whole
                // interval after it ended, never straight behind it.
                SlotStart = now;
                NextDue = now + period;
            }
        }
        // A tick the window held up is not made up for with a burst of ticks.
        Ticks =
            std::max<std::uint32_t>(Ticks, static_cast<std::uint32_t>((now - SlotStart) / TickMs));
        const std::uint64_t nextTick =
            std::min<std::uint64_t>(SlotStart + (std::uint64_t{Ticks} + 1) * TickMs, NextDue);
        if (nextTick > now)
            Platform::Sleep(static_cast<std::uint32_t>(nextTick - now));
    }
}

void TComunThr::TakeReading() {
    try {
        // The device went away: each due reading tries the same port again.
        if (!ModBus.IsOpen())
            ModBus.Reopen();
        std::uint16_t value = static_cast<std::uint16_t>(Reading);
        Status =
            static_cast<std::int8_t>(ModBus.ReadRegister(RegTemperature, value, ModBus.Address));
        Reading = static_cast<std::int16_t>(value);
        if (Outage) {
            Outage = false;
            Synchronize([] { MForm->ShowPortBack(); });
        }
    } catch (const ECommError& error) {
        // A failed reading like any other, logged at its due time; the run
        // goes on under its header.
        Status = MbShortReply;
        try {
            ModBus.Close();
        } catch (const ECommError&) {
            // Closed or not, the next reading opens the port afresh.
        }
        if (!Outage) {
            Outage = true;
            const std::string port = ModBus.Name();
            const std::string reason = CommErrorText(error);
            Synchronize([&] {
                MForm->ShowPortLost(QString::fromStdString(port), QString::fromStdString(reason));
            });
        }
    }
    Synchronize([this] {
        ShowTemperature();
        MForm->AlarmReading(Status != MbOk ? std::nullopt : std::optional<double>(Reading * 0.1));
    });
    const bool logged = MForm->Log.Append(Status != MbOk ? std::numeric_limits<float>::infinity()
                                                         : static_cast<float>(Reading * 0.1));
    if (MForm->Log.TakeStartedAnew()) {
        const std::string text = MForm->Log.StartedAnewText();
        Synchronize([&] { MForm->ShowLogStartedAnew(QString::fromStdString(text)); });
    }
    if (logged) {
        LogFailing = false;
    } else if (!LogFailing) {
        // Once until a record goes to the file again; every record is tried.
        LogFailing = true;
        const std::string text = MForm->Log.ErrorText();
        Synchronize([&] { MForm->ShowLogError(QString::fromStdString(text)); });
    }
}

int TComunThr::ProgressPercent() const {
    const std::uint64_t span =
        2u * static_cast<std::uint64_t>(static_cast<std::uint32_t>(Interval));
    // Whole numbers, so that every system truncates alike; a bar beyond its
    // range would not move at all, so a full one is 100.
    const std::uint64_t percent = span == 0 ? 100 : std::uint64_t{Ticks} * 100 / span;
    return static_cast<int>(std::min<std::uint64_t>(percent, 100));
}

void TComunThr::ShowProgress() {
    const int percent = ProgressPercent();
    if (percent == ShownPercent)
        return;
    Synchronize([percent] { MForm->Pasek->setValue(percent); });
    ShownPercent = percent;
}

void TComunThr::ShowTemperature() {
    if (Status != MbOk)
        MForm->TempEdit->setText(QStringLiteral("BŁĄD"));
    else
        MForm->TempEdit->setText(Vcl::FloatToStr(Reading * 0.1));
}
