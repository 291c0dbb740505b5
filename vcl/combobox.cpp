// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/combobox.h"

#include <QAbstractItemView>
#include <QScrollBar>

#include <algorithm>

namespace Vcl {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {}

void TComboBox::showPopup() {
    if (OnDropDown) {
        // The handler runs from a copy, so it may replace or clear OnDropDown without destroying
        // the function that is still executing.
        const auto handler = OnDropDown;
        handler();
    }
    QAbstractItemView* list = view();
    // Measured after the handler, so that items it added count.
    const int items = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                      list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(std::max(width(), items));
    QComboBox::showPopup();
}

} // namespace Vcl
