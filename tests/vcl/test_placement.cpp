// SPDX-License-Identifier: GPL-3.0-or-later
// Where a fixed window goes on its screen: its designed place when it fits
// there, otherwise inside the screen's available area.
#include "vcl/forms.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace {

struct TPlaceCase {
    const char* Name;
    QRect Frame;
    QRect Available;
    QPoint Expected;
};

class PlaceOnScreen : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(PlaceOnScreen, KeepsTheDesignedPlaceWhenItFitsOtherwiseMovesInside) {
    const TPlaceCase& c = GetParam();
    EXPECT_EQ(Vcl::PlaceOnScreen(c.Frame, c.Available), c.Expected);
}

// The control window's 429 x 305 at (323, 231) and the service window's
// 544 x 343 at (246, 170), on screens of several sizes.
INSTANTIATE_TEST_SUITE_P(
    Screens, PlaceOnScreen,
    ::testing::Values(
        TPlaceCase{"FitsOn1024x768", {323, 231, 429, 305}, {0, 0, 1024, 768}, {323, 231}},
        TPlaceCase{"FitsExactly", {0, 0, 429, 305}, {0, 0, 429, 305}, {0, 0}},
        // QT_SCALE_FACTOR=2 on 1280 x 1024: 640 x 512 device-independent pixels.
        TPlaceCase{"ScaledTwiceOn1280x1024", {323, 231, 429, 305}, {0, 0, 640, 512}, {211, 207}},
        TPlaceCase{"ToolScaled", {246, 170, 544, 343}, {0, 0, 640, 512}, {96, 169}},
        // A panel at the top takes the first 32 rows.
        TPlaceCase{"BelowATopPanel", {323, 10, 429, 305}, {0, 32, 1024, 736}, {323, 32}},
        TPlaceCase{"SecondScreenOnTheRight",
                   {1100, 700, 429, 305},
                   {1024, 0, 800, 600},
                   {1100, 600 - 305}},
        TPlaceCase{"LargerThanTheScreen", {323, 231, 429, 305}, {0, 0, 400, 300}, {0, 0}},
        TPlaceCase{"NoScreenKnown", {323, 231, 429, 305}, {}, {323, 231}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The real thing on the headless platform's screen (800 x 800 here).
TEST(KeepOnScreen, FixedFormThatFitsKeepsItsPlaceOneThatDoesNotIsMovedInside) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(available.width(), 544);
    ASSERT_GE(available.height(), 343);
    struct TCase {
        QSize Size;
        QPoint Designed;
        QPoint Expected;
    };
    const TCase cases[] = {
        {{429, 305}, {323, 231}, {323, 231}},
        {{544, 343}, {246, 170}, {246, 170}},
        {{429, 305},
         {available.right() - 100, available.bottom() - 100},
         {available.right() + 1 - 429, available.bottom() + 1 - 305}},
        {{429, 305}, {-50, -20}, {0, 0}},
    };
    for (const TCase& c : cases) {
        QWidget form;
        Vcl::ApplyFixedForm(&form, c.Size, c.Designed, false);
        EXPECT_EQ(form.pos(), c.Expected);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QCoreApplication::processEvents();
        // Shown, the window has a frame (a few pixels here): the frame, not
        // only the client area, must lie inside.
        const QRect frame = form.frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y();
        if (c.Expected == c.Designed) {
            EXPECT_EQ(frame.topLeft(), c.Designed) << "a window that fits was moved";
        }
    }
}

} // namespace
