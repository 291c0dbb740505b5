// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFaultComm: the whole comm layer simulated in memory, for tests that must
// not touch a device. It plays the device (input queue, the bytes written,
// the line settings and time-outs it was given, which handles are open), makes
// any chosen call fail with a chosen error number, answers requests from a
// script or a responder, and records the sleeps asked of Platform::Sleep.
//
// Typical use:
//     TFaultComm device;          // or derive the fixture from TFaultCommTest
//     device.Install();           // Platform::Comm() and Platform::Sleep now lead here
//     device.QueueReply(ReadReply(2, 235));
//     TModBus link;               // opens "COM1" on the double
//     ...
//     device.Uninstall();         // also done by the destructor
//
// Every member is safe to call from any thread: one lock guards the state, so
// a test may look at the records while another thread drives a link. The
// responder runs outside that lock and may call the double.
#include "link/tmodbus.h"
#include "platform/comm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// The calls of the comm layer, as they are counted and made to fail.
enum class TCall : std::uint8_t {
    OpenDevice,
    GetState,
    SetState,
    SetupQueues,
    SetTimeouts,
    Write,
    Read,
    FlushOutput,
    ClearError,
    CloseDevice,
};
inline constexpr std::size_t CallKinds = 10;
const char* CallName(TCall call);
std::ostream& operator<<(std::ostream& out, TCall call);

// When a reply to a request reaches the input queue.
enum class TArrival : std::uint8_t {
    WithRequest, // at once, while the request is being written
    DuringWait,  // at the first Sleep after the request: in time for a master that waits
    AfterCheck,  // late: just after the first ClearError (InQueue) that follows the request
};

struct TReply {
    TBytes Bytes; // empty: no reply at all
    TArrival Arrival = TArrival::DuringWait;
};

class TFaultComm : public Platform::TCommApi {
public:
    // The error numbers that the double raises by itself (POSIX numbers).
    static constexpr std::uint32_t NoDevice = 2;    // no device of that name
    static constexpr std::uint32_t BadHandle = 9;   // a handle that is not open
    static constexpr std::uint32_t DeviceBusy = 16; // the device is held by another handle

    // Produces the reply to a written request; an empty reply is none.
    using TResponder = std::function<TBytes(const TBytes& request)>;

    // Devices "COM1" to "COM4" exist; the device reports DefaultDeviceState().
    TFaultComm();
    ~TFaultComm() override; // uninstalls if installed
    TFaultComm(const TFaultComm&) = delete;
    TFaultComm& operator=(const TFaultComm&) = delete;

    // Puts this double in place of the comm layer (Platform::SetComm) and a
    // sleep that only records its milliseconds and returns at once
    // (Platform::SetSleep). Uninstall puts the system's comm layer and the
    // real sleep back. Swap only while no port is in use.
    void Install();
    void Uninstall();
    // The sleep that Install puts in place: records the wait in the installed
    // double (see NoteSleep) and returns at once. A test that installs a sleep
    // of its own should call NoteSleep from it.
    static void FastSleep(std::uint32_t ms);
    // Records a wait and lets replies of TArrival::DuringWait arrive.
    void NoteSleep(std::uint32_t ms);

    // ---- the devices
    void AddDevice(const std::string& name);
    // Later opens of the name fail with NoDevice; an open handle stays usable.
    void RemoveDevice(const std::string& name);
    // The record GetState reports until a SetState replaces it: every field
    // set, none of them the port's defaults, so that a test sees which
    // fields the port kept.
    static Platform::TDcb DefaultDeviceState();
    Platform::TDcb DeviceState() const;
    void SetDeviceState(const Platform::TDcb& dcb);

    // ---- failures
    // The next call of this kind fails with the error number.
    void FailNext(TCall call, std::uint32_t error);
    // The n-th call of this kind from now on (1 is the next one) fails.
    void FailNth(TCall call, unsigned n, std::uint32_t error);
    // Every call of this kind fails until Heal.
    void FailAlways(TCall call, std::uint32_t error);
    // Forgets every failure planned for this kind of call.
    void Heal(TCall call);
    // SetState fails with the error for every record the predicate refuses,
    // like a device that cannot take a setting. An empty predicate accepts all.
    void RefuseStateWhen(std::function<bool(const Platform::TDcb&)> refuse, std::uint32_t error);
    // The calling thread's last error number, as a call that failed leaves it.
    static void SetThreadError(std::uint32_t error);
    // With true, a CloseDevice that fails has released the handle all the
    // same, as POSIX close() does; by default the handle stays held, as a
    // Windows handle whose CloseHandle failed.
    void SetFailedCloseReleases(bool releases);
    // The next successful Read delivers at most this many bytes, fewer than
    // ClearError counted: the rest stays queued.
    void CapNextRead(std::uint32_t bytes);

    // ---- input
    // Bytes that arrive from the device now.
    void Feed(const TBytes& bytes);
    std::size_t Pending() const;
    TBytes PendingBytes() const;
    void ClearInput();

    // ---- replies: each Write takes the next reply from the script; once the
    // script is empty, the responder (if any) answers, else nothing comes.
    void QueueReply(TBytes bytes, TArrival arrival = TArrival::DuringWait);
    void QueueReply(TReply reply);
    void QueueNoReply();
    void SetResponder(TResponder responder);
    std::size_t ScriptedReplies() const; // replies still waiting for their request
    // Forgets the script and the replies on their way (not those arrived).
    void ClearReplies();

    // ---- records
    unsigned Calls(TCall call) const; // attempts, the failed ones included
    std::vector<TCall> CallLog() const;
    std::vector<TBytes> Writes() const;              // each successful Write's bytes
    TBytes Written() const;                          // all of them in one row
    std::vector<std::uint32_t> ReadRequests() const; // the count of each successful Read
    std::vector<std::uint32_t> Sleeps() const;
    std::vector<Platform::TDcb> AppliedStates() const; // every record SetState took
    std::optional<Platform::TCommTimeouts> AppliedTimeouts() const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> AppliedQueues() const; // in, out
    std::size_t OpenHandles() const;
    bool IsHeld(const std::string& name) const;
    // Forgets the counts, the call log, writes, reads, sleeps and applied
    // records; planned failures, devices, input and handles stay.
    void ForgetHistory();

    // ---- Platform::TCommApi
    Platform::THandle OpenDevice(const char* name) override;
    bool GetState(Platform::THandle h, Platform::TDcb& dcb) override;
    bool SetState(Platform::THandle h, const Platform::TDcb& dcb) override;
    bool SetupQueues(Platform::THandle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetTimeouts(Platform::THandle h, const Platform::TCommTimeouts& timeouts) override;
    bool Write(Platform::THandle h, const void* bytes, std::uint32_t count,
               std::uint32_t* written) override;
    bool Read(Platform::THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool FlushOutput(Platform::THandle h) override;
    bool ClearError(Platform::THandle h, std::uint32_t* errors, Platform::TComStat* stat) override;
    bool CloseDevice(Platform::THandle h) override;
    bool FailedCloseReleases() override;
    std::uint32_t LastError() override;
    std::string ErrorText(std::uint32_t error) override;
    std::string LastDevice() override;

private:
    struct TPlannedFailure {
        unsigned CallsLeft; // 1: the next call
        std::uint32_t Error;
    };
    struct TFailures {
        std::vector<TPlannedFailure> Planned;
        std::optional<std::uint32_t> Always;
    };

    // Counts the call and tells whether a planned failure hits it; if so the
    // thread's error is set. Called with the lock held.
    bool Fails(TCall call);
    bool Valid(Platform::THandle h) const; // sets BadHandle when not
    void Arrive(TReply reply);

    mutable std::mutex Lock;
    std::set<std::string> Devices;
    std::map<Platform::THandle, std::string> Held;
    std::intptr_t NextHandle = 100; // a number on every system; see HandleOf
    std::string LastOpened;
    Platform::TDcb DeviceDcb;
    std::function<bool(const Platform::TDcb&)> Refuse;
    std::uint32_t RefuseError = 0;
    bool CloseReleases = false;
    std::optional<std::uint32_t> ReadCap;
    std::array<TFailures, CallKinds> Failures;
    std::array<unsigned, CallKinds> Counts{};
    std::vector<TCall> Log;

    std::deque<std::uint8_t> Input;
    TBytes DuringWait; // arrives at the next Sleep
    TBytes AfterCheck; // arrives after the next ClearError
    std::deque<TReply> Script;
    TResponder Responder;

    std::vector<TBytes> WriteRecord;
    std::vector<std::uint32_t> ReadRecord;
    std::vector<std::uint32_t> SleepRecord;
    std::vector<Platform::TDcb> StateRecord;
    std::optional<Platform::TCommTimeouts> TimeoutRecord;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> QueueRecord;
};

// The ECommError that the operation throws, or nothing when it returns.
template <typename TOperation> std::optional<ECommError> Thrown(TOperation&& operation) {
    try {
        operation();
    } catch (const ECommError& error) {
        return error;
    }
    return std::nullopt;
}

// A test fixture with a TFaultComm installed for each test and removed after.
class TFaultCommTest : public ::testing::Test {
protected:
    void SetUp() override { Device.Install(); }
    void TearDown() override { Device.Uninstall(); }

    TFaultComm Device;
};

// ---- frames, built with a CRC of our own (bitwise, not table-driven), so that
// they check the link's CRC rather than repeat it.

// CRC-16/MODBUS as the standard defines it; its low-order byte goes first on the wire.
std::uint16_t ReferenceCrc(const TBytes& bytes);
// The body followed by its CRC, low-order byte first.
TBytes WithCrc(TBytes body);
TBytes ReadRequest(std::uint8_t slave, std::uint16_t reg);
TBytes WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
TBytes ReadReply(std::uint8_t address, std::uint16_t value);
TBytes ExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

// A controller that answers as the HV5 should, for SetResponder:
//     TRegisterController controller;
//     device.SetResponder(std::ref(controller));
// It echoes a write of one register and stores the value, answers a read of
// one register (0 for a register never written), keeps the EEPROM behind
// registers 100 (cell pointer, 0xFFFF restarts) and 101 (the byte at the
// pointer), and takes a new bus address written to cell 32 after echoing
// that write. Requests to another address, with a bad CRC or of another
// shape go unanswered.
class TRegisterController {
public:
    explicit TRegisterController(std::uint8_t address = 2);

    TBytes operator()(const TBytes& request);

    std::uint8_t Address;
    std::map<std::uint16_t, std::uint16_t> Registers;
    std::array<std::uint8_t, 256> Eeprom{};
    unsigned Restarts = 0;
};

// The whole record, field by field, so that tests can compare and print it.
// They live in the record's own namespace, where lookup finds them: on
// Windows the record is the system's DCB, in the global namespace.
#ifdef _WIN32
bool operator==(const DCB& a, const DCB& b);
void PrintTo(const DCB& dcb, std::ostream* out);
#else
namespace Platform {
bool operator==(const TDcb& a, const TDcb& b);
void PrintTo(const TDcb& dcb, std::ostream* out);
} // namespace Platform
#endif
