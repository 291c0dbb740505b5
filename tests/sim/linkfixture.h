// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TModBus on the system's comm layer, reaching a simulated controller through
// its pseudo-terminal as "COM1". Real time: each transaction lasts 300 ms.
#include "link/tmodbus.h"
#include "platform/comm.h"
#include "platform/sleep.h"
#include "sim/controller.h"
#include "sim/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Serves a simulated controller over a pseudo-terminal and opens a TModBus on it. The server works
// on the controller by reference, and HV5_COM1 carries the server's path to the link, so the three
// are built in that order, with the variable set before the link is constructed.
struct PtyLinkFixture : testing::Test {
    std::unique_ptr<Sim::THv5Controller> Controller;
    std::unique_ptr<Sim::TSimServer> Server;
    std::unique_ptr<TModBus> Link;

    void SetUp() override {
        Platform::SetComm(nullptr);
        Platform::SetSleep(nullptr);
        Sim::TControllerOptions options;
        options.FixedTemperature = 23.5;
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Server = std::make_unique<Sim::TSimServer>(*Controller);
        Server->Start();
        ASSERT_EQ(::setenv("HV5_COM1", Server->SlavePath().c_str(), 1), 0);
        try {
            Link = std::make_unique<TModBus>();
        } catch (const ECommError& error) {
            FAIL() << "opening " << Server->SlavePath() << ": " << CommErrorText(error);
        }
    }
    // Runs in reverse order, also after a failed SetUp, when Link may still be null.
    void TearDown() override {
        Link.reset();
        Server.reset();
        ::unsetenv("HV5_COM1");
    }
};
