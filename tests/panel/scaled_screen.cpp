// SPDX-License-Identifier: GPL-3.0-or-later
// The control window on a screen too small for its designed place: the
// headless screen seen through QT_SCALE_FACTOR=2, as on a 1280 x 1024
// desktop with a scale of 2 (ctest sets the factor).
#include "tests/panel/paneltest.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

using PanelTest::TPanelFixture;

class ScaledScreen : public TPanelFixture {};

TEST_F(ScaledScreen, WindowThatDoesNotFitItsDesignedPlaceIsMovedOntoTheScreen) {
    ASSERT_EQ(qgetenv("QT_SCALE_FACTOR"), "2");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.bottom(), 231 + 305) << "the screen is large enough for the design";
    OpenForm();
    QCoreApplication::processEvents();
    const QRect frame = Form->frameGeometry();
    EXPECT_NE(frame.topLeft(), QPoint(323, 231));
    EXPECT_EQ(frame.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    EXPECT_GE(frame.left(), available.left());
    EXPECT_GE(frame.top(), available.top()) << "the title bar is off the screen";
    if (frame.width() <= available.width()) {
        EXPECT_TRUE(available.contains(frame));
    }
}

} // namespace
