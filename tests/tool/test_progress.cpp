// SPDX-License-Identifier: GPL-3.0-or-later
// The service window's long commands: their progress in the status bar, a
// close asked for while they run, and the start port of the command line.
#include "tests/tool/toolfixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStatusBar>
#include <QTest>

namespace ToolTest {
namespace {

using Vcl::TBoxRecord;

// Presses the service window's read and write buttons against the simulated port and checks what
// the user sees meanwhile. A click returns only when the whole command has run, so the tests look
// inside it through OnTransaction, which the fixture calls at each transaction's wait. Those
// callbacks capture locals by reference and are cleared as soon as the command is over. The last
// test instead builds the form anew on a named port and reads through it.
const TBoxRecord ReadDone{"Odczytano konfiguracje regulatora", "OK", 0x40};
const TBoxRecord WriteDone{"Zapisano konfiguracje regulatora", "OK", 0x40};
const TBoxRecord CloseQuestion{QString::fromUtf8("Czy na pewno chcesz wyjść?"), "Pytanie", 0x24};

struct TLongCommand {
    // Does three jobs: it selects the button and the expected box, it is the prefix of the status
    // text, and it becomes the test's name, so it must stay alphanumeric.
    const char* Name;
    int Transactions;
};

class LongCommand : public TToolFixture, public ::testing::WithParamInterface<TLongCommand> {
protected:
    void Run() {
        if (std::string(GetParam().Name) == "Ustaw") {
            for (QLineEdit* edit : {Form->KpEdit, Form->TiEdit, Form->TdEdit, Form->TpEdit})
                edit->setText("1");
            Click(Form->SetBtn);
        } else {
            Click(Form->OdczytBtn);
        }
    }
    const TBoxRecord& Done() const {
        return std::string(GetParam().Name) == "Ustaw" ? WriteDone : ReadDone;
    }
};

TEST_P(LongCommand, ShowsItsProgressInTheStatusBarAndGivesItBackAfter) {
    const TLongCommand& c = GetParam();
    QStringList shown; // at each transaction's wait
    OnTransaction = [&] {
        // The pointer moving meanwhile does not hide the progress.
        Form->ApplicationHint(QStringLiteral("Zapisuje wprowadzone parametry do regulatora."));
        shown.append(Form->StatusBar->currentMessage());
    };
    Run();
    OnTransaction = nullptr;
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{Done()});
    // Must stop the test on a mismatch, because the loop below indexes shown. For Odczyt the texts
    // run from "Odczyt: 0/34" to "Odczyt: 33/34".
    ASSERT_EQ(shown.size(), c.Transactions);
    // A transaction's wait sees the count of the transactions before it,
    // one step each.
    for (int i = 0; i < c.Transactions; ++i)
        EXPECT_EQ(shown[i], QStringLiteral("%1: %2/%3").arg(c.Name).arg(i).arg(c.Transactions))
            << i;
    // Empty also means that the hint given during the command was dropped, not kept back for
    // later.
    EXPECT_EQ(Form->StatusBar->currentMessage(), "") << "the progress stayed after the command";
    Form->ApplicationHint(QStringLiteral("Restartuje sterownik."));
    EXPECT_EQ(Form->StatusBar->currentMessage(), "Restartuje sterownik.");
}

TEST_P(LongCommand, CloseAskedForMeanwhileIsAnsweredWhenItEnds) {
    // No comes first: it leaves the form open, and the second round needs that same form for its
    // command.
    for (const int answer : {Vcl::IdNo, Vcl::IdYes}) {
        SCOPED_TRACE(answer == Vcl::IdYes ? "Yes" : "No");
        Boxes.Boxes.clear();
        int transactions = 0;
        OnTransaction = [&] {
            // Acts once, in the middle of the command, but counts every wait, so the total can be
            // compared with the full 34 or 32 afterwards.
            if (++transactions != 3)
                return;
            // The title bar's close button, as the window system sends it.
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::sendEvent(Form->windowHandle(), &close);
        };
        // Answers are used in order: the first goes to the box that reports the command done, the
        // second to the question about closing.
        Boxes.Answers.push_back(Vcl::IdOk);
        Boxes.Answers.push_back(answer);
        Run();
        OnTransaction = nullptr;
        EXPECT_EQ(transactions, GetParam().Transactions) << "the close cut the command short";
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{Done()}) << "asked before the command ended";
        // The question comes from the event loop after the command has returned, so events must be
        // processed here before it can be recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.Boxes.size() == 2; }, 2000))
            << "the close was lost";
        EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{Done(), CloseQuestion}));
        EXPECT_EQ(Form->isVisible(), answer == Vcl::IdNo);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, LongCommand,
                         ::testing::Values(TLongCommand{"Odczyt", 34}, TLongCommand{"Ustaw", 32}),
                         [](const auto& info) { return std::string(info.param.Name); });

class StartPort : public TToolFixture {};

TEST_F(StartPort, WindowOpensThePortOfTheCommandLine) {
    // The fixture's form is destroyed before its replacement is built, and the new name is
    // accepted first because the constructor already opens the port.
    Form.reset();
    Comm.Accept("/dev/ttyUSB0");
    Form = std::make_unique<TMainForm>(nullptr, "/dev/ttyUSB0");
    EXPECT_EQ(Form->ModBus.Name(), "/dev/ttyUSB0");
    EXPECT_TRUE(Form->ModBus.IsOpen());
    Form->show();
    Click(Form->OdczytBtn);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{ReadDone});
}

} // namespace
} // namespace ToolTest
