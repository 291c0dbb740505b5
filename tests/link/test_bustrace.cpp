// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor: which check a reply fails, and the lines it writes for a
// link that meets good, bad and missing replies on a real connection.
#include "link/bustrace.h"
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "tests/support/netpeers.h"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes WithCrc(TBytes frame) {
    const std::uint16_t crc =
        TModBus::Crc16(frame.data(), static_cast<std::uint16_t>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

TEST(BusTrace, NamesTheCheckAReplyFails) {
    const TBytes read = WithCrc({2, 3, 0, 0, 0, 1});
    const TBytes write = WithCrc({2, 6, 0, 1, 0x01, 0x90});
    TBytes badCrc = WithCrc({2, 3, 2, 0, 0xD7});
    badCrc.back() ^= 1;
    struct TCase {
        const char* What;
        TBytes Request;
        TBytes Reply;
        std::string Check;
    };
    const TCase cases[] = {
        {"a good reading", read, WithCrc({2, 3, 2, 0, 0xD7}), ""},
        {"a good echo", write, write, ""},
        {"a bad CRC", read, badCrc, "crc"},
        {"another address", read, WithCrc({3, 3, 2, 0, 0xD7}), "address"},
        {"an exception", read, WithCrc({2, 0x83, 2}), "exception"},
        {"another function", read, WithCrc({2, 4, 2, 0, 0xD7}), "function"},
        {"an echo that differs", write, WithCrc({2, 6, 0, 1, 0x01, 0x91}), "echo"},
        {"two registers", read, WithCrc({2, 3, 4, 0, 1, 0, 2}), "length"},
        {"three bytes", read, {2, 3, 2}, "short"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TBusTrace::FailedCheck(c.Request, c.Reply), c.Check) << c.What;
}

// A peer that answers the first request, corrupts the second and ignores the
// third: the trace shows each frame with its direction and check.
TEST(BusTrace, WritesEveryFrameWithItsCheck) {
    Platform::SetSleep(nullptr);
    TLoopbackServer server([](int fd, const std::atomic<bool>& stop) {
        int requests = 0;
        while (!stop.load()) {
            if (ReceiveWithin(fd, 20).empty())
                continue;
            TBytes reply = WithCrc({2, 3, 2, 0, 0xD7});
            if (++requests == 2)
                reply.back() ^= 0xFF;
            if (requests <= 2 && write(fd, reply.data(), reply.size()) != 7)
                ADD_FAILURE() << "short write";
        }
    });
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        const TBusTrace trace(out);
        TModBus link(DeferOpen);
        link.Delay = 100;
        link.ChangePort("tcp://127.0.0.1:" + std::to_string(server.Port()));
        std::uint16_t value = 0;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, 2), MbOk);
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, 2), MbBadReply);
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, 2), MbShortReply);
    }
    std::rewind(out);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        text += line;
    std::fclose(out);
    // The reply's CRC is BC 1A; the corrupted one ends in E5.
    const std::regex expected("[0-9]+\\.[0-9]{3} TX 02 03 00 00 00 01 84 39\n"
                              "[0-9]+\\.[0-9]{3} RX 02 03 02 00 D7 BC 1A\n"
                              "[0-9]+\\.[0-9]{3} TX 02 03 00 00 00 01 84 39\n"
                              "[0-9]+\\.[0-9]{3} RX 02 03 02 00 D7 BC E5 crc\n"
                              "[0-9]+\\.[0-9]{3} TX 02 03 00 00 00 01 84 39\n"
                              "[0-9]+\\.[0-9]{3} RX none short\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

} // namespace
