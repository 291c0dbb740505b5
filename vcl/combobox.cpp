// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/combobox.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace Vcl {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {}

void TComboBox::showPopup() {
    if (OnDropDown) {
        const auto handler = OnDropDown;
        handler();
    }
    QAbstractItemView* list = view();
    // The longest name whole, as the list's font sets it, with the item's
    // margins; the delegate's own hint where a style asks for more.
    const QFontMetrics metrics(list->font());
    int text = 0;
    for (int row = 0; row < count(); ++row)
        text = std::max(text, metrics.horizontalAdvance(itemText(row)));
    const int margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) +
        2 * metrics.averageCharWidth();
    const int items = std::max(text + margins, list->sizeHintForColumn(0)) +
                      2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    int wanted = std::max(width(), items);
    // A name longer than the screen is wide is cut rather than the list
    // opening off the screen.
    // The list's window adds its frame around the list.
    if (const QScreen* shown = screen())
        wanted = std::min(
            wanted,
            std::max(width(), shown->availableGeometry().width() -
                                  2 * (style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1)));
    list->setMinimumWidth(wanted);
    QComboBox::showPopup();
}

} // namespace Vcl
