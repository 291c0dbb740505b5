// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/faultcomm.h"

#include "platform/sleep.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

using Platform::TCommTimeouts;
using Platform::TComStat;
using Platform::TDcb;
using Platform::THandle;

namespace {

// GetLastError and errno belong to the thread, and so does this.
thread_local std::uint32_t ThreadError = 0;

// The sleep hook is a plain function without an object, so FastSleep finds the instance to tell
// through this pointer.
std::atomic<TFaultComm*> Installed{nullptr};

// The enumerator's value is the subscript into the names, Counts and Failures, so a change to the
// enumerators' order must be matched in the names table.
std::size_t Index(TCall call) {
    return static_cast<std::size_t>(call);
}

} // namespace

// The names stand in the order of the enumerator values. A value past the table gives "?" and no
// read beyond its end.
const char* CallName(TCall call) {
    static constexpr const char* names[CallKinds] = {
        "OpenDevice", "GetState", "SetState",    "SetupQueues", "SetTimeouts",
        "Write",      "Read",     "FlushOutput", "ClearError",  "CloseDevice",
    };
    return Index(call) < CallKinds ? names[Index(call)] : "?";
}

std::ostream& operator<<(std::ostream& out, TCall call) {
    return out << CallName(call);
}

// ---------------------------------------------------------------------------
// Installation and time

TFaultComm::TFaultComm()
    : Devices{"COM1", "COM2", "COM3", "COM4"}, DeviceDcb(DefaultDeviceState()) {}

TFaultComm::~TFaultComm() {
    Uninstall();
}

// The latest Install wins: it replaces the pointer and both hooks whatever instance was there
// before.
void TFaultComm::Install() {
    Installed.store(this);
    Platform::SetComm(this);
    Platform::SetSleep(&TFaultComm::FastSleep);
}

void TFaultComm::Uninstall() {
    // The exchange succeeds only if this object is still the installed one, so destroying an older
    // instance leaves a newer one's hooks in place. It needs a local copy because a failed
    // exchange writes the pointer it found into self.
    TFaultComm* self = this;
    if (!Installed.compare_exchange_strong(self, nullptr))
        return;
    Platform::SetComm(nullptr);
    Platform::SetSleep(nullptr);
}

void TFaultComm::FastSleep(std::uint32_t ms) {
    if (TFaultComm* comm = Installed.load())
        comm->NoteSleep(ms);
}

// Stands in for the passing of time: nothing sleeps, the length is recorded, and bytes due during
// a wait become readable. One sleep of any length, even 0, brings in all of them.
void TFaultComm::NoteSleep(std::uint32_t ms) {
    std::lock_guard guard(Lock);
    SleepRecord.push_back(ms);
    Input.insert(Input.end(), DuringWait.begin(), DuringWait.end());
    DuringWait.clear();
}

// ---------------------------------------------------------------------------
// Devices

void TFaultComm::AddDevice(const std::string& name) {
    std::lock_guard guard(Lock);
    Devices.insert(name);
}

// Only later opens are affected. A handle already held on the device stays valid, as Valid looks
// in Held and not in Devices.
void TFaultComm::RemoveDevice(const std::string& name) {
    std::lock_guard guard(Lock);
    Devices.erase(name);
}

TDcb TFaultComm::DefaultDeviceState() {
    // The empty braces zero the structure, so a field not set below is 0 and not left to chance.
    TDcb dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 19200;
#ifdef _WIN32
    // The Windows structure has a bit-field for each of these, while the other one keeps its flags
    // in a single word.
    dcb.fBinary = 1;
    dcb.fDtrControl = 1;
    dcb.fRtsControl = 2;
    dcb.fAbortOnError = 1;
#else
    dcb.Flags = 0x00004A51;
#endif
    dcb.wReserved = 0;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 7;
    dcb.Parity = 1;
    dcb.StopBits = 2;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\r';
    dcb.wReserved1 = 0x5A5A;
    return dcb;
}

TDcb TFaultComm::DeviceState() const {
    std::lock_guard guard(Lock);
    return DeviceDcb;
}

// Changes the device behind the program's back: unlike SetState it adds nothing to StateRecord and
// does not ask Refuse.
void TFaultComm::SetDeviceState(const TDcb& dcb) {
    std::lock_guard guard(Lock);
    DeviceDcb = dcb;
}

// ---------------------------------------------------------------------------
// Failures

void TFaultComm::FailNext(TCall call, std::uint32_t error) {
    FailNth(call, 1, error);
}

// n starts at 1 for the next call of this kind and counts from now, not from the calls already
// made. Several plans can wait side by side: with n of 1 and 3, the first and third calls fail and
// the second goes through.
void TFaultComm::FailNth(TCall call, unsigned n, std::uint32_t error) {
    std::lock_guard guard(Lock);
    Failures[Index(call)].Planned.push_back({n, error});
}

void TFaultComm::FailAlways(TCall call, std::uint32_t error) {
    std::lock_guard guard(Lock);
    Failures[Index(call)].Always = error;
}

// Drops the planned failures together with the lasting one. The call counts are kept, and so is a
// Refuse function.
void TFaultComm::Heal(TCall call) {
    std::lock_guard guard(Lock);
    Failures[Index(call)] = {};
}

// SetState calls the function with Lock held, so it should judge the state it is given and not
// call back into this object.
void TFaultComm::RefuseStateWhen(std::function<bool(const TDcb&)> refuse, std::uint32_t error) {
    std::lock_guard guard(Lock);
    Refuse = std::move(refuse);
    RefuseError = error;
}

// Sets the error for the calling thread only; LastError on another thread does not see it.
void TFaultComm::SetThreadError(std::uint32_t error) {
    ThreadError = error;
}

void TFaultComm::SetFailedCloseReleases(bool releases) {
    std::lock_guard guard(Lock);
    CloseReleases = releases;
}

// Holds for one Read that gets past its failure checks, and is used up even if fewer bytes than
// the cap were pending.
void TFaultComm::CapNextRead(std::uint32_t bytes) {
    std::lock_guard guard(Lock);
    ReadCap = bytes;
}

// The caller holds Lock. Each operation asks this first, so a call is counted and logged even when
// it fails or its handle is bad.
bool TFaultComm::Fails(TCall call) {
    ++Counts[Index(call)];
    Log.push_back(call);
    TFailures& failures = Failures[Index(call)];
    std::optional<std::uint32_t> error = failures.Always;
    // Every plan counts this call; of two plans that meet on it the earlier wins.
    for (auto plan = failures.Planned.begin(); plan != failures.Planned.end();) {
        if (--plan->CallsLeft == 0) {
            // A lasting failure has already supplied the error, so it outranks a plan. The plan is
            // used up all the same and will not fire after the call is healed.
            if (!error)
                error = plan->Error;
            plan = failures.Planned.erase(plan);
        } else {
            ++plan;
        }
    }
    // Success leaves ThreadError alone, so an error from an earlier call can still be read
    // afterwards.
    if (!error)
        return false;
    ThreadError = *error;
    return true;
}

namespace {
// A handle is a number on POSIX and a pointer on Windows.
template <typename Handle = THandle> Handle HandleOf(std::intptr_t number) {
    // In a template, if constexpr leaves the branch not chosen uninstantiated; in a plain
    // function, returning the number would have to compile for a pointer type too.
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<THandle>(number);
    else
        return number;
}
} // namespace

// The caller holds Lock and has asked Fails before this, so a planned error is reported in
// preference to BadHandle.
bool TFaultComm::Valid(THandle h) const {
    if (Held.count(h))
        return true;
    ThreadError = BadHandle;
    return false;
}

// ---------------------------------------------------------------------------
// Input and replies

void TFaultComm::Feed(const TBytes& bytes) {
    std::lock_guard guard(Lock);
    Input.insert(Input.end(), bytes.begin(), bytes.end());
}

std::size_t TFaultComm::Pending() const {
    std::lock_guard guard(Lock);
    return Input.size();
}

TBytes TFaultComm::PendingBytes() const {
    std::lock_guard guard(Lock);
    return TBytes(Input.begin(), Input.end());
}

void TFaultComm::ClearInput() {
    std::lock_guard guard(Lock);
    Input.clear();
}

void TFaultComm::QueueReply(TBytes bytes, TArrival arrival) {
    QueueReply(TReply{std::move(bytes), arrival});
}

void TFaultComm::QueueReply(TReply reply) {
    std::lock_guard guard(Lock);
    Script.push_back(std::move(reply));
}

// The empty reply still takes a place in Script: the Write that meets it gets no bytes, and the
// responder is not asked either.
void TFaultComm::QueueNoReply() {
    QueueReply(TReply{});
}

// Asked only by a Write that finds Script empty, so queued replies go first.
void TFaultComm::SetResponder(TResponder responder) {
    std::lock_guard guard(Lock);
    Responder = std::move(responder);
}

std::size_t TFaultComm::ScriptedReplies() const {
    std::lock_guard guard(Lock);
    return Script.size();
}

// Takes back replies still to come, both queued and on their way. Bytes already in Input stay
// until ClearInput, and the responder stays set.
void TFaultComm::ClearReplies() {
    std::lock_guard guard(Lock);
    Script.clear();
    DuringWait.clear();
    AfterCheck.clear();
}

// The caller holds Lock. The three cases differ in what makes the bytes readable: nothing more,
// the next sleep (NoteSleep), or the next ClearError that succeeds. Bytes of several replies
// waiting in the same place are joined in order.
void TFaultComm::Arrive(TReply reply) {
    switch (reply.Arrival) {
    case TArrival::WithRequest:
        Input.insert(Input.end(), reply.Bytes.begin(), reply.Bytes.end());
        break;
    case TArrival::DuringWait:
        DuringWait.insert(DuringWait.end(), reply.Bytes.begin(), reply.Bytes.end());
        break;
    case TArrival::AfterCheck:
        AfterCheck.insert(AfterCheck.end(), reply.Bytes.begin(), reply.Bytes.end());
        break;
    }
}

// ---------------------------------------------------------------------------
// Records

unsigned TFaultComm::Calls(TCall call) const {
    std::lock_guard guard(Lock);
    return Counts[Index(call)];
}

std::vector<TCall> TFaultComm::CallLog() const {
    std::lock_guard guard(Lock);
    return Log;
}

std::vector<TBytes> TFaultComm::Writes() const {
    std::lock_guard guard(Lock);
    return WriteRecord;
}

// Joins the frames without marks between them; Writes keeps the borders.
TBytes TFaultComm::Written() const {
    std::lock_guard guard(Lock);
    TBytes all;
    for (const TBytes& frame : WriteRecord)
        all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

std::vector<std::uint32_t> TFaultComm::ReadRequests() const {
    std::lock_guard guard(Lock);
    return ReadRecord;
}

std::vector<std::uint32_t> TFaultComm::Sleeps() const {
    std::lock_guard guard(Lock);
    return SleepRecord;
}

std::vector<TDcb> TFaultComm::AppliedStates() const {
    std::lock_guard guard(Lock);
    return StateRecord;
}

std::optional<TCommTimeouts> TFaultComm::AppliedTimeouts() const {
    std::lock_guard guard(Lock);
    return TimeoutRecord;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> TFaultComm::AppliedQueues() const {
    std::lock_guard guard(Lock);
    return QueueRecord;
}

std::size_t TFaultComm::OpenHandles() const {
    std::lock_guard guard(Lock);
    return Held.size();
}

bool TFaultComm::IsHeld(const std::string& name) const {
    std::lock_guard guard(Lock);
    return std::any_of(Held.begin(), Held.end(),
                       [&](const auto& entry) { return entry.second == name; });
}

// Clears only what was recorded. The device state, open handles, pending input, queued replies and
// planned failures carry on, so a test can drop the calls of its set-up and count from zero.
void TFaultComm::ForgetHistory() {
    std::lock_guard guard(Lock);
    Counts = {};
    Log.clear();
    WriteRecord.clear();
    ReadRecord.clear();
    SleepRecord.clear();
    StateRecord.clear();
    TimeoutRecord.reset();
    QueueRecord.reset();
}

// ---------------------------------------------------------------------------
// The comm layer

THandle TFaultComm::OpenDevice(const char* name) {
    std::lock_guard guard(Lock);
    // Noted before any check, so LastDevice names the device of a failed open too. A null name is
    // taken as an empty one.
    LastOpened = name ? name : "";
    if (Fails(TCall::OpenDevice))
        return Platform::InvalidHandle;
    if (!Devices.count(LastOpened)) {
        ThreadError = NoDevice;
        return Platform::InvalidHandle;
    }
    // A device has one holder at a time, as a serial port opened without sharing. A second open
    // fails until CloseDevice has removed the first entry.
    for (const auto& entry : Held) {
        if (entry.second == LastOpened) {
            ThreadError = DeviceBusy;
            return Platform::InvalidHandle;
        }
    }
    // A fresh number for each open means that a handle already closed does not become valid again
    // when the device is reopened.
    const THandle h = HandleOf(NextHandle++);
    Held[h] = LastOpened;
    return h;
}

bool TFaultComm::GetState(THandle h, TDcb& dcb) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::GetState) || !Valid(h))
        return false;
    dcb = DeviceDcb;
    return true;
}

bool TFaultComm::SetState(THandle h, const TDcb& dcb) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::SetState) || !Valid(h))
        return false;
    if (Refuse && Refuse(dcb)) {
        ThreadError = RefuseError;
        return false;
    }
    // Reached only when nothing refused the call, so a failed SetState leaves the device as it was
    // and AppliedStates lists successes alone.
    DeviceDcb = dcb;
    StateRecord.push_back(dcb);
    return true;
}

bool TFaultComm::SetupQueues(THandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::SetupQueues) || !Valid(h))
        return false;
    QueueRecord = std::make_pair(inQueue, outQueue);
    return true;
}

bool TFaultComm::SetTimeouts(THandle h, const TCommTimeouts& timeouts) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::SetTimeouts) || !Valid(h))
        return false;
    TimeoutRecord = timeouts;
    return true;
}

// Accepts all the bytes at once, then settles the answer: the front of Script if there is one,
// else the responder. A Write that fails records no frame and uses up no scripted reply.
bool TFaultComm::Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    TResponder responder;
    TBytes request;
    {
        std::lock_guard guard(Lock);
        if (Fails(TCall::Write) || !Valid(h))
            return false;
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        request.assign(first, first + count);
        WriteRecord.push_back(request);
        if (written)
            *written = count;
        if (!Script.empty()) {
            Arrive(std::move(Script.front()));
            Script.pop_front();
            return true;
        }
        // Copied so that it can run after the lock is released. It may then call Feed or other
        // locking methods, and SetResponder can replace the original meanwhile.
        responder = Responder;
    }
    if (responder) {
        // A responder's bytes arrive during a wait, so a program that reads without sleeping first
        // does not find them.
        TReply reply{responder(request), TArrival::DuringWait};
        std::lock_guard guard(Lock);
        Arrive(std::move(reply));
    }
    return true;
}

// Does not wait for input: with nothing pending it succeeds and reports 0 bytes, as a read that
// timed out would.
bool TFaultComm::Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::Read) || !Valid(h))
        return false;
    // The comparison is made in size_t, before narrowing. With 8 asked for, 7 pending and a cap of
    // 3, n is 3 and 4 bytes stay for the next Read.
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, Input.size()));
    if (ReadCap) {
        n = std::min(n, *ReadCap);
        ReadCap.reset();
    }
    std::copy_n(Input.begin(), n, static_cast<std::uint8_t*>(buffer));
    Input.erase(Input.begin(), Input.begin() + n);
    // Records the number asked for, not the number delivered, so a test sees what the program
    // expected.
    ReadRecord.push_back(count);
    if (read)
        *read = n;
    return true;
}

bool TFaultComm::FlushOutput(THandle h) {
    std::lock_guard guard(Lock);
    return !Fails(TCall::FlushOutput) && Valid(h);
}

bool TFaultComm::ClearError(THandle h, std::uint32_t* errors, TComStat* stat) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::ClearError) || !Valid(h))
        return false;
    if (errors)
        *errors = 0;
    if (stat) {
        *stat = TComStat{};
        stat->cbInQue = static_cast<std::uint32_t>(Input.size());
    }
    // A late reply: the count above was taken before it came.
    Input.insert(Input.end(), AfterCheck.begin(), AfterCheck.end());
    // With 7 bytes due after the check, this call reports 0 in cbInQue and the next one 7. A call
    // that failed above does not let them in.
    AfterCheck.clear();
    return true;
}

bool TFaultComm::CloseDevice(THandle h) {
    std::lock_guard guard(Lock);
    if (Fails(TCall::CloseDevice)) {
        // Held still, as on Windows, unless told to behave as POSIX does.
        if (CloseReleases)
            Held.erase(h);
        return false;
    }
    // Closing a handle twice ends here: the first close removed the entry, so the second gets
    // BadHandle.
    if (!Valid(h))
        return false;
    Held.erase(h);
    return true;
}

bool TFaultComm::FailedCloseReleases() {
    std::lock_guard guard(Lock);
    return CloseReleases;
}

// Needs no lock, as each thread reads its own variable.
std::uint32_t TFaultComm::LastError() {
    return ThreadError;
}

std::string TFaultComm::ErrorText(std::uint32_t error) {
    return "simulated error " + std::to_string(error);
}

std::string TFaultComm::LastDevice() {
    std::lock_guard guard(Lock);
    return LastOpened;
}

// ---------------------------------------------------------------------------
// Frames

std::uint16_t ReferenceCrc(const TBytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The CRC goes low byte first, unlike the registers and values in the body. For 01 03 00 00 00 01
// it is 0x0A84, so 84 0A is appended.
TBytes WithCrc(TBytes body) {
    const std::uint16_t crc = ReferenceCrc(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

namespace {
// Reads and writes share this eight-byte shape, with register and value high byte first: register
// 101 is sent as 00 65.
TBytes Request(std::uint8_t slave, std::uint8_t function, std::uint16_t reg, std::uint16_t value) {
    return WithCrc({slave, function, static_cast<std::uint8_t>(reg >> 8),
                    static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value)});
}
} // namespace

TBytes ReadRequest(std::uint8_t slave, std::uint16_t reg) {
    // The last field of a read is the number of registers, here one.
    return Request(slave, 0x03, reg, 1);
}

TBytes WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    return Request(slave, 0x06, reg, value);
}

TBytes ReadReply(std::uint8_t address, std::uint16_t value) {
    // The 0x02 is the count of data bytes that follow, two for one register.
    return WithCrc({address, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value)});
}

TBytes ExceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    // The high bit of the function code marks an exception: a refused 0x03 is answered with 0x83.
    return WithCrc({address, static_cast<std::uint8_t>(function | 0x80), code});
}

// ---------------------------------------------------------------------------
// The controller

TRegisterController::TRegisterController(std::uint8_t address) : Address(address) {}

// Plays the device on the line, and has the form of a responder for TFaultComm. An empty result
// means silence, which is how it meets a wrong length, address, CRC, register count or function;
// it sends no exception replies.
TBytes TRegisterController::operator()(const TBytes& request) {
    if (request.size() != 8 || request[0] != Address)
        return {};
    // Rebuilds the frame from its first six bytes and compares the whole, which checks both CRC
    // bytes and their order.
    if (WithCrc(TBytes(request.begin(), request.begin() + 6)) != request)
        return {};
    const std::uint16_t reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    const std::uint16_t value = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
    // Register 100 holds the number of an Eeprom cell and register 101 is the window onto it. Only
    // the low byte selects, so 0x0120 picks cell 32.
    const std::uint8_t cell = static_cast<std::uint8_t>(Registers[100]);
    switch (request[1]) {
    case 0x03:
        if (value != 1)
            return {};
        return ReadReply(Address, reg == 101 ? Eeprom[cell] : Registers[reg]);
    case 0x06:
        // This value is a command and is not stored, so the cell selected before stays selected.
        if (reg == 100 && value == 0xFFFF) {
            ++Restarts;
        } else if (reg == 101) {
            // A cell keeps one byte: writing 0x0105 stores 5, and a later read of register 101
            // returns 5, although the echo still carries 0x0105.
            Eeprom[cell] = static_cast<std::uint8_t>(value);
            Registers[101] = static_cast<std::uint8_t>(value);
            if (cell == 32)
                Address = static_cast<std::uint8_t>(value); // the echo below still has the old one
        } else {
            Registers[reg] = value;
        }
        return request;
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------

#ifndef _WIN32
namespace Platform {
#endif

// Compares every byte, reserved fields and flags included, so a change in a field that no one
// names still makes two states unequal.
bool operator==(const TDcb& a, const TDcb& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// GoogleTest finds this function by its name and uses it in failure messages. The raw bytes follow
// the named fields because operator== may have found the difference outside them.
void PrintTo(const TDcb& dcb, std::ostream* out) {
    *out << "{baud " << dcb.BaudRate << ", bits " << int(dcb.ByteSize) << ", parity "
         << int(dcb.Parity) << ", stop " << int(dcb.StopBits) << ", length " << dcb.DCBlength
         << ", bytes";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&dcb);
    // The int cast prints a number where an unsigned char would print as a character, and std::dec
    // after each byte leaves the stream decimal for what comes next.
    for (std::size_t i = 0; i < sizeof dcb; ++i)
        *out << ' ' << std::hex << int(bytes[i]) << std::dec;
    *out << '}';
}

#ifndef _WIN32
} // namespace Platform
#endif
