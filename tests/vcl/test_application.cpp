// SPDX-License-Identifier: GPL-3.0-or-later
// The application: its title, the exception box for whatever escapes an
// event handler or the start-up, the start-up itself, and the hint.
#include "link/tmodbus.h"
#include "tests/vcl/guitest.h"
#include "vcl/application.h"
#include "vcl/vcl_exception.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Exercises the application layer through its public functions and real Qt events. A recorder
// answers the message boxes, so code that would stop for the user runs on and is judged by the
// text, caption and flags of its box. The start-up tests give RunApplication a function that makes
// the window and let it run its event loop, and the hint tests move the mouse over a small widget
// tree. The box and hint hooks are global, so they are removed again when a test ends.
TEST(ApplicationTitle, IsTheProgramNameUpToItsFirstStopWithTheRestInLowerCase) {
    // The directory goes first, then everything from the first stop on. The first letter keeps its
    // case: HV5Tool.exe becomes Hv5tool, while hv5tool stays as it is.
    const struct {
        const char* Path;
        const char* Title;
    } cases[] = {
        {"hv5tool", "hv5tool"},
        {"/usr/local/bin/hv5tool", "hv5tool"},
        {"HV5PANEL.EXE", "Hv5panel"},
        {"C:/Program Files/HV5/HV5Tool.exe", "Hv5tool"},
        {"Hv5.Panel.Exe", "Hv5"},
        {"x", "x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vcl::TitleFromProgramPath(c.Path), c.Title) << c.Path;
    EXPECT_EQ(Vcl::ApplicationTitle(), "vcl_test_application");
}

// Throws and catches the error to obtain an exception_ptr to it. The object thrown has the static
// type E, so a derived class must be passed as itself to keep its type.
template <class E> std::exception_ptr Thrown(E error) {
    try {
        throw error;
    } catch (...) {
        return std::current_exception();
    }
}

// Has no base class and no text, so a handler can learn nothing from it but that something was
// thrown.
struct TUnknown {};

TEST(ExceptionBox, TextSaysWhatFailedAndIsNeverEmpty) {
    const QString unexpected = QString::fromUtf8("Wystąpił nieoczekiwany błąd programu.");
    // Covers each source of the text: the error's own message, a fixed sentence when that message
    // is empty or the type unknown, the number for a thrown int, and a null pointer, which must
    // give the fixed sentence too.
    const struct {
        std::exception_ptr Error;
        QString Text;
    } cases[] = {
        {Thrown(Vcl::Exception("Zły plik")), QString::fromUtf8("Zły plik")},
        {Thrown(Vcl::EConvertError("'x' nie jest liczbą")), "'x' nie jest liczbą"},
        {Thrown(ECommError(cePortClosed)), QString::fromUtf8("Port nie jest otwarty.")},
        {Thrown(std::runtime_error("disk full")), "disk full"},
        {Thrown(Vcl::Exception("")), unexpected},
        {Thrown(TUnknown{}), unexpected},
        {Thrown(1), QString::fromUtf8("Wystąpił nieoczekiwany błąd programu (kod 1).")},
        {std::exception_ptr(), unexpected},
    };
    for (const auto& c : cases) {
        // A new recorder for each case keeps the count at one and the index at zero.
        GuiTest::TBoxRecorder boxes;
        Vcl::ShowException(c.Error);
        ASSERT_EQ(boxes.Boxes.size(), 1);
        EXPECT_EQ(boxes.Boxes[0],
                  (Vcl::TBoxRecord{c.Text, Vcl::ApplicationTitle(), Vcl::MbOk | Vcl::MbIconError}));
    }
}

TEST(ExceptionBox, CommErrorNamesTheStepTheDeviceAndTheSystemsText) {
    // Redirects the default port to a path that does not exist, so the constructor of TModBus
    // fails with a genuine system error.
    qputenv("HV5_COM1", "/nonexistent/ttyHV5");
    GuiTest::TBoxRecorder boxes;
    try {
        TModBus link;
        // Records the failure without leaving the test, so the variable is still unset below.
        ADD_FAILURE() << "opened";
    } catch (...) {
        Vcl::ShowException(std::current_exception());
    }
    // The environment belongs to the whole process; left set, it would redirect the port for later
    // tests as well.
    qunsetenv("HV5_COM1");
    ASSERT_EQ(boxes.Boxes.size(), 1);
    const QString text = boxes.Boxes[0].Text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Nie można otworzyć portu /nonexistent/ttyHV5")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Nie ma takiego pliku ani katalogu")))
        << text.toStdString();
}

// An exception escaping a click handler reaches the box through notify; the
// event loop and the window go on.
TEST(ExceptionBox, ErrorEscapingAnEventHandlerIsShownAndTheLoopGoesOn) {
    GuiTest::TBoxRecorder boxes;
    QPushButton button("Odczyt");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] {
        // Throws on the first click only. The second click then shows that the handler is still
        // reached: clicks becomes 2 while the boxes stay at 1.
        if (++clicks == 1)
            throw ECommError(cePortClosed);
    });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0], (Vcl::TBoxRecord{QString::fromUtf8("Port nie jest otwarty."),
                                               Vcl::ApplicationTitle(), 0x10}));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes.Boxes.size(), 1);
}

TEST(StartUp, FormThatCannotBeBuiltShowsTheBoxAndNoWindow) {
    GuiTest::TBoxRecorder boxes;
    int argc = 1;
    char name[] = "hv5tool";
    char* argv[] = {name, nullptr};
    // Counts the calls, to show that a failed start is not tried again.
    int created = 0;
    const int result = Vcl::RunApplication(argc, argv, [&created]() -> QWidget* {
        ++created;
        throw ECommError(ceOpen);
    });
    // The status is 0 although no window came up: an exception while the form is built is shown,
    // but does not turn into an error status.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Flags, Vcl::MbOk | Vcl::MbIconError);
    EXPECT_TRUE(boxes.Boxes[0].Text.startsWith(QString::fromUtf8("Nie można otworzyć portu")));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST(StartUp, ShowsTheFormRunsTheLoopUntilItClosesAndDeletesIt) {
    GuiTest::TBoxRecorder boxes;
    int argc = 1;
    char name[] = "hv5tool";
    char* argv[] = {name, nullptr};
    // QPointer becomes null when its object is deleted, which lets the test see that
    // RunApplication disposed of the form.
    QPointer<QWidget> form;
    bool wasVisible = false;
    const int result = Vcl::RunApplication(argc, argv, [&]() -> QWidget* {
        form = new QWidget;
        // Fires only once the event loop runs, and so sees the form as the user would. Closing
        // this last window is what ends the loop.
        QTimer::singleShot(20, form, [&] {
            wasVisible = form->isVisible();
            form->close();
        });
        return form;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wasVisible);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(boxes.Boxes.isEmpty());
}

// A window with hints on a parent, a child without one, a child with its
// own, and a hint without a short part.
class HintTest : public ::testing::Test {
protected:
    void SetUp() override {
        Window.resize(300, 200);
        Group.setGeometry(0, 0, 150, 100);
        Group.setProperty("hint", "Grupa|Cała grupa.");
        Plain.setGeometry(10, 10, 50, 20);
        Own.setGeometry(70, 10, 50, 20);
        Own.setProperty("hint", "Adres|Wprowadź adres.");
        Whole.setGeometry(160, 10, 50, 20);
        Whole.setProperty("hint", "Bez krótkiej części");
        None.setGeometry(160, 100, 50, 20);
        Tipped.setGeometry(220, 100, 50, 20);
        Tipped.setToolTip("tip");
        Window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
        // Parks the pointer in a corner that no child covers, before the handler is set, so that
        // Hints starts empty and the first move counts as a change.
        QTest::mouseMove(&Window, QPoint(290, 190));
        QCoreApplication::processEvents();
        Vcl::SetHintHandler([this](const QString& hint) { Hints.append(hint); });
    }
    // The handler points to this fixture and must be gone before the fixture is.
    void TearDown() override { Vcl::SetHintHandler({}); }

    QString HintOver(QWidget* widget) {
        // Without a position the move goes to the widget's centre. The events are then processed
        // so that the hint is up to date when it is read.
        QTest::mouseMove(widget);
        QCoreApplication::processEvents();
        return Vcl::CurrentHint();
    }

    // Window is declared first and so destroyed last. The children remove themselves from it
    // beforehand; in the other order it would delete members that are not on the heap.
    QWidget Window;
    QWidget Group{&Window};
    QLabel Plain{"Etykieta", &Group};
    QLineEdit Own{&Group};
    QPushButton Whole{"Przycisk", &Window};
    QLabel None{"Nic", &Window};
    QPushButton Tipped{"Tip", &Window};
    QStringList Hints;
};

TEST_F(HintTest, IsTheLongPartOfTheNearestHint) {
    EXPECT_EQ(HintOver(&Own), QString::fromUtf8("Wprowadź adres."));
    EXPECT_EQ(HintOver(&Plain), QString::fromUtf8("Cała grupa."));
    EXPECT_EQ(HintOver(&Whole), "Bez krótkiej części");
    // Neither the label nor its parent, the window, has a hint, so the search ends with an empty
    // text.
    EXPECT_EQ(HintOver(&None), "");
    // The centre of the group is at (75, 50), below both of its children, so the pointer is over
    // the group itself.
    EXPECT_EQ(HintOver(&Group), QString::fromUtf8("Cała grupa."));
    EXPECT_EQ(HintOver(&Own), QString::fromUtf8("Wprowadź adres."));
    // The handler hears each change once.
    EXPECT_EQ(Hints,
              (QStringList{QString::fromUtf8("Wprowadź adres."), QString::fromUtf8("Cała grupa."),
                           "Bez krótkiej części", "", QString::fromUtf8("Cała grupa."),
                           QString::fromUtf8("Wprowadź adres.")}));
}

TEST_F(HintTest, NoWidgetGetsATooltipRequest) {
    // An object's event filter runs as part of delivery to it, so a count of 0 means the request
    // was stopped earlier, in the application, even though this button has a tooltip.
    GuiTest::TEventCounter requests(QEvent::ToolTip);
    Tipped.installEventFilter(&requests);
    QHelpEvent request(QEvent::ToolTip, Tipped.rect().center(),
                       Tipped.mapToGlobal(Tipped.rect().center()));
    QApplication::sendEvent(&Tipped, &request);
    EXPECT_EQ(requests.Count, 0);
}

TEST(LongHint, IsTheTextBehindTheFirstBar) {
    EXPECT_EQ(Vcl::LongHint("Port|Zmienia port."), "Zmienia port.");
    // Only the first bar divides; later ones belong to the long part.
    EXPECT_EQ(Vcl::LongHint("a|b|c"), "b|c");
    EXPECT_EQ(Vcl::LongHint("bez"), "bez");
    // A bar with nothing behind it gives an empty hint and does not fall back to the short part.
    EXPECT_EQ(Vcl::LongHint("krótki|"), "");
}

} // namespace
