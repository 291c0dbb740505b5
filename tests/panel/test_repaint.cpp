// SPDX-License-Identifier: GPL-3.0-or-later
// What the window repaints while it logs: the bar alone, from pictures that
// look exactly as the bar painted over its group box does; and no blinking
// cursor, the focus going from Start to Stop.
#include "tests/panel/paneltest.h"

#include <QApplication>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <map>
#include <set>

namespace {

using namespace PanelTest;

class RepaintTest : public TPanelFixture {
protected:
    // The bar's place on the screen, as the window's backing store holds it.
    static QImage Shown(QWidget& form, QProgressBar* bar) {
        const QPoint at = bar->mapTo(&form, QPoint(0, 0));
        return form.screen()
            ->grabWindow(form.winId(), at.x(), at.y(), bar->width(), bar->height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
};

// Counts paint events of whole widgets by the widget's object name, and
// notes every widget that paints any part of itself.
class TPaintCounter : public QObject {
public:
    std::map<QString, int> Counts;
    std::set<QString> Painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        Painted.insert(watched->objectName());
        if (static_cast<QPaintEvent*>(event)->rect() == static_cast<QWidget*>(watched)->rect())
            ++Counts[watched->objectName()];
        return false;
    }
};

TEST_F(RepaintTest, TheBarLooksAsWhenItsGroupBoxIsPaintedBehindIt) {
    OpenForm();
    // The window as designed, with the bar painted the usual way.
    TMFormDesign plain(nullptr);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const struct {
        const char* Change;
        std::function<void(TMFormDesign&)> Apply;
    } changes[] = {
        {"as built", [](TMFormDesign&) {}},
        {"another group box colour",
         [](TMFormDesign& f) {
             QPalette palette = f.GroupBox2->palette();
             palette.setColor(QPalette::Window, Qt::yellow);
             palette.setColor(QPalette::Highlight, Qt::darkGreen);
             f.GroupBox2->setPalette(palette);
         }},
        {"the group box off", [](TMFormDesign& f) { f.GroupBox2->setEnabled(false); }},
        {"a larger bar", [](TMFormDesign& f) { f.Pasek->resize(180, 21); }},
    };
    for (const auto& change : changes) {
        change.Apply(plain);
        change.Apply(*Form);
        // Twice: the second time from the pictures the first one made.
        for (int value : {0, 10, 37, 50, 90, 100, 10, 0, 10, 37, 50, 90, 100}) {
            SCOPED_TRACE(testing::Message() << change.Change << ", " << value);
            plain.Pasek->setValue(value);
            Form->Pasek->setValue(value);
            QApplication::processEvents();
            EXPECT_EQ(Shown(*Form, Form->Pasek), Shown(plain, plain.Pasek));
            const QRect area(Form->Pasek->mapTo(Form.get(), QPoint(0, 0)), Form->Pasek->size());
            EXPECT_EQ(Form->grab(area).toImage(), plain.grab(area).toImage());
        }
    }
}

TEST_F(RepaintTest, ABarThatMovesRepaintsNothingElse) {
    OpenForm();
    // A run's first cycle of the bar, from a full one; the cycles after it
    // repaint this way.
    // Each value as a tick sets it, the event loop run after it.
    auto show = [this](int value) {
        Form->Pasek->setValue(value);
        QApplication::processEvents();
    };
    show(100);
    for (int value = 0; value <= 100; value += 10)
        show(value);
    TPaintCounter paints;
    for (QWidget* w : Form->findChildren<QWidget*>())
        w->installEventFilter(&paints);
    Form->installEventFilter(&paints);
    for (int value = 0; value <= 100; value += 10)
        show(value);
    EXPECT_EQ(paints.Painted, std::set<QString>{"Pasek"});
    EXPECT_EQ(paints.Counts, (std::map<QString, int>{{"Pasek", 11}})) << "one repaint a value";
}

TEST_F(RepaintTest, StartHandsTheFocusToStop) {
    OpenForm();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Form->StartBtn->setFocus();
    Click(Form->StartBtn);
    EXPECT_EQ(QApplication::focusWidget(), Form->StopBtn);
    Click(Form->StopBtn);
}

} // namespace
