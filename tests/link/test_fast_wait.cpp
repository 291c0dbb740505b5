// SPDX-License-Identifier: GPL-3.0-or-later
// The fast wait mode of TModBus over the in-memory comm layer, on a clock that
// moves only by the sleeps asked for: it ends with the whole reply, waits
// Delay at the longest, and keeps the line's silence before the next request.
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "tests/support/faultcomm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

// 3.5 characters of 11 bits at 1200 baud, 32.08 ms, in whole milliseconds
constexpr std::uint32_t Silence = 33;
// The first look at the input queue: when a reply can first be complete, the
// 8-byte request and the reply on the line at 1200 baud (11 bits each),
// rounded up: 7 bytes of a read's reply, 8 of a write's echo.
constexpr std::uint32_t FirstLookRead = 138;  // 15 characters, 137.5 ms
constexpr std::uint32_t FirstLookWrite = 147; // 16 characters, 146.7 ms

// Virtual time: the milliseconds slept so far. Kept apart from the double's
// record of sleeps, which ForgetHistory empties.
std::atomic<std::uint64_t> Elapsed{0};

std::uint64_t SleptMs() {
    return Elapsed.load();
}

void CountingSleep(std::uint32_t ms) {
    Elapsed += ms;
    TFaultComm::FastSleep(ms);
}

class FastWait : public TFaultCommTest {
protected:
    void SetUp() override {
        TFaultCommTest::SetUp();
        Elapsed.store(0);
        Platform::SetSleep(&CountingSleep);
        Platform::SetMonotonicClock(&SleptMs);
        Device.SetResponder(std::ref(Controller));
        // Built here, once the double is in place: never on the machine's COM1.
        Link.emplace();
        Link->WaitMode = TWaitMode::Fast;
        Device.ForgetHistory();
    }
    void TearDown() override {
        Link.reset();
        Platform::SetMonotonicClock(nullptr);
        TFaultCommTest::TearDown();
    }

    // What the transactions slept since the last ForgetHistory.
    std::uint32_t Slept() const {
        const std::vector<std::uint32_t> sleeps = Device.Sleeps();
        return std::accumulate(sleeps.begin(), sleeps.end(), 0u);
    }

    TRegisterController Controller;
    std::optional<TModBus> Link;
};

struct TTransaction {
    const char* Name;
    std::function<int(TModBus&)> Run;
    int Requests;
    std::uint32_t FirstLooks; // the first look of each of its requests
};

const TTransaction Transactions[] = {
    {"ReadRegister",
     [](TModBus& link) {
         std::uint16_t value = 0;
         return link.ReadRegister(RegSetpoint, value, link.Address);
     },
     1, FirstLookRead},
    {"WriteRegister",
     [](TModBus& link) { return link.WriteRegister(RegSetpoint, 250, link.Address); }, 1,
     FirstLookWrite},
    {"ReadEeprom",
     [](TModBus& link) {
         std::uint8_t byte = 0;
         return static_cast<int>(link.ReadEeprom(EeTp, byte));
     },
     2, FirstLookWrite + FirstLookRead},
};

TEST(WaitModeDefault, IsTheFixedWait) {
    TFaultComm device;
    device.Install();
    TModBus link;
    EXPECT_EQ(link.WaitMode, TWaitMode::Fixed);
    TModBus deferred(DeferOpen);
    EXPECT_EQ(deferred.WaitMode, TWaitMode::Fixed);
}

TEST_F(FastWait, EndsAsSoonAsTheWholeReplyIsWaiting) {
    for (const TTransaction& t : Transactions) {
        SCOPED_TRACE(t.Name);
        Link->ChangePort("COM1"); // a fresh line: no silence owed
        Device.ForgetHistory();
        // The reply comes in at the first look after the request has gone.
        EXPECT_EQ(t.Run(*Link), 0);
        // Each request after the first keeps the silence behind the reply
        // before it; each reply is seen at the first look, once it can be
        // complete: one sleep, not one per millisecond.
        const std::uint32_t expected =
            t.FirstLooks + static_cast<std::uint32_t>(t.Requests - 1) * Silence;
        EXPECT_EQ(Slept(), expected);
        EXPECT_EQ(Device.Writes().size(), static_cast<std::size_t>(t.Requests));
    }
}

TEST_F(FastWait, AReplyAlreadyThereNeedsNoWait) {
    Device.QueueReply(ReadReply(2, 235), TArrival::WithRequest);
    std::uint16_t value = 0;
    EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
    EXPECT_EQ(value, 235);
    EXPECT_TRUE(Device.Sleeps().empty());
}

// No reply, or one shorter than expected (an exception reply):
// the whole Delay, then -2 as with the fixed wait, and the short reply stays
// queued for the next transaction to discard.
TEST_F(FastWait, WaitsDelayAtTheLongest) {
    const struct {
        const char* Name;
        TReply Reply;
        std::int32_t Delay;
    } cases[] = {
        {"silent", TReply{}, 300},
        {"silent, other delay", TReply{}, 170},
        {"exception", {ExceptionReply(2, 0x03, 0x02), TArrival::DuringWait}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Link->ChangePort("COM1");
        Link->Delay = c.Delay;
        Device.ClearInput();
        Device.ForgetHistory();
        Device.QueueReply(c.Reply);
        std::uint16_t value = 0x5555;
        EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
        EXPECT_EQ(value, 0x5555);
        EXPECT_EQ(Slept(), static_cast<std::uint32_t>(c.Delay));
    }
}

TEST_F(FastWait, TheNextRequestKeepsTheSilenceThatIsStillOwed) {
    const struct {
        std::uint32_t CallerWaits; // between the two transactions
        std::uint32_t Owed;
    } cases[] = {// The clock's whole milliseconds: n of them are taken as n - 1.
                 {0, Silence}, {1, Silence},     {10, Silence - 9},
                 {Silence, 1}, {Silence + 1, 0}, {500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CallerWaits);
        std::uint16_t value = 0;
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
        if (c.CallerWaits > 0)
            Platform::Sleep(c.CallerWaits);
        Device.ForgetHistory();
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
        std::vector<std::uint32_t> expected;
        if (c.Owed > 0)
            expected.push_back(c.Owed);
        expected.push_back(FirstLookRead); // the one look that sees the reply
        EXPECT_EQ(Device.Sleeps(), expected);
        Platform::Sleep(Silence); // the next case starts on a quiet line
    }
}

// The silence is before the request: bytes that come in meanwhile (the rest
// of a reply with surplus bytes) are discarded, not taken for the next reply.
TEST_F(FastWait, StaleBytesBeforeTheNextRequestAreDiscarded) {
    std::uint16_t value = 0;
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
    Device.Feed({0x00, 0x11});
    Device.QueueReply(ReadReply(2, 321));
    ASSERT_EQ(Link->ReadRegister(RegSetpoint, value, 2), 0);
    EXPECT_EQ(value, 321);
}

// A transaction that heard nothing leaves a line quiet since its request:
// the next request goes at once; so does one after an exception reply that
// came early in a wait that went on to Delay (the line has been quiet since
// its last byte, far longer than the silence).
TEST_F(FastWait, ASilentAddressOwesNoSilenceToTheNext) {
    // The reply is made in the loop: a table of vectors inside structs makes
    // MinGW's GCC 12 at -O3 warn of an uninitialized vector that is not.
    const struct {
        const char* Name;
        bool Heard; // an exception reply, shorter than the one waited for
        std::vector<std::uint32_t> NextSleeps;
    } cases[] = {
        {"silent", false, {FirstLookRead}},
        {"exception", true, {FirstLookRead}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Link->ChangePort("COM1");
        Device.ClearInput();
        Device.QueueReply(c.Heard ? TReply{ExceptionReply(2, 0x03, 0x02), TArrival::DuringWait}
                                  : TReply{});
        std::uint16_t value = 0;
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
        Device.ClearInput();
        Device.ForgetHistory();
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
        EXPECT_EQ(Device.Sleeps(), c.NextSleeps);
    }
}

// The silence counts from the latest byte on the line, and only what remains
// of it is waited before the next request: the first look that saw the byte
// is when it came at the latest.
TEST_F(FastWait, TheSilenceCountsFromTheLatestByte) {
    // The reply is made in the loop, as above: MinGW's GCC 12 at -O3 warns
    // of an uninitialized vector in a table of such structs, which it is not.
    enum TFirst { Whole, Exception, Nothing };
    const struct {
        const char* Name;
        TFirst First;              // the reply to the first request
        std::int32_t Delay;        // of the first request
        std::uint32_t CallerWaits; // between the two transactions
        TBytes LateBytes;          // come in meanwhile, after the first one's wait
        std::uint32_t Owed;        // the silence slept before the second request
    } cases[] = {
        {"a whole reply, the next request at once", Whole, 300, 0, {}, Silence},
        {"a whole reply, 20 ms later", Whole, 300, 20, {}, Silence - 19},
        {"a whole reply, the silence over", Whole, 300, Silence + 1, {}, 0},
        // Heard at the first look (138 ms), the wait over at 300 ms.
        {"an exception reply heard long ago", Exception, 300, 0, {}, 0},
        // Heard at 138 ms, the wait over at 150 ms: 11 ms of it counted.
        {"an exception reply heard just now", Exception, 150, 0, {}, Silence - 11},
        {"nothing heard", Nothing, 300, 0, {}, 0},
        // A late reply's bytes came after the last look: when they ended is
        // not known, so the whole silence is owed, however long the wait.
        {"bytes come in after a silent wait", Nothing, 300, 500, {0x02, 0x03}, Silence},
        {"bytes come in after a whole reply", Whole, 300, 500, {0x00}, Silence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Link->ChangePort("COM1"); // a fresh line: no silence owed by the first request
        Link->Delay = c.Delay;
        Device.ClearInput();
        Device.ClearReplies();
        Device.QueueReply(c.First == Whole ? TReply{ReadReply(2, 235), TArrival::DuringWait}
                          : c.First == Exception
                              ? TReply{ExceptionReply(2, 0x03, 0x02), TArrival::DuringWait}
                              : TReply{});
        std::uint16_t value = 0;
        Link->ReadRegister(RegTemperature, value, 2);
        Link->Delay = 300;
        if (c.CallerWaits > 0)
            Platform::Sleep(c.CallerWaits);
        if (!c.LateBytes.empty())
            Device.Feed(c.LateBytes);
        Device.ForgetHistory();
        Device.QueueReply(ReadReply(2, 321));
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
        EXPECT_EQ(value, 321);
        std::vector<std::uint32_t> expected;
        if (c.Owed > 0)
            expected.push_back(c.Owed);
        expected.push_back(FirstLookRead);
        EXPECT_EQ(Device.Sleeps(), expected);
    }
}

// FirstByteWait ends a transaction that has heard nothing by then; a reply
// that has begun still gets the whole Delay.
TEST_F(FastWait, FirstByteWaitEndsOnlyASilentTransactionEarly) {
    const struct {
        const char* Name;
        std::int32_t FirstByteWait;
        TReply Reply;
        int Status;
        std::uint32_t Slept;
    } cases[] = {
        {"silent", 174, TReply{}, -2, 174},
        {"silent, limit above Delay", 400, TReply{}, -2, 300},
        {"silent, no limit", 0, TReply{}, -2, 300},
        {"begun, too short", 174, {ExceptionReply(2, 0x03, 0x02), TArrival::DuringWait}, -2, 300},
        {"whole", 174, {ReadReply(2, 235), TArrival::DuringWait}, 0, FirstLookRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Link->ChangePort("COM1");
        Link->FirstByteWait = c.FirstByteWait;
        Device.ClearInput();
        Device.ForgetHistory();
        Device.QueueReply(c.Reply);
        std::uint16_t value = 0;
        EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), c.Status);
        EXPECT_EQ(Slept(), c.Slept);
    }
}

TEST_F(FastWait, TheFixedWaitIsUnchanged) {
    Link->WaitMode = TWaitMode::Fixed;
    for (const TTransaction& t : Transactions) {
        SCOPED_TRACE(t.Name);
        Device.ForgetHistory();
        EXPECT_EQ(t.Run(*Link), 0);
        EXPECT_EQ(Device.Sleeps(), std::vector<std::uint32_t>(t.Requests, 300));
    }
}

} // namespace
