// SPDX-License-Identifier: GPL-3.0-or-later
// The status TModBus gives for each fault of the simulated controller, through
// the system's comm layer and a pseudo-terminal.
#include "tests/sim/linkfixture.h"

namespace {

struct TFaultStatus {
    const char* Name;
    void (*Set)(Sim::TFaults&);
    int Read;
    int Write;
};

class PtyLinkFaults : public PtyLinkFixture, public testing::WithParamInterface<TFaultStatus> {};

TEST_P(PtyLinkFaults, GiveTheirStatus) {
    Sim::TFaults faults;
    GetParam().Set(faults);
    Controller->SetFaults(faults);
    std::uint16_t value = 0xBEEF;
    EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), GetParam().Read);
    EXPECT_EQ(value, GetParam().Read == 0 ? 235 : 0xBEEF);
    EXPECT_EQ(Link->WriteRegister(RegSetpoint, 250, 2), GetParam().Write);
}

INSTANTIATE_TEST_SUITE_P(
    , PtyLinkFaults,
    testing::Values(
        TFaultStatus{"Silent", [](Sim::TFaults& f) { f.Silent = true; }, -2, -2},
        TFaultStatus{"Exception", [](Sim::TFaults& f) { f.Exception = true; }, -2, -2},
        // The read's reply comes during the write's wait: 7 bytes, short of an echo.
        TFaultStatus{"LateBeyondTheWait", [](Sim::TFaults& f) { f.LateMs = 400; }, -2, -2},
        TFaultStatus{"CorruptCrc", [](Sim::TFaults& f) { f.CorruptCrc = true; }, -1, -1},
        // The surplus waits in the queue; the next transaction discards it first.
        TFaultStatus{"Surplus", [](Sim::TFaults& f) { f.Surplus = 3; }, 0, 0},
        TFaultStatus{"DropAll", [](Sim::TFaults& f) { f.Drop = 1.0; }, -2, -2}),
    [](const testing::TestParamInfo<TFaultStatus>& info) { return std::string(info.param.Name); });

TEST_F(PtyLinkFixture, FaultSwitchedOffMidRunLeavesNoDebris) {
    Sim::TFaults faults;
    faults.LateMs = 200;
    Controller->SetFaults(faults);
    std::uint16_t value = 0;
    EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
    Controller->SetFaults({});
    ::usleep(300'000); // the late reply arrives meanwhile
    EXPECT_EQ(Link->WriteRegister(RegSetpoint, 250, 2), 0);
}

} // namespace
