// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vcl/guitest.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace GuiTest {

// Reads the text a widget shows, whatever its class, and waits for another process to install a
// signal handler; the two helpers share no state.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* status = qobject_cast<QStatusBar*>(widget))
        return status->currentMessage();
    // Reached for a widget of another class and for null, since qobject_cast passes null through.
    return {};
}

bool WaitUntilCatches(int pid, int signal, int wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait);
    // Signal n is bit n - 1 of the mask: 15 gives 1 << 14, 0x4000. Signals must lie in 1 to 64.
    const unsigned long long bit = 1ull << (signal - 1);
    // Tests before looking at the clock, so a wait of 0 still gets one check.
    do {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status)
            return false;
        // The mask is hexadecimal without a prefix; stoull skips the tab left after the
        // seven-character label.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

} // namespace GuiTest
