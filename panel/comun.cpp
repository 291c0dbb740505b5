#include "comun.h"

#include "mainform.h"
#include "registers.h"
#include "sleep.h"
#include "sysutils.h"

#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t TickMs = 500;
// Above any 2 x Interval: the first tick after Start takes a reading.
constexpr std::uint32_t ReadingDue = 100000;

} // namespace

TComunThr::TComunThr(bool createSuspended)
    : Reading(0), Status(0), ModBus(), Interval(0), Ticks(ReadingDue) {
    if (!createSuspended)
        Resume();
}

TComunThr::TComunThr(bool createSuspended, TDeferOpen)
    : Reading(0), Status(0), ModBus(DeferOpen), Interval(0), Ticks(ReadingDue) {
    if (!createSuspended)
        Resume();
}

TComunThr::~TComunThr() {
    // Before the members go: Execute uses ModBus and the fields.
    EndThread();
}

void TComunThr::Execute() {
    while (PausePoint()) {
        Synchronize([this] { ShowProgress(); });
        ++Ticks;
        if (Ticks >= 2u * static_cast<std::uint32_t>(Interval)) {
            Ticks = 0;
            std::uint16_t value = static_cast<std::uint16_t>(Reading);
            Status = static_cast<std::int8_t>(
                ModBus.ReadRegister(RegTemperature, value, ModBus.Address));
            Reading = static_cast<std::int16_t>(value);
            Synchronize([this] { ShowTemperature(); });
            MForm->Log.Append(Status != 0 ? std::numeric_limits<float>::infinity()
                                          : static_cast<float>(Reading * 0.1));
        }
        Platform::Sleep(TickMs);
    }
}

void TComunThr::ShowProgress() {
    const std::uint64_t span =
        2u * static_cast<std::uint64_t>(static_cast<std::uint32_t>(Interval));
    // Whole numbers, so that every system truncates alike; a bar beyond its
    // range would not move at all, so a full one is 100.
    const std::uint64_t percent = span == 0 ? 100 : std::uint64_t{Ticks} * 100 / span;
    MForm->Pasek->setValue(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
}

void TComunThr::ShowTemperature() {
    if (Status != 0)
        MForm->TempEdit->setText(QStringLiteral("BŁĄD"));
    else
        MForm->TempEdit->setText(Vcl::FloatToStr(Reading * 0.1));
}
