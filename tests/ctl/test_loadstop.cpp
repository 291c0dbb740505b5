// SPDX-License-Identifier: GPL-3.0-or-later
// params --load stopped part-way: by SIGINT or SIGTERM at each value boundary
// and inside a value, and by a controller that stops answering inside one.
// The EEPROM must hold whole values, old or new, and the message must say
// which.
#include "tests/ctl/ctltest.h"

#include "ctl/paramfile.h"
#include "link/registers.h"
#include "platform/comm.h"
#include "platform/commforward.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <csignal>
#include <functional>

namespace {

// The simulated device, with an action run once the Nth EEPROM data write
// (the Nth cell, counted from 1) has been answered.
class TCellWriteHook final : public Platform::TCommForward {
public:
    TCellWriteHook(Platform::TCommApi& device, int nth, std::function<void()> action)
        : TCommForward(device), Nth(nth), Action(std::move(action)) {}

    bool Write(Platform::THandle h, const void* bytes, std::uint32_t count,
               std::uint32_t* written) override {
        const bool done = Inner.Write(h, bytes, count, written);
        const auto* frame = static_cast<const std::uint8_t*>(bytes);
        // Write single register (06) to the EEPROM data register.
        if (count >= 4 && frame[1] == 0x06 && (frame[2] << 8 | frame[3]) == RegEeData &&
            ++Seen == Nth)
            Action();
        return done;
    }

private:
    int Nth;
    std::function<void()> Action;
    int Seen = 0;
};

class CtlLoadStop : public CtlTest {
protected:
    // Old values 1, 2, 3, 4 in the EEPROM; the file brings 10, 20, 30, 40.
    void SetUp() override {
        CtlTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (std::uint8_t n = 0; n < 4; ++n)
            StoreValue(n, static_cast<float>(n + 1));
        Path = File("p.txt");
        WriteBytes(Path, "Kp = 10\nTi = 20\nTd = 30\nTp = 40\n");
    }
    void TearDown() override {
        Platform::SetComm(Device.get());
        CtlTest::TearDown();
    }

    int LoadWith(int nthCell, std::function<void()> action, bool json = false) {
        TCellWriteHook hook(*Device, nthCell, std::move(action));
        Platform::SetComm(&hook);
        std::vector<std::string> args{"params", "--load", Path};
        if (json)
            args.push_back("--json");
        const int code = Run(args);
        Platform::SetComm(Device.get());
        return code;
    }

    void StoreValue(std::uint8_t n, float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b)
            Controller->SetCell(static_cast<std::uint8_t>(4 * n + b),
                                static_cast<std::uint8_t>(bits >> (24 - 8 * b)));
    }
    float StoredValue(std::uint8_t n) const {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits = bits << 8 | Controller->Cell(static_cast<std::uint8_t>(4 * n + b));
        return std::bit_cast<float>(bits);
    }

    std::string Path;
};

// A signal after the Nth cell: the value it falls in is finished, the rest is
// left as it was, and the exit code is 128 + the signal.
TEST_F(CtlLoadStop, SignalEndsTheLoadAtTheNextValueBoundary) {
    struct TCase {
        int Signal;
        int AfterCell;     // 1 ... 16
        std::size_t Whole; // values written
        const char* Message;
    };
    const TCase cases[] = {
        {SIGTERM, 4, 1, "stopped by SIGTERM: Kp written; Ti, Td and Tp not written"},
        {SIGINT, 8, 2, "stopped by Ctrl+C (SIGINT): Kp and Ti written; Td and Tp not written"},
        {SIGTERM, 12, 3, "Kp, Ti and Td written; Tp not written"},
        {SIGTERM, 1, 1, "Kp written; Ti, Td and Tp not written"},
        {SIGINT, 6, 2, "Kp and Ti written; Td and Tp not written"},
        {SIGTERM, 11, 3, "Kp, Ti and Td written; Tp not written"},
        {SIGTERM, 16, 4, "all four values were written, the read-back was not done"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.Signal) + " after cell " +
                     std::to_string(c.AfterCell));
        for (std::uint8_t n = 0; n < 4; ++n)
            StoreValue(n, static_cast<float>(n + 1));
        EXPECT_EQ(LoadWith(c.AfterCell, [&] { std::raise(c.Signal); }),
                  Ctl::ExitSignalBase + c.Signal);
        for (std::uint8_t n = 0; n < 4; ++n)
            EXPECT_EQ(StoredValue(n), n < c.Whole ? 10.0f * (n + 1) : float(n + 1))
                << Ctl::ParamNames[n];
        EXPECT_NE(Err.str().find(c.Message), std::string::npos) << Err.str();
        EXPECT_EQ(Out.str(), "") << "no result is printed for a load that was stopped";
    }
    EXPECT_EQ(::signal(SIGTERM, SIG_DFL), SIG_DFL) << "the handlers are put back";
    EXPECT_EQ(::signal(SIGINT, SIG_DFL), SIG_DFL);
}

TEST_F(CtlLoadStop, AStoppedLoadSaysWhatWasWrittenInJson) {
    EXPECT_EQ(LoadWith(
                  7, [] { std::raise(SIGTERM); }, true),
              Ctl::ExitSignalBase + SIGTERM);
    const auto result = nlohmann::json::parse(Out.str());
    EXPECT_EQ(result["written"], nlohmann::json::array({"kp", "ti"})) << Out.str();
    EXPECT_EQ(result["exit"], Ctl::ExitSignalBase + SIGTERM);
    EXPECT_NE(result["error"].get<std::string>().find("Kp and Ti written"), std::string::npos)
        << Out.str();
}

// A value that reads back other than written (the controller changed it
// after the last write): exit 1, and under --json the result keeps the
// values and the differences and says how it ended.
TEST_F(CtlLoadStop, AReadBackThatDiffersEndsTheResultWithTheError) {
    EXPECT_EQ(LoadWith(
                  16, [this] { StoreValue(0, 99.0f); }, true),
              Ctl::ExitController);
    const auto result = nlohmann::json::parse(Out.str());
    EXPECT_EQ(result["kp"], 99.0) << Out.str();
    EXPECT_EQ(result["differences"],
              nlohmann::json::parse(R"([{"name":"kp","written":10.0,"read_back":99.0}])"));
    EXPECT_EQ(result["error"], "written from " + Path + "; the read-back differs");
    EXPECT_EQ(result["exit"], Ctl::ExitController);
}

// The controller falls silent after the Nth cell: the message names the
// value that is now torn and says that the controller holds a mix.
TEST_F(CtlLoadStop, AFailureInsideAValueNamesTheTornValue) {
    struct TCase {
        int AfterCell;
        const char* Message;
    };
    const TCase cases[] = {
        {6, "Kp written whole; Ti is torn: the controller holds 2 byte(s) of the new value and 2 "
            "of the old, a mix that is in neither file; Td and Tp not written"},
        {1, "Kp is torn: the controller holds 1 byte(s) of the new value and 3 of the old"},
        {8, "Kp and Ti written whole; Td and Tp not written, with the earlier value kept"},
        {15, "Kp, Ti and Td written whole; Tp is torn: the controller holds 3 byte(s)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("silent after cell " + std::to_string(c.AfterCell));
        Controller->SetFaults({});
        for (std::uint8_t n = 0; n < 4; ++n)
            StoreValue(n, static_cast<float>(n + 1));
        EXPECT_EQ(LoadWith(c.AfterCell,
                           [this] {
                               Sim::TFaults silent;
                               silent.Silent = true;
                               Controller->SetFaults(silent);
                           }),
                  Ctl::ExitController);
        EXPECT_NE(Err.str().find(c.Message), std::string::npos) << Err.str();
    }
}

} // namespace
