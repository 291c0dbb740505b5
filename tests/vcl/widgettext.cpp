// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/vcl/guitest.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

namespace GuiTest {

// The first cast that matches decides. A null widget matches none and ends in the empty text.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    // Covers push buttons, check boxes and radio buttons alike; a mnemonic's "&" stays in the
    // text.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    // Only the temporary message, not labels added to the bar.
    if (auto* status = qobject_cast<QStatusBar*>(widget))
        return status->currentMessage();
    return {};
}

} // namespace GuiTest
