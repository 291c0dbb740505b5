// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A port open on a fresh pseudo-terminal at the controller's settings
// (1200 baud, even parity), for tests of TCommPort on a real device.
#include "link/tmodbus.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

class TPtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        Port.SetPortName(Pty.SlavePath());
        Port.SetBaud(1200);
        Port.SetParity(2);
        ASSERT_NO_THROW(Port.Open());
    }

    TPty Pty;
    TCommPort Port;
};
