// SPDX-License-Identifier: GPL-3.0-or-later
// TModBus end to end on a pseudo-terminal, with a scripted controller on the
// master side: the frames on the wire, the statuses, the port it opens.
// TReplyWait stands in for the 300 ms wait, except in the real-time test.
#include "link/tmodbus.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <termios.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

namespace {

// Appends the high byte of Crc16's result first, so a result of 0x8439 goes out as 84 39, the
// order the expected frames in the wire test show.
TBytes WithCrc(TBytes frame) {
    const std::uint16_t crc =
        TModBus::Crc16(frame.data(), static_cast<std::uint16_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

// How the scripted controller answers.
enum class TAnswer { Normally, Silent, Exception, FromAddress3 };

// A controller at address 2 with a few holding registers, on the master side
// of a pty. Thread-safe: the peer's thread answers, the test reads.
class TScriptedController {
public:
    // Peer's callback uses the mutex, the registers and the answer mode. Members are built in
    // declaration order, so with Peer declared last all of these exist before a request can reach
    // Answer.
    explicit TScriptedController(TPty& pty)
        : Peer(pty, [this](const TPtyPeer::TRequest& request) { return Answer(request); }) {}

    void Set(std::uint16_t reg, std::uint16_t value) {
        std::lock_guard lock(Mutex);
        Registers[reg] = value;
    }
    // A register that was neither set nor written reads as 0: operator[] creates the entry, which
    // is also why this method is not const.
    std::uint16_t Get(std::uint16_t reg) {
        std::lock_guard lock(Mutex);
        return Registers[reg];
    }
    void AnswerWith(TAnswer answer) {
        std::lock_guard lock(Mutex);
        How = answer;
    }
    // Returns a copy made under the lock, so the test can compare it while the peer's thread goes
    // on recording.
    std::vector<TBytes> Requests() {
        std::lock_guard lock(Mutex);
        return Seen;
    }

private:
    // Runs on the peer's thread and holds the lock throughout. The request is recorded before the
    // mode is looked at, so unanswered ones show up in Requests() too.
    TBytes Answer(const TBytes& request) {
        std::lock_guard lock(Mutex);
        Seen.push_back(request);
        if (How == TAnswer::Silent || request[0] != 2)
            return {};
        // For a read this gives 02 83 02 and two CRC bytes. It returns before the registers are
        // touched, so a write refused this way changes nothing.
        if (How == TAnswer::Exception)
            return WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02});
        // Both fields travel high byte first: 00 64 is register 100. In a read request the second
        // field is the register count, which the reply below does not use.
        const std::uint16_t reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
        const std::uint16_t value = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
        const std::uint8_t address = How == TAnswer::FromAddress3 ? 3 : request[0];
        if (request[1] == 0x06) {
            Registers[reg] = value;
            TBytes echo = request;
            echo[0] = address;
            return echo;
        }
        // Every function code other than 0x06 is answered as a read of one register. A held 235
        // gives 02 03 02 00 EB plus CRC, 7 bytes in all.
        const std::uint16_t held = Registers[reg];
        return WithCrc({address, 0x03, 0x02, static_cast<std::uint8_t>(held >> 8),
                        static_cast<std::uint8_t>(held)});
    }

    // Guards Registers, Seen and How, which the test and the peer's thread share.
    std::mutex Mutex;
    std::map<std::uint16_t, std::uint16_t> Registers;
    std::vector<TBytes> Seen;
    TAnswer How = TAnswer::Normally;
    TPtyPeer Peer; // last: stops before the rest goes
};

// A link built as the programs build it: COM1, here the pty.
class PtyLink : public ::testing::Test {
protected:
    // The order of these members matters. The pty must exist before its path goes into HV5_COM1,
    // and the variable must be set before Link is built, because TModBus opens COM1 in its
    // constructor.
    TPty Pty;
    TScopedEnv Com1{"HV5_COM1", Pty.SlavePath().c_str()};
    TModBus Link;
    TScriptedController Controller{Pty};
    TReplyWait FastDelay{Pty};
};

} // namespace

TEST_F(PtyLink, ConstructionOpensCom1AtTheControllersSpeedInRawMode) {
    EXPECT_TRUE(Link.IsOpen());
    termios t{};
    // Line settings belong to the terminal, not to a descriptor, so the pty's own slave descriptor
    // shows what Link has set.
    ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B1200);
    // With ICANON on, input would be held back until a line end, which binary frames need not
    // contain; with ECHO on, replies would be sent back to the controller.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    // 2 is even parity. It is read from the link's own state because a Linux pty does not keep the
    // parity flag in its termios.
    EXPECT_EQ(Link.State().Parity, 2);
}

struct TReadCase {
    const char* Name;
    std::uint16_t Reg;
    std::uint16_t Held;
};

void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << "register " << c.Reg << " holding " << c.Held;
}

// PtyLink already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PtyLinkRead : public PtyLink, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(PtyLinkRead, DeliversTheRegisterAsSixteenBits) {
    Controller.Set(GetParam().Reg, GetParam().Held);
    // Differs from every held value below, so a read that returns 0 without storing anything still
    // fails.
    std::uint16_t value = 0x5555;
    EXPECT_EQ(Link.ReadRegister(GetParam().Reg, value, Link.Address), 0);
    EXPECT_EQ(value, GetParam().Held);
}

// 0xFFCE is -50 as a signed 16-bit number, in tenths of a degree. ReadRegister hands over the raw
// bits, and the sign is left to the caller.
INSTANTIATE_TEST_SUITE_P(Values, PtyLinkRead,
                         ::testing::Values(TReadCase{"Temperature", RegTemperature, 235},
                                           TReadCase{"TemperatureBelowZero", RegTemperature,
                                                     0xFFCE}, // -5.0 °C
                                           TReadCase{"SetpointZero", RegSetpoint, 0},
                                           TReadCase{"Display", RegDisplay, 1},
                                           TReadCase{"HeatingAllBits", RegHeating, 0xFFFF},
                                           TReadCase{"EepromData", RegEeData, 0x00A7}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PtyLink, FramesOnTheWireAreTheControllersOwn) {
    std::uint16_t value = 0;
    ASSERT_EQ(Link.ReadRegister(RegTemperature, value, Link.Address), 0);
    ASSERT_EQ(Link.WriteRegister(RegSetpoint, 250, Link.Address), 0);
    EXPECT_EQ(Link.Restart(), 0);
    // In call order: read one register from 0, write 250 (0x00FA) to register 1, and Restart,
    // which is a single write of 0xFFFF to register 0x64. The last two bytes of each are the CRC.
    const std::vector<TBytes> expected = {
        {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39},
        {0x02, 0x06, 0x00, 0x01, 0x00, 0xFA, 0x58, 0x7A},
        {0x02, 0x06, 0x00, 0x64, 0xFF, 0xFF, 0xC9, 0x96},
    };
    EXPECT_EQ(Controller.Requests(), expected);
    EXPECT_EQ(Controller.Get(RegSetpoint), 250);
}

struct TFailureCase {
    const char* Name;
    TAnswer Answer;
    int Status;
};

// Named by its case in test listings.
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class PtyLinkFailure : public PtyLink, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(PtyLinkFailure, GivesItsStatusAndLeavesTheValue) {
    Controller.AnswerWith(GetParam().Answer);
    // 400 is 0x0190, unlike the 0x1234 preset below. The reply from address 3 does carry it, so a
    // link that stored the value before checking the address would be caught.
    Controller.Set(RegSetpoint, 400);
    std::uint16_t value = 0x1234;
    EXPECT_EQ(Link.ReadRegister(RegSetpoint, value, Link.Address), GetParam().Status);
    EXPECT_EQ(value, 0x1234);
}

// -2 covers no reply as well as one that is too short. The reply from address 3 has its full 7
// bytes and a CRC computed over that address, so only the address is wrong, and that gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, PtyLinkFailure,
                         ::testing::Values(TFailureCase{"silent_controller", TAnswer::Silent, -2},
                                           // 5 bytes: fewer than a read reply's 7.
                                           TFailureCase{"exception_reply", TAnswer::Exception, -2},
                                           TFailureCase{"reply_from_another_address",
                                                        TAnswer::FromAddress3, -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PtyLink, WriteToASilentControllerIsMinusTwo) {
    Controller.AnswerWith(TAnswer::Silent);
    EXPECT_EQ(Link.WriteRegister(RegDisplay, 1, Link.Address), -2);
}

// ChangePort moves to the named device and lets the old one go.
TEST_F(PtyLink, ChangePortMovesTheLink) {
    TPty second;
    // Must be set before ChangePort, which finds the device for COM2 through this variable.
    TScopedEnv com2("HV5_COM2", second.SlavePath().c_str());
    TScriptedController secondController(second);
    secondController.Set(RegSetpoint, 777);
    Link.ChangePort("COM2");
    EXPECT_EQ(Link.Name(), "COM2");
    {
        TReplyWait fastOnSecond(second);
        std::uint16_t value = 0;
        EXPECT_EQ(Link.ReadRegister(RegSetpoint, value, Link.Address), 0);
        EXPECT_EQ(value, 777);
    }
    // Neither opening the link nor the read after the move put a frame on the first pty.
    EXPECT_TRUE(Controller.Requests().empty());

    // Ports are opened exclusively, so this open succeeds only if the link has really let go of
    // the first device.
    TCommPort other;
    other.SetPortName(Pty.SlavePath());
    EXPECT_NO_THROW(other.Open()) << "the old device is still held";
}

TEST_F(PtyLink, ChangePortToNoDeviceLeavesTheLinkClosed) {
    try {
        Link.ChangePort("");
        FAIL() << "opened the empty name";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
    }
    // The failed change does not fall back to COM1: the old port is closed and no new one is open.
    EXPECT_FALSE(Link.IsOpen());
    std::uint16_t value = 0;
    try {
        // A closed port is reported by an exception, not by a negative status as a missing reply
        // is.
        Link.ReadRegister(RegSetpoint, value, Link.Address);
        FAIL() << "a transaction on a closed link";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, cePortClosed);
    }
}

// On real time: the wait is the full Delay however fast the controller is.
TEST(PtyLinkRealTime, TransactionsLastDelayAndSucceed) {
    TPty pty;
    TScopedEnv com1("HV5_COM1", pty.SlavePath().c_str());
    TModBus link;
    TScriptedController controller(pty);
    controller.Set(RegTemperature, 215);

    std::uint16_t value = 0;
    const auto start = Clock::now();
    EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), 0);
    EXPECT_EQ(link.WriteRegister(RegHeating, 1, link.Address), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(value, 215);
    EXPECT_EQ(controller.Get(RegHeating), 1);
    // Two transactions, each waiting the full Delay: at 300 ms that means at least 600 ms and less
    // than 1100 ms.
    EXPECT_GE(ms.count(), 2 * link.Delay);
    EXPECT_LT(ms.count(), 2 * link.Delay + 500);
}
