// SPDX-License-Identifier: GPL-3.0-or-later
// The command frame: the window's controls locked for the command, its
// transactions under the busy scope, and an exception from them shown in the
// exception box after the window's own record of it and before the controls
// come back.
#include "link/tmodbus.h"
#include "tests/vcl/guitest.h"
#include "vcl/application.h"
#include "vcl/busy.h"
#include "vcl/command.h"
#include "vcl/vcl_exception.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TEvents = std::vector<std::string>;

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Boxes.OnBox = [this](const Vcl::TBoxRecord& box) {
            Log("box " + box.Text.toStdString() + (Busy() ? " busy" : ""));
        };
    }
    void TearDown() override { EXPECT_FALSE(Vcl::TBusyScope::Active()); }

    // Locks the button, as a window locks its command buttons.
    Vcl::TCommand::TLock ButtonLock() {
        return [this](bool lock) {
            Button.setEnabled(!lock);
            Log(lock ? "lock" : "unlock");
        };
    }
    // What the step, the window's failure record and the box saw: the
    // button's state and whether the busy scope was on.
    void Log(const std::string& event) {
        Events.push_back(event + (Button.isEnabled() ? "" : " locked"));
    }
    static bool Busy() {
        return Vcl::TBusyScope::Active() && QApplication::overrideCursor() != nullptr;
    }
    std::function<void()> Failed() {
        return [this] { Log(std::string("failed") + (Busy() ? " busy" : "")); };
    }

    GuiTest::TBoxRecorder Boxes;
    QPushButton Button{"Odczyt"};
    TEvents Events;
};

struct TUnknown {};

TEST_F(CommandTest, ErrorOfTheTransactionsIsRecordedShownThenTheButtonsComeBack) {
    const struct {
        const char* Name;
        std::function<void()> Throw;
        std::string Text;
    } cases[] = {
        {"device error", [] { throw ECommError(cePortClosed); }, "Port nie jest otwarty."},
        {"window layer's error", [] { throw Vcl::Exception("Zły plik"); }, "Zły plik"},
        {"other std::exception", [] { throw std::runtime_error("disk full"); }, "disk full"},
        {"anything else", [] { throw TUnknown(); }, "Wystąpił nieoczekiwany błąd programu."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Events.clear();
        Boxes.Boxes.clear();
        {
            Vcl::TCommand command(ButtonLock());
            const bool done = command.Run(
                [&] {
                    Log(std::string("transactions") + (Busy() ? " busy" : ""));
                    c.Throw();
                    Log("after the throw");
                },
                Failed());
            EXPECT_FALSE(done);
            EXPECT_TRUE(Button.isEnabled());
            command.Unlock(); // once only: nothing more
        }
        EXPECT_EQ(Events, (TEvents{"lock locked", "transactions busy locked", "failed locked",
                                   "box " + c.Text + " locked", "unlock"}));
        ASSERT_EQ(Boxes.Boxes.size(), 1);
        EXPECT_EQ(Boxes.Boxes[0],
                  (Vcl::TBoxRecord{QString::fromStdString(c.Text), Vcl::ApplicationTitle(),
                                   Vcl::MbOk | Vcl::MbIconError}));
    }
}

// Success leaves the buttons to the handler, which gives them back before or
// after its own box; the frame gives them back only once.
TEST_F(CommandTest, TransactionsThatReturnKeepTheButtonsLockedUntilUnlock) {
    {
        Vcl::TCommand command(ButtonLock());
        EXPECT_TRUE(command.Run([&] { Log(std::string("transactions") + (Busy() ? " busy" : "")); },
                                Failed()));
        EXPECT_FALSE(Busy());
        Log("after");
        command.Unlock();
        command.Unlock();
        Log("end");
    }
    EXPECT_EQ(Events, (TEvents{"lock locked", "transactions busy locked", "after locked", "unlock",
                               "end"}));
    EXPECT_TRUE(Boxes.Boxes.empty());
}

// A step that gives the buttons back itself (hv5tool's "Odczyt" does, before
// its last read) and then fails: the box, and no second unlock.
TEST_F(CommandTest, UnlockInsideTheTransactionsThenAnErrorUnlocksOnce) {
    {
        Vcl::TCommand command(ButtonLock());
        EXPECT_FALSE(command.Run([&] {
            command.Unlock();
            throw ECommError(cePortClosed);
        }));
    }
    EXPECT_EQ(Events, (TEvents{"lock locked", "unlock", "box Port nie jest otwarty."}));
}

// An early return, or an exception that leaves the handler, still gives the
// buttons back.
TEST_F(CommandTest, ButtonsComeBackWhenTheHandlerLeavesWithoutUnlock) {
    { Vcl::TCommand command(ButtonLock()); }
    EXPECT_EQ(Events, (TEvents{"lock locked", "unlock"}));
    Events.clear();
    EXPECT_THROW(
        {
            Vcl::TCommand command(ButtonLock());
            command.Run([] {});
            throw std::runtime_error("in the handler, after the transactions");
        },
        std::runtime_error);
    EXPECT_EQ(Events, (TEvents{"lock locked", "unlock"}));
    EXPECT_TRUE(Boxes.Boxes.empty()) << "the frame showed an error it did not catch";
}

TEST_F(CommandTest, WithoutALockTheErrorIsShownAllTheSame) {
    {
        Vcl::TCommand command;
        EXPECT_FALSE(command.Run([] { throw std::runtime_error("disk full"); }));
        EXPECT_TRUE(command.Run([] {}));
    }
    EXPECT_EQ(Events, TEvents{"box disk full"});
}

} // namespace
