// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The service window against the simulated controller in-process, with the
// simulator's fast clock: every transaction's wait passes at once.
#include "sim/simcomm.h"
#include "tests/vcl/guitest.h"
#include "tool/main.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ToolTest {

using TFrame = std::vector<std::uint8_t>;

class TToolFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Click(QPushButton* button);
    // Replaces the edit's text the way the user does: select all, type.
    void Type(QLineEdit* edit, const QString& text);
    // The separator in force written into "#" places: "1#5".
    static QString Number(const char* text);

    // Called on each transaction's wait, on the GUI thread, while the
    // command runs.
    std::function<void()> OnTransaction;

    Sim::THv5Controller Controller;
    Sim::TSimComm Comm{Controller};
    GuiTest::TBoxRecorder Boxes;
    std::unique_ptr<TMainForm> Form;
};

// The frames that the link sends for each EEPROM access at address 2.
std::vector<TFrame> ReadCellFrames(std::uint8_t cell, std::uint8_t slave = 2);
std::vector<TFrame> WriteCellFrames(std::uint8_t cell, std::uint8_t value, std::uint8_t slave = 2);

} // namespace ToolTest
