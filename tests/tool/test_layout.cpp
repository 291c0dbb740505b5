// SPDX-License-Identifier: GPL-3.0-or-later
// The service window as designed: every control's kind, parent, geometry,
// text, hint, enabled state and tab order; the window's size, position,
// border, caption and font; the hints in the status bar; the banner.
#include "tests/tool/toolfixture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

namespace ToolTest {
namespace {

// Compares the live window with a table of its controls and with fixed values for the frame,
// fonts, banner and focus order. Each row of the table names a widget, which the tests look up by
// object name in the form that the fixture provides. The same rows serve twice: once for the
// static properties and once for the hints that appear as the mouse moves over the controls. A
// control added, renamed or moved in the window therefore needs its row changed here, and a new
// one also changes the expected counts.
struct TControl {
    const char* Name;
    const char* Kind;
    const char* Parent;
    QRect Geometry;
    const char* Text;
    const char* Hint;
};

// Geometry is relative to the parent in the same row, as QWidget::geometry() gives it: ActAdr at
// 80, 24 inside GroupBox1 at 24, 16 lies at 104, 40 in the window. Text and Hint hold UTF-8 and
// must go through QString::fromUtf8. A hint has a short part and a long part with a bar between
// them.
const TControl Controls[] = {
    {"Image1", "QLabel", "MainForm", {64, 296, 425, 33}, "", ""},
    {"GroupBox1", "QGroupBox", "MainForm", {24, 16, 193, 145}, "Adres sterownika:", ""},
    {"Label1", "QLabel", "GroupBox1", {16, 24, 44, 13}, "Aktualny:", ""},
    {"Label2", "QLabel", "GroupBox1", {16, 64, 30, 13}, "Nowy:", ""},
    {"ActAdr",
     "QLineEdit",
     "GroupBox1",
     {80, 24, 57, 21},
     "2",
     "Adres|Wprowadź bieżący adres sterownika."},
    {"NewAdr",
     "QLineEdit",
     "GroupBox1",
     {80, 64, 57, 21},
     "",
     "Adres|Wprowadź nowy adres sterownika."},
    {"AdrBtn",
     "QPushButton",
     "GroupBox1",
     {8, 104, 75, 25},
     "Zmień",
     "Zmień|Kliknięcie zmienia adres sterownika."},
    {"ActBtn",
     "QPushButton",
     "GroupBox1",
     {96, 104, 75, 25},
     "Aktualizuj",
     "Aktualizacja|Aktualizuje bieżący adres sterownika"},
    {"GroupBox2", "QGroupBox", "MainForm", {272, 24, 233, 265}, "Parametry Regulatora:", ""},
    {"Label3", "QLabel", "GroupBox2", {32, 32, 16, 13}, "Kp:", ""},
    {"Label4", "QLabel", "GroupBox2", {32, 80, 12, 13}, "Ti:", ""},
    {"Label5", "QLabel", "GroupBox2", {32, 128, 16, 13}, "Td:", ""},
    {"Label6", "QLabel", "GroupBox2", {32, 176, 16, 13}, "Tp:", ""},
    {"KpEdit",
     "QLineEdit",
     "GroupBox2",
     {64, 32, 121, 21},
     "",
     "Parametr|Wprowadź parametr KP regulatora."},
    {"TiEdit",
     "QLineEdit",
     "GroupBox2",
     {64, 80, 121, 21},
     "",
     "Parametr|Wprowadź parametr Ti regulatora"},
    {"TdEdit",
     "QLineEdit",
     "GroupBox2",
     {64, 128, 121, 21},
     "",
     "Parametr|Wprowadź parametr Td regulatora."},
    {"TpEdit",
     "QLineEdit",
     "GroupBox2",
     {64, 176, 121, 21},
     "",
     "Parametr|Wprowadź czas w sekundach próbkowania regulatora."},
    {"SetBtn",
     "QPushButton",
     "GroupBox2",
     {80, 224, 75, 25},
     "Ustaw",
     "Zapis|Zapisuje wprowadzone parametry do regulatora."},
    {"GroupBox3", "QGroupBox", "MainForm", {24, 168, 193, 121}, "System:", ""},
    {"RestartBtn",
     "QPushButton",
     "GroupBox3",
     {16, 24, 75, 25},
     "Restart",
     "Reset|Restartuje sterownik."},
    {"WyjscieBtn",
     "QPushButton",
     "GroupBox3",
     {56, 72, 75, 25},
     "Wyjście",
     "Wyjście|Wychodzi z programu."},
    {"OdczytBtn",
     "QPushButton",
     "GroupBox3",
     {104, 24, 75, 25},
     "Odczyt",
     "Odczyt|Ponownie odczytuje parametry z pamięci regulatora."},
    {"StatusBar", "QStatusBar", "MainForm", {0, 324, 544, 19}, "", ""},
};

using Layout = TToolFixture;

TEST_F(Layout, EveryControlIsWhereTheDesignPutsIt) {
    int found = 0;
    for (const TControl& c : Controls) {
        SCOPED_TRACE(c.Name);
        auto* widget = Form->findChild<QWidget*>(c.Name);
        ASSERT_NE(widget, nullptr);
        ++found;
        // className() gives the exact class, so a subclass with its own Q_OBJECT would fail here
        // even though it is still a QLabel or QPushButton.
        EXPECT_STREQ(widget->metaObject()->className(), c.Kind);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), c.Parent);
        EXPECT_EQ(widget->geometry(), c.Geometry);
        EXPECT_EQ(GuiTest::TextOf(widget), QString::fromUtf8(c.Text));
        EXPECT_EQ(widget->property("hint").toString(), QString::fromUtf8(c.Hint));
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_TRUE(widget->isVisible());
        // The hints live in the "hint" property and show in the status bar; a tooltip would show
        // them a second time.
        EXPECT_EQ(widget->toolTip(), "");
    }
    EXPECT_EQ(found, 23);
    // Nothing more than the design: the 23 controls are the window's widgets.
    int widgets = 0;
    // Widgets that Qt makes for itself have no object name or one that starts with "qt_", and are
    // left out. The rest must number 23, which catches a named control that has no row in the
    // table.
    for (QWidget* w : Form->findChildren<QWidget*>())
        widgets += !w->objectName().isEmpty() && !w->objectName().startsWith("qt_");
    EXPECT_EQ(widgets, 23);
}

TEST_F(Layout, WindowIsFixedWithTheDesignedCaptionSizeAndPlace) {
    EXPECT_EQ(Form->objectName(), "MainForm");
    EXPECT_EQ(Form->windowTitle(), "Program serwisowy dla regulatora temperatury HV5 v1.0");
    EXPECT_EQ(Form->size(), QSize(544, 343));
    // Equal minimum and maximum sizes are what keep the window from being resized. The height
    // agrees with the status bar row: 324 + 19 = 343.
    EXPECT_EQ(Form->minimumSize(), QSize(544, 343));
    EXPECT_EQ(Form->maximumSize(), QSize(544, 343));
    EXPECT_EQ(Form->pos(), QPoint(246, 170));
    const Qt::WindowFlags flags = Form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(Form->StatusBar->isSizeGripEnabled());
}

// The designed font where it exists, else a substitute of the same height
// whose texts fit the designed geometry.
TEST_F(Layout, FontIsTheDesignedOneAndEveryTextFits) {
    const QFont font = Form->font();
    ASSERT_FALSE(font.families().isEmpty());
    // families() holds the names asked for, not the font that was found, so this passes also where
    // a substitute is drawn. The fit checks below measure with the font actually in use.
    EXPECT_EQ(font.families().front(), "MS Sans Serif");
    EXPECT_EQ(font.pixelSize(), 11);
    for (QLabel* label : Form->findChildren<QLabel*>()) {
        // Image1 is a QLabel too, but shows a picture and has no text to measure.
        if (label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->font(), font);
        EXPECT_LE(label->sizeHint().width(), label->width());
        // Only the height of the capitals is compared, as the full line height of a substitute
        // font may exceed the 13 pixels of a label.
        EXPECT_LE(QFontMetrics(label->font()).capHeight(), label->height());
    }
    for (QPushButton* button : Form->findChildren<QPushButton*>()) {
        // 8 pixels are kept for the button's edges: a button 75 wide may hold a text of up to 67.
        // The group titles below keep 16 in the same way, so 193 leaves 177.
        SCOPED_TRACE(button->objectName().toStdString());
        // The style's own minimum width of a button is not the text's.
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8,
                  button->width());
    }
    for (QGroupBox* group : Form->findChildren<QGroupBox*>())
        EXPECT_LE(QFontMetrics(group->font()).horizontalAdvance(group->title()) + 16,
                  group->width());
}

TEST_F(Layout, BannerIsThe24BitPictureAtTheTopLeftOfImage1) {
    const QImage banner(":/vcl/banner.png");
    EXPECT_EQ(banner.size(), QSize(422, 25));
    EXPECT_FALSE(banner.hasAlphaChannel());
    // isGrayscale() is false only if the picture has some coloured pixel, so a banner turned to
    // greys would fail.
    EXPECT_FALSE(banner.isGrayscale());
    const QPixmap shown = Form->Image1->pixmap();
    // The same size as the file means the picture is not stretched to the label, which is 425 by
    // 33; the alignment leaves the spare 3 columns at the right and 8 rows at the bottom.
    EXPECT_EQ(shown.size(), QSize(422, 25));
    EXPECT_EQ(Form->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

TEST_F(Layout, TabGoesThroughTheGroupsInTheirOrder) {
    Form->activateWindow();
    // Without an active window QApplication::focusWidget() may be null, and the loop below uses it
    // unchecked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Form->ActAdr->setFocus();
    QStringList order;
    // Twelve steps for twelve controls that take the focus: the last one must come back to ActAdr,
    // which shows that the circle is closed and nothing else is in it.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // WyjscieBtn comes before OdczytBtn although it lies lower in the group, so the order does not
    // follow the positions. The parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(order,
              (QStringList{"NewAdr", "AdrBtn", "ActBtn", "KpEdit", "TiEdit", "TdEdit", "TpEdit",
                           "SetBtn", "RestartBtn", "WyjscieBtn", "OdczytBtn", "ActAdr"}));
}

TEST_F(Layout, StatusBarShowsTheLongHintOfTheControlUnderThePointer) {
    for (const TControl& c : Controls) {
        SCOPED_TRACE(c.Name);
        auto* widget = Form->findChild<QWidget*>(c.Name);
        // The pointer then goes to the middle of the widget's width, 4 pixels below its top. In a
        // group box that is above its children, which start at 24 or lower, so the group itself is
        // hit.
        ASSERT_NE(widget, nullptr);
        // Image1 reaches under the status bar: point at its upper part.
        QTest::mouseMove(widget, QPoint(widget->width() / 2, 4));
        QCoreApplication::processEvents();
        const QString hint = QString::fromUtf8(c.Hint);
        // Takes what follows the bar: "Reset|Restartuje sterownik." gives "Restartuje sterownik.".
        // For an empty hint indexOf() returns -1, mid(0) is empty too, and the status bar must
        // show nothing.
        EXPECT_EQ(Form->StatusBar->currentMessage(), hint.mid(hint.indexOf(u'|') + 1));
    }
    // The point 5, 5 is bare window: the nearest group box starts at 24, 16.
    QTest::mouseMove(Form.get(), QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->StatusBar->currentMessage(), "");
}

} // namespace
} // namespace ToolTest
