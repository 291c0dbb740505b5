// SPDX-License-Identifier: GPL-3.0-or-later
// The combo box of the port lists: OnDropDown before the list opens, and a
// list wide enough for its longest item however narrow the box, but never
// wider than the screen.
#include "vcl/combobox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>

#include <string>

namespace {

struct TWidthCase {
    const char* Name;
    int Repeat; // the long item: "/dev/serial/by-id/usb-" and this many "W"
    bool WiderThanScreen;
};

class DropDownWidth : public ::testing::TestWithParam<TWidthCase> {};

TEST_P(DropDownWidth, ShowsTheLongestItemWholeWithinTheScreen) {
    const TWidthCase& c = GetParam();
    QWidget window;
    window.resize(300, 200);
    Vcl::TComboBox box(&window);
    box.setGeometry(10, 10, 73, 21);
    const QString longest =
        QStringLiteral("/dev/serial/by-id/usb-") + QString(c.Repeat, u'W') + QStringLiteral("0");
    int dropDowns = 0;
    box.OnDropDown = [&] {
        ++dropDowns;
        box.clear();
        box.addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                      QStringLiteral("COM4"), longest});
    };
    window.show();
    box.showPopup();
    EXPECT_EQ(dropDowns, 1);
    QAbstractItemView* list = box.view();
    const int screen = box.screen()->availableGeometry().width();
    const int text = QFontMetrics(list->font()).horizontalAdvance(longest);
    EXPECT_LE(list->window()->width(), screen);
    if (c.WiderThanScreen) {
        EXPECT_GT(list->width(), screen * 9 / 10);
    } else {
        EXPECT_GT(list->viewport()->width(), text) << "the longest item is cut";
    }
    box.hidePopup();
}

INSTANTIATE_TEST_SUITE_P(Items, DropDownWidth,
                         ::testing::Values(TWidthCase{"ByIdName", 30, false},
                                           TWidthCase{"WiderThanTheScreen", 250, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
