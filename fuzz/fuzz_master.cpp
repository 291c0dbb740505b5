// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the Modbus master's handling of what comes back: a comm device in
// place of the system's, fed by the fuzzer's bytes, answers every request
// with a reply the bytes choose (none, the right one, the right one with a
// byte changed or cut short or padded, or bytes of their own; in time or
// late), may count more bytes in its queue than it then delivers, and may
// fail any call. The link's transactions run one after the other, as the
// bytes choose, and each outcome is checked against the frames on the wire:
// - a register transaction's status is 0, -1 or -2, an EEPROM access's the
//   OR of two of their low bytes;
// - success only for a reply read whole, with the right address, function,
//   byte count or echo, and a CRC that holds by a bitwise CRC of our own;
// - the requests are the frames the protocol asks for, by that CRC too;
// - a port error only where the device failed a call, and after a failed
//   move to another port the link is closed and no device held.
#include "fuzz/fuzzinput.h"
#include "link/tmodbus.h"
#include "platform/sleep.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

using Fuzz::TBytes;

enum class TCall : std::uint8_t {
    Open,
    GetState,
    SetState,
    SetupQueues,
    SetTimeouts,
    Write,
    Read,
    Flush,
    ClearError,
    Close
};
constexpr int CallKinds = 10;

// One request and the reply as the link read it: the bytes of its reads after
// the request, up to the next look at the queue that follows a read (the next
// transaction's clearing of stale input).
struct TTransaction {
    TBytes Request;
    TBytes Delivered;
};

class TFuzzComm final : public Platform::TCommApi {
public:
    explicit TFuzzComm(Fuzz::TInput& input) : Input(input) {}

    // The n-th call of this kind from now (1: the next) fails.
    void PlanFailure(TCall call, int n) {
        Planned = call;
        PlannedIn = n;
    }
    bool FailureHappened() const { return Happened; }
    void ForgetFailure() {
        PlannedIn = 0;
        Happened = false;
    }
    bool ReleasesOnFailedClose = false;
    std::vector<TTransaction> Transactions;
    std::size_t Held() const { return Handles.size(); }
    // Handles whose close failed and that the system kept.
    std::size_t Stuck() const { return StuckHandles.size(); }

    Platform::THandle OpenDevice(const char* name) override {
        Device = name ? name : "";
        if (Fails(TCall::Open))
            return Platform::InvalidHandle;
        if ((Device != "COM1" && Device != "COM2") || !Handles.empty()) {
            Error = 2;
            return Platform::InvalidHandle;
        }
        Queue.clear();
        Late.clear();
        Handles.insert(++LastHandle);
        return LastHandle;
    }
    bool GetState(Platform::THandle h, Platform::TDcb& dcb) override {
        if (!Usable(h, TCall::GetState))
            return false;
        dcb = Platform::TDcb{};
        dcb.DCBlength = sizeof dcb;
        return true;
    }
    bool SetState(Platform::THandle h, const Platform::TDcb&) override {
        return Usable(h, TCall::SetState);
    }
    bool SetupQueues(Platform::THandle h, std::uint32_t, std::uint32_t) override {
        return Usable(h, TCall::SetupQueues);
    }
    bool SetTimeouts(Platform::THandle h, const Platform::TCommTimeouts&) override {
        return Usable(h, TCall::SetTimeouts);
    }
    bool FlushOutput(Platform::THandle h) override { return Usable(h, TCall::Flush); }

    bool Write(Platform::THandle h, const void* bytes, std::uint32_t count,
               std::uint32_t* written) override {
        if (!Usable(h, TCall::Write))
            return false;
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        Transactions.push_back({TBytes(first, first + count), {}});
        Collecting = true;
        ReadSinceWrite = false;
        if (written)
            *written = count;
        Answer(Transactions.back().Request);
        return true;
    }

    bool Read(Platform::THandle h, void* buffer, std::uint32_t count,
              std::uint32_t* read) override {
        if (!Usable(h, TCall::Read))
            return false;
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, Queue.size()));
        auto* into = static_cast<std::uint8_t*>(buffer);
        std::copy_n(Queue.begin(), n, into);
        Queue.erase(Queue.begin(), Queue.begin() + n);
        if (Collecting && !Transactions.empty()) {
            Transactions.back().Delivered.insert(Transactions.back().Delivered.end(), into,
                                                 into + n);
            ReadSinceWrite = true;
        }
        if (read)
            *read = n;
        return true;
    }

    bool ClearError(Platform::THandle h, std::uint32_t* errors, Platform::TComStat* stat) override {
        if (!Usable(h, TCall::ClearError))
            return false;
        if (ReadSinceWrite)
            Collecting = false;
        if (errors)
            *errors = 0;
        if (stat) {
            *stat = Platform::TComStat{};
            // A count that the reads then fall short of.
            stat->cbInQue = static_cast<std::uint32_t>(Queue.size()) + OverCount;
        }
        OverCount = 0;
        Queue.insert(Queue.end(), Late.begin(), Late.end());
        Late.clear();
        return true;
    }

    bool CloseDevice(Platform::THandle h) override {
        if (Fails(TCall::Close)) {
            if (ReleasesOnFailedClose)
                Handles.erase(h);
            else if (Handles.contains(h))
                StuckHandles.insert(h);
            return false;
        }
        if (Handles.erase(h) == 0) {
            Error = 9;
            return false;
        }
        StuckHandles.erase(h);
        return true;
    }
    bool FailedCloseReleases() override { return ReleasesOnFailedClose; }
    std::uint32_t LastError() override { return Error; }
    std::string ErrorText(std::uint32_t) override { return "fuzzed error"; }
    std::string LastDevice() override { return Device; }

private:
    bool Fails(TCall call) {
        if (PlannedIn > 0 && Planned == call && --PlannedIn == 0) {
            Happened = true;
            Error = 5;
            return true;
        }
        return false;
    }
    bool Usable(Platform::THandle h, TCall call) {
        if (Fails(call))
            return false;
        if (!Handles.contains(h)) {
            Error = 9;
            return false;
        }
        return true;
    }

    // The reply the fuzzer's bytes make of the request.
    void Answer(const TBytes& request) {
        const std::uint8_t how = Input.Byte();
        TBytes reply;
        switch (how & 0x03) {
        case 0: // none
            break;
        case 1: // the right one, or bytes of the fuzzer's own
        case 2:
            if (request.size() == 8 && request[1] == 0x03)
                reply = Fuzz::WithCrc({request[0], 0x03, 0x02, Input.Byte(), Input.Byte()});
            else
                reply = request;
            if ((how & 0x03) == 2 && !reply.empty()) {
                // One byte changed; with 0x10 the CRC is made to fit again.
                const std::size_t at = Input.Byte() % reply.size();
                reply[at] ^= static_cast<std::uint8_t>(Input.Byte() | 1);
                if (how & 0x10) {
                    reply.resize(reply.size() - 2);
                    reply = Fuzz::WithCrc(reply);
                }
            }
            break;
        case 3:
            reply = Input.Bytes(Input.Byte() % 16);
            break;
        }
        if ((how & 0x20) && !reply.empty())
            reply.resize(reply.size() - 1 - Input.Byte() % reply.size());
        if (how & 0x40) {
            const TBytes surplus = Input.Bytes(Input.Byte() % 8);
            reply.insert(reply.end(), surplus.begin(), surplus.end());
        }
        if (how & 0x80)
            OverCount = 1 + Input.Byte() % 8;
        // 0x08: late, just after the link has looked at its queue.
        if (how & 0x08)
            Late.insert(Late.end(), reply.begin(), reply.end());
        else
            Queue.insert(Queue.end(), reply.begin(), reply.end());
    }

    Fuzz::TInput& Input;
    std::string Device;
    std::set<Platform::THandle> Handles;
    std::set<Platform::THandle> StuckHandles;
    bool Collecting = false;
    bool ReadSinceWrite = false;
    Platform::THandle LastHandle = 100;
    std::deque<std::uint8_t> Queue;
    TBytes Late;
    std::uint32_t OverCount = 0;
    std::uint32_t Error = 0;
    TCall Planned = TCall::Open;
    int PlannedIn = 0;
    bool Happened = false;
};

void NoSleep(std::uint32_t) {}

TBytes Request(std::uint8_t slave, std::uint8_t function, std::uint16_t reg, std::uint16_t value) {
    return Fuzz::WithCrc({slave, function, static_cast<std::uint8_t>(reg >> 8),
                          static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value)});
}

// Whether a transaction's reply, as read, deserves success.
bool GoodEcho(const TTransaction& t) {
    return t.Delivered.size() == 8 && t.Delivered == t.Request;
}
bool GoodReadReply(const TTransaction& t, std::uint8_t address) {
    const TBytes& d = t.Delivered;
    return d.size() == 7 && d[0] == address && d[1] == 0x03 && d[2] == 0x02 && Fuzz::CrcHolds(d);
}
std::uint16_t ValueOf(const TTransaction& t) {
    return static_cast<std::uint16_t>(t.Delivered[3] << 8 | t.Delivered[4]);
}

bool IsStatus(int status) {
    return status == MbOk || status == MbBadReply || status == MbShortReply;
}
// The OR of two statuses' low bytes: MbBadReply's 0xFF covers MbShortReply's 0xFE.
bool IsCombined(std::uint8_t status) {
    return status == MbOk || status == (MbShortReply & 0xFF) || status == (MbBadReply & 0xFF);
}

void RunOperations(Fuzz::TInput& input, TFuzzComm& comm) {
    TModBus link;
    while (!input.Empty()) {
        const std::uint8_t op = input.Byte();
        const std::uint8_t plan = input.Byte();
        comm.ForgetFailure();
        if (plan & 0x80)
            comm.PlanFailure(static_cast<TCall>((plan & 0x0F) % CallKinds), 1 + (plan >> 4 & 0x07));
        comm.Transactions.clear();
        const std::uint8_t address = link.Address;
        try {
            switch (op % 8) {
            case 0: {
                const std::uint16_t reg = input.Word();
                const std::uint16_t value = input.Word();
                const std::uint8_t slave = input.Byte();
                const int status = link.WriteRegister(reg, value, slave);
                FUZZ_CHECK(IsStatus(status));
                FUZZ_CHECK(comm.Transactions.size() == 1);
                const TTransaction& t = comm.Transactions[0];
                FUZZ_CHECK(t.Request == Request(slave, 0x06, reg, value));
                if (status == MbOk)
                    FUZZ_CHECK(GoodEcho(t));
                break;
            }
            case 1: {
                const std::uint16_t reg = input.Word();
                const std::uint8_t slave = input.Byte();
                constexpr std::uint16_t untouched = 0xA55A;
                std::uint16_t value = untouched;
                const int status = link.ReadRegister(reg, value, slave);
                FUZZ_CHECK(IsStatus(status));
                FUZZ_CHECK(comm.Transactions.size() == 1);
                const TTransaction& t = comm.Transactions[0];
                FUZZ_CHECK(t.Request == Request(slave, 0x03, reg, 1));
                if (status == MbOk) {
                    FUZZ_CHECK(GoodReadReply(t, address));
                    FUZZ_CHECK(value == ValueOf(t));
                } else {
                    FUZZ_CHECK(value == untouched);
                }
                break;
            }
            case 2: {
                const std::uint8_t cell = input.Byte();
                std::uint8_t byte = 0;
                const std::uint8_t status = link.ReadEeprom(cell, byte);
                FUZZ_CHECK(IsCombined(status));
                FUZZ_CHECK(comm.Transactions.size() == 2);
                FUZZ_CHECK(comm.Transactions[0].Request == Request(address, 0x06, 100, cell));
                FUZZ_CHECK(comm.Transactions[1].Request == Request(address, 0x03, 101, 1));
                if (status == MbOk) {
                    FUZZ_CHECK(GoodEcho(comm.Transactions[0]));
                    FUZZ_CHECK(GoodReadReply(comm.Transactions[1], address));
                    FUZZ_CHECK(byte == (ValueOf(comm.Transactions[1]) & 0xFF));
                }
                break;
            }
            case 3: {
                const std::uint8_t cell = input.Byte();
                const std::uint8_t value = input.Byte();
                const std::uint8_t status = link.WriteEeprom(cell, value);
                FUZZ_CHECK(IsCombined(status));
                FUZZ_CHECK(!comm.Transactions.empty() && comm.Transactions.size() <= 2);
                FUZZ_CHECK(comm.Transactions[0].Request == Request(address, 0x06, 100, cell));
                if (comm.Transactions.size() == 2)
                    FUZZ_CHECK(comm.Transactions[1].Request == Request(address, 0x06, 101, value));
                if (status == MbOk) {
                    FUZZ_CHECK(comm.Transactions.size() == 2);
                    FUZZ_CHECK(GoodEcho(comm.Transactions[0]));
                    FUZZ_CHECK(GoodEcho(comm.Transactions[1]));
                }
                break;
            }
            case 4: {
                const int status = link.Restart();
                FUZZ_CHECK(IsStatus(status));
                FUZZ_CHECK(comm.Transactions.size() == 1);
                FUZZ_CHECK(comm.Transactions[0].Request == Request(address, 0x06, 100, 0xFFFF));
                if (status == MbOk)
                    FUZZ_CHECK(GoodEcho(comm.Transactions[0]));
                break;
            }
            case 5:
            case 6: {
                const bool move = op % 8 == 5;
                const char* const names[] = {"COM1", "COM2", "COM9", ""};
                const std::string name = names[input.Byte() % 4];
                bool threw = false;
                try {
                    if (move)
                        link.ChangePort(name);
                    else
                        link.Reopen();
                } catch (const ECommError& error) {
                    threw = true;
                    // Only a close that the system did not release keeps it open.
                    if (!(error.Code == ceClose && !comm.ReleasesOnFailedClose)) {
                        FUZZ_CHECK(!link.IsOpen());
                        FUZZ_CHECK(comm.Held() <= comm.Stuck());
                    }
                }
                if (!threw)
                    FUZZ_CHECK(link.IsOpen());
                break;
            }
            case 7:
                link.Address = input.Byte();
                comm.ReleasesOnFailedClose = (op & 0x80) != 0;
                break;
            }
        } catch (const ECommError& error) {
            // The device failed a call, or a call met a port left closed.
            FUZZ_CHECK(comm.FailureHappened() || error.Code == cePortClosed ||
                       error.Code == ceOpen);
            if (error.Code == cePortClosed)
                FUZZ_CHECK(!link.IsOpen());
        }
        // The link holds one handle while open and none while closed; a
        // handle the system kept after a failed close may be left besides.
        const std::size_t own = link.IsOpen() ? 1 : 0;
        FUZZ_CHECK(comm.Held() >= own);
        FUZZ_CHECK(comm.Held() - own <= comm.Stuck());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::TInput input(data, size);
    TFuzzComm comm(input);
    Platform::SetComm(&comm);
    Platform::SetSleep(&NoSleep);
    try {
        RunOperations(input, comm);
    } catch (const ECommError&) {
        // The link's construction met a failure the bytes planned; nothing to check.
    }
    Platform::SetSleep(nullptr);
    Platform::SetComm(nullptr);
    return 0;
}
