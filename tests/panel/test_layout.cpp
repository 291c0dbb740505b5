// SPDX-License-Identifier: GPL-3.0-or-later
// The control window as designed: every control's kind, parent, geometry,
// text, state, hint and the tab order, and the window itself.
#include "panel/mainform.h"
#include "tests/vcl/guitest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Builds the design form afresh for each test and compares it with a table of expected controls
// and with literal values for the window, the lists, the fonts and the tab order. One test walks
// the table and looks each control up by its object name; the others fetch single controls through
// the fixture's typed lookup. The form is neither shown nor given any input here, so the checks
// see the state its constructor leaves.
struct TControl {
    const char* Name;
    const char* Kind;
    const char* Parent;
    QRect Geometry;
    const char* Text;
    const char* Hint;
    bool Enabled;
};

// Geometry is relative to the parent in each row. ComPortCmb is a child of the form, not of
// GroupBox1, though its place (24, 56) lies inside that group's rectangle; moving it into the
// group would shift its coordinates. A hint holds a short and a long part split by a bar. StopBtn
// is the one row expected disabled.
const TControl Controls[] = {
    {"Image1", "QLabel", "MForm", {0, 256, 425, 25}, "", "", true},
    {"StatusBar", "QStatusBar", "MForm", {0, 286, 429, 19}, "", "Port|Zmienia adres portu.", true},
    {"GroupBox1", "QGroupBox", "MForm", {16, 16, 193, 233}, "Sterownik:", "", true},
    {"ComPortCmb", "QComboBox", "MForm", {24, 56, 73, 21}, "COM1", "Port|Zmienia port.", true},
    {"GroupBox2", "QGroupBox", "MForm", {224, 16, 193, 233}, "Rejestator Temperatury:", "", true},
    {"Label1", "QLabel", "GroupBox1", {24, 24, 22, 13}, "Port:", "", true},
    {"Label2", "QLabel", "GroupBox1", {120, 24, 30, 13}, "Adres:", "", true},
    {"Label3", "QLabel", "GroupBox1", {40, 80, 101, 13}, "Temperatura zadana:", "", true},
    {"AdrEdit",
     "QLineEdit",
     "GroupBox1",
     {112, 40, 49, 21},
     "2",
     "Adres|Zmienia adres sterownika.",
     true},
    {"TZadEdit",
     "QLineEdit",
     "GroupBox1",
     {48, 96, 81, 21},
     "",
     "T.Zadana|Temperatura zadana sterownika",
     true},
    {"ActBtn",
     "QPushButton",
     "GroupBox1",
     {104, 136, 75, 25},
     "Port",
     "Port|Zmienia parametry portu",
     true},
    {"UstawBtn",
     "QPushButton",
     "GroupBox1",
     {104, 200, 75, 25},
     "Ustaw",
     "Ustaw|Ustawia parametry sterownika.",
     true},
    {"DispCh",
     "QCheckBox",
     "GroupBox1",
     {8, 128, 81, 17},
     "Wyświetlacz",
     "Wyswietlacz|Włącza/Wyłącza wyświetlacz",
     true},
    {"OnChk",
     "QCheckBox",
     "GroupBox1",
     {8, 152, 81, 17},
     "Ogrzewanie",
     "Ogrzewanie|Włącza/Wyłącza ogrzewanie.",
     true},
    {"OdczytBtn",
     "QPushButton",
     "GroupBox1",
     {8, 200, 75, 25},
     "Odczytaj",
     "Odczyt|Odczytuje parametry sterownika",
     true},
    {"Label4", "QLabel", "GroupBox2", {128, 72, 43, 33}, "st C", "", true},
    {"Label5", "QLabel", "GroupBox2", {32, 136, 26, 13}, "Czas:", "", true},
    {"Label6", "QLabel", "GroupBox2", {152, 136, 5, 13}, "s", "", true},
    {"TempEdit",
     "QLineEdit",
     "GroupBox2",
     {16, 64, 97, 39},
     "",
     "Temperatura|Bieżąca odczytana temperatura.",
     true},
    {"TimeCmb",
     "QComboBox",
     "GroupBox2",
     {72, 136, 73, 21},
     "10",
     "Czas|Co ile odczytuje temperature.",
     true},
    {"StartBtn",
     "QPushButton",
     "GroupBox2",
     {16, 192, 75, 25},
     "Start",
     "Start|Uruchamia proces logowania",
     true},
    {"StopBtn",
     "QPushButton",
     "GroupBox2",
     {104, 192, 75, 25},
     "Stop",
     "Stop|Zatrzymuje proces logowania.",
     false},
    {"Pasek", "QProgressBar", "GroupBox2", {24, 32, 150, 17}, "", "", true},
};

// Keeps the list's order, so a comparison with the result checks the order of the items as well as
// their texts.
QStringList ItemsOf(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

class LayoutTest : public ::testing::Test {
protected:
    TMFormDesign Form{nullptr};
    // Matches on type and object name together, at any depth below the form; a control of another
    // class counts as missing. EXPECT is used because ASSERT can't stand in a function that
    // returns a value, so null still comes back after the failure is recorded.
    template <typename T> T* Find(const char* name) {
        T* widget = Form.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
};

TEST_F(LayoutTest, EveryControlAsDesigned) {
    int controls = 0;
    for (const TControl& c : Controls) {
        SCOPED_TRACE(c.Name);
        QWidget* w = Form.findChild<QWidget*>(c.Name);
        // ASSERT, because the lines below go through the pointer; the rows after a missing control
        // are then not checked.
        ASSERT_NE(w, nullptr);
        ++controls;
        // The meta-object names the run-time class, so a subclass with its own meta-object would
        // not pass as its base.
        EXPECT_STREQ(w->metaObject()->className(), c.Kind);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.Parent);
        EXPECT_EQ(w->geometry(), c.Geometry);
        EXPECT_EQ(GuiTest::TextOf(w), QString::fromUtf8(c.Text));
        // A property that was never set reads as an empty string, so a row with an empty hint
        // accepts a control without one.
        EXPECT_EQ(w->property("hint").toString(), QString::fromUtf8(c.Hint));
        EXPECT_TRUE(w->toolTip().isEmpty());
        EXPECT_EQ(w->isEnabled(), c.Enabled);
    }
    // Counts the rows checked, so a row dropped from the table does not go unnoticed.
    EXPECT_EQ(controls, 23);
}

TEST_F(LayoutTest, TheWindow) {
    EXPECT_EQ(Form.objectName(), "MForm");
    EXPECT_EQ(Form.windowTitle(),
              QString::fromUtf8("Program sterujący regulatora Temperatury HV5"));
    // Size, minimum and maximum agree, which keeps the user from resizing the window. The height
    // is where the status bar ends: 286 + 19 = 305.
    EXPECT_EQ(Form.size(), QSize(429, 305));
    EXPECT_EQ(Form.minimumSize(), QSize(429, 305));
    EXPECT_EQ(Form.maximumSize(), QSize(429, 305));
    EXPECT_EQ(Form.pos(), QPoint(323, 231));
    const Qt::WindowFlags flags = Form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // In pixels, not points, so that the fixed geometry does not depend on the screen's
    // resolution.
    EXPECT_EQ(Form.font().pixelSize(), 11);
    // This is the family asked for, not the one the system puts in its place; value(0) gives an
    // empty string when the list is empty.
    EXPECT_EQ(Form.font().families().value(0), "MS Sans Serif");
}

TEST_F(LayoutTest, ListsBarsAndEdits) {
    auto* port = Find<QComboBox>("ComPortCmb");
    EXPECT_EQ(ItemsOf(port), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(port->currentIndex(), 0);
    EXPECT_FALSE(port->isEditable());
    auto* time = Find<QComboBox>("TimeCmb");
    EXPECT_EQ(ItemsOf(time),
              QStringList({"5", "10", "20", "30", "60", "120", "180", "300", "600"}));
    // Item 1 is "10", the text the table expects for TimeCmb.
    EXPECT_EQ(time->currentIndex(), 1);
    EXPECT_FALSE(time->isEditable());
    auto* bar = Find<QProgressBar>("Pasek");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    auto* temperature = Find<QLineEdit>("TempEdit");
    EXPECT_TRUE(temperature->isReadOnly());
    // These two have a font of their own instead of the form's 11 pixel one.
    for (const char* name : {"TempEdit", "Label4"}) {
        SCOPED_TRACE(name);
        const QFont font = Find<QWidget>(name)->font();
        EXPECT_EQ(font.pixelSize(), 24);
        EXPECT_EQ(font.families().value(0), "Comic Sans MS");
    }
    EXPECT_FALSE(Find<QCheckBox>("DispCh")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("OnChk")->isChecked());
    const QPixmap banner = Find<QLabel>("Image1")->pixmap();
    // A pixmap that failed to load has size 0 x 0, so this also shows that the picture is there.
    EXPECT_EQ(banner.size(), QSize(422, 25));
}

// The list and GroupBox1 are overlapping siblings, and childAt returns the upper one. The list's
// centre is (60, 66), within the group's 16..208 by 16..248, so a wrong stacking order would
// return the group and leave the list out of reach of the mouse.
TEST_F(LayoutTest, PortListLiesOverTheFirstGroup) {
    QWidget* port = Find<QWidget>("ComPortCmb");
    QWidget* hit = Form.childAt(port->geometry().center());
    // The hit may be an inner widget of the combo box, which counts as the list too.
    EXPECT_TRUE(hit == port || port->isAncestorOf(hit));
}

TEST_F(LayoutTest, TabOrder) {
    const QStringList expected = {"AdrEdit",  "TZadEdit", "ActBtn",    "UstawBtn",
                                  "DispCh",   "OnChk",    "OdczytBtn", "ComPortCmb",
                                  "TempEdit", "TimeCmb",  "StartBtn",  "StopBtn"};
    QWidget* first = Find<QWidget>("AdrEdit");
    QStringList chain;
    QWidget* w = first;
    // The focus chain is a ring through the window's widgets, labels and the form included. The
    // walk keeps those that take Tab and stops on returning to the first; the limit of 40 names
    // ends it should the ring never lead back there. StopBtn is listed although it is disabled,
    // since only the focus policy is looked at.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isWindow() == false)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && chain.size() < 40);
    EXPECT_EQ(chain, expected);
}

// The designed font may be missing; what stands in for it must still fit.
TEST_F(LayoutTest, TextsFitTheirControls) {
    for (QLabel* label : Form.findChildren<QLabel*>()) {
        // Image1 shows a picture and has no text to measure.
        if (label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        // Measures the drawn glyphs rather than the font's line height, which may exceed a 13
        // pixel label although the text itself fits.
        EXPECT_LE(label->fontMetrics().tightBoundingRect(label->text()).height(), label->height());
    }
    for (QAbstractButton* button : Form.findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The size hint includes the style's frame and padding, hence the slack: a 75 pixel button
        // may ask for up to 83. Check boxes are covered too, being abstract buttons.
        EXPECT_LE(button->sizeHint().width(), button->width() + 8);
    }
}

} // namespace
