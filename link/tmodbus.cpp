// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/tmodbus.h"

#include "platform/sleep.h"

#include <algorithm>

using Platform::Comm;

ECommError::ECommError(std::uint8_t code)
    : Code(code), SysError(Comm().LastError()), Detail(Comm().LastErrorDetail()) {}

// ---------------------------------------------------------------------------
// TCommPort

TCommPort::TCommPort() : Opened(false), Timeouts{}, PortName("COM1"), Dcb{}, Handle{} {
    Dcb.DCBlength = sizeof(Dcb);
    Dcb.BaudRate = 9600;
    Dcb.ByteSize = 8;
    Dcb.Parity = 0;
    Dcb.StopBits = 0;
}

TCommPort::~TCommPort() {
    try {
        Close();
    } catch (const ECommError&) {
        // Nobody is left to tell; the system releases the device with the process.
    }
}

void TCommPort::Open() {
    if (Opened)
        return;

    const auto baud = Dcb.BaudRate;
    const auto byteSize = Dcb.ByteSize;
    const auto parity = Dcb.Parity;
    const auto stopBits = Dcb.StopBits;

    Handle = Comm().OpenDevice(PortName.c_str());
    if (Handle == Platform::InvalidHandle)
        throw ECommError(ceOpen);

    // The handle is closed before the error record reads the system's error.
    auto fail = [this](std::uint8_t code) {
        Comm().CloseDevice(Handle);
        throw ECommError(code);
    };

    if (!Comm().GetState(Handle, Dcb))
        fail(ceGetState);
    Dcb.BaudRate = baud;
    Dcb.ByteSize = byteSize;
    Dcb.Parity = parity;
    Dcb.StopBits = stopBits;
    if (!Comm().SetState(Handle, Dcb))
        fail(ceSetState);
    if (!Comm().SetupQueues(Handle, 32768, 32768))
        fail(ceSetupComm);

    Timeouts.ReadIntervalTimeout = 15;
    Timeouts.ReadTotalTimeoutMultiplier = 1;
    Timeouts.ReadTotalTimeoutConstant = 50;
    Timeouts.WriteTotalTimeoutMultiplier = 1;
    Timeouts.WriteTotalTimeoutConstant = 6000;
    if (!Comm().SetTimeouts(Handle, Timeouts))
        fail(ceSetTimeouts);

    Opened = true;
}

void TCommPort::Close() {
    if (!Opened)
        return;
    if (!Comm().CloseDevice(Handle)) {
        const ECommError error(ceClose);
        // A device the system has released is not ours to close again.
        if (Comm().FailedCloseReleases())
            Opened = false;
        throw error;
    }
    Opened = false;
}

void TCommPort::Release() noexcept {
    if (!Opened)
        return;
    Comm().CloseDevice(Handle);
    Opened = false;
}

void TCommPort::SetPortName(const std::string& name) {
    if (Opened)
        throw ECommError(cePortOpen);
    PortName = name;
}

namespace {

// Stores a line setting; on an open port applies the whole record and puts
// the old value back if the device refuses it.
template <typename Field, typename Value>
void StoreSetting(bool opened, Platform::THandle handle, Platform::TDcb& dcb, Field& field,
                  Value value, std::uint8_t code) {
    const Field old = field;
    field = value;
    if (!opened)
        return;
    if (!Comm().SetState(handle, dcb)) {
        field = old;
        throw ECommError(code);
    }
}

} // namespace

void TCommPort::SetBaud(std::uint32_t baud) {
    StoreSetting(Opened, Handle, Dcb, Dcb.BaudRate, baud, ceSetBaud);
}

void TCommPort::SetDataBits(std::uint8_t bits) {
    StoreSetting(Opened, Handle, Dcb, Dcb.ByteSize, bits, ceSetDataBits);
}

void TCommPort::SetParity(std::uint8_t parity) {
    StoreSetting(Opened, Handle, Dcb, Dcb.Parity, parity, ceSetParity);
}

void TCommPort::SetStopBits(std::uint8_t stopBits) {
    StoreSetting(Opened, Handle, Dcb, Dcb.StopBits, stopBits, ceSetStopBits);
}

void TCommPort::Send(const void* bytes, std::uint32_t count) {
    if (!Opened)
        throw ECommError(cePortClosed);
    if (count == 0 || bytes == nullptr)
        return;
    std::uint32_t written = 0;
    if (!Comm().Write(Handle, bytes, count, &written))
        throw ECommError(ceWrite);
}

std::uint32_t TCommPort::Receive(void* buffer, std::uint32_t count) {
    if (!Opened)
        throw ECommError(cePortClosed);
    std::uint32_t read = 0;
    if (!Comm().Read(Handle, buffer, count, &read))
        throw ECommError(ceRead);
    if (read < count)
        static_cast<std::uint8_t*>(buffer)[read] = 0;
    return read;
}

void TCommPort::Flush() {
    if (!Opened)
        throw ECommError(cePortClosed);
    if (!Comm().FlushOutput(Handle))
        throw ECommError(ceFlush);
}

std::uint32_t TCommPort::InQueue() {
    if (!Opened)
        throw ECommError(cePortClosed);
    std::uint32_t errors = 0;
    Platform::TComStat stat{};
    if (!Comm().ClearError(Handle, &errors, &stat))
        throw ECommError(ceClearError);
    return stat.cbInQue;
}

// ---------------------------------------------------------------------------
// TModBus

namespace {

// The two tables of the table-driven CRC-16 of Modbus over serial line.
constexpr std::uint8_t CrcHi[256] = {
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40, 0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41,
    0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41, 0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40};

constexpr std::uint8_t CrcLo[256] = {
    0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2, 0xC6, 0x06, 0x07, 0xC7, 0x05, 0xC5, 0xC4, 0x04,
    0xCC, 0x0C, 0x0D, 0xCD, 0x0F, 0xCF, 0xCE, 0x0E, 0x0A, 0xCA, 0xCB, 0x0B, 0xC9, 0x09, 0x08, 0xC8,
    0xD8, 0x18, 0x19, 0xD9, 0x1B, 0xDB, 0xDA, 0x1A, 0x1E, 0xDE, 0xDF, 0x1F, 0xDD, 0x1D, 0x1C, 0xDC,
    0x14, 0xD4, 0xD5, 0x15, 0xD7, 0x17, 0x16, 0xD6, 0xD2, 0x12, 0x13, 0xD3, 0x11, 0xD1, 0xD0, 0x10,
    0xF0, 0x30, 0x31, 0xF1, 0x33, 0xF3, 0xF2, 0x32, 0x36, 0xF6, 0xF7, 0x37, 0xF5, 0x35, 0x34, 0xF4,
    0x3C, 0xFC, 0xFD, 0x3D, 0xFF, 0x3F, 0x3E, 0xFE, 0xFA, 0x3A, 0x3B, 0xFB, 0x39, 0xF9, 0xF8, 0x38,
    0x28, 0xE8, 0xE9, 0x29, 0xEB, 0x2B, 0x2A, 0xEA, 0xEE, 0x2E, 0x2F, 0xEF, 0x2D, 0xED, 0xEC, 0x2C,
    0xE4, 0x24, 0x25, 0xE5, 0x27, 0xE7, 0xE6, 0x26, 0x22, 0xE2, 0xE3, 0x23, 0xE1, 0x21, 0x20, 0xE0,
    0xA0, 0x60, 0x61, 0xA1, 0x63, 0xA3, 0xA2, 0x62, 0x66, 0xA6, 0xA7, 0x67, 0xA5, 0x65, 0x64, 0xA4,
    0x6C, 0xAC, 0xAD, 0x6D, 0xAF, 0x6F, 0x6E, 0xAE, 0xAA, 0x6A, 0x6B, 0xAB, 0x69, 0xA9, 0xA8, 0x68,
    0x78, 0xB8, 0xB9, 0x79, 0xBB, 0x7B, 0x7A, 0xBA, 0xBE, 0x7E, 0x7F, 0xBF, 0x7D, 0xBD, 0xBC, 0x7C,
    0xB4, 0x74, 0x75, 0xB5, 0x77, 0xB7, 0xB6, 0x76, 0x72, 0xB2, 0xB3, 0x73, 0xB1, 0x71, 0x70, 0xB0,
    0x50, 0x90, 0x91, 0x51, 0x93, 0x53, 0x52, 0x92, 0x96, 0x56, 0x57, 0x97, 0x55, 0x95, 0x94, 0x54,
    0x9C, 0x5C, 0x5D, 0x9D, 0x5F, 0x9F, 0x9E, 0x5E, 0x5A, 0x9A, 0x9B, 0x5B, 0x99, 0x59, 0x58, 0x98,
    0x88, 0x48, 0x49, 0x89, 0x4B, 0x8B, 0x8A, 0x4A, 0x4E, 0x8E, 0x8F, 0x4F, 0x8D, 0x4D, 0x4C, 0x8C,
    0x44, 0x84, 0x85, 0x45, 0x87, 0x47, 0x46, 0x86, 0x82, 0x42, 0x43, 0x83, 0x41, 0x81, 0x80, 0x40};

void BuildRequest(std::uint8_t (&frame)[8], std::uint8_t slave, std::uint8_t function,
                  std::uint16_t reg, std::uint16_t value) {
    frame[0] = slave;
    frame[1] = function;
    frame[2] = static_cast<std::uint8_t>(reg >> 8);
    frame[3] = static_cast<std::uint8_t>(reg);
    frame[4] = static_cast<std::uint8_t>(value >> 8);
    frame[5] = static_cast<std::uint8_t>(value);
    const std::uint16_t crc = TModBus::Crc16(frame, 6);
    frame[6] = static_cast<std::uint8_t>(crc >> 8);
    frame[7] = static_cast<std::uint8_t>(crc);
}

} // namespace

TModBus::TModBus() : TModBus(DeferOpen) {
    OpenAndFlush();
}

TModBus::TModBus(TDeferOpen)
    : Address(2), Delay(300), WaitMode(TWaitMode::Fixed), FirstByteWait(0), QuietSince(0),
      LeftWaiting(0), LineUsed(false) {
    SetPortName("COM1");
    ApplyLineSettings();
}

std::uint16_t TModBus::Crc16(const std::uint8_t* bytes, std::uint16_t count) {
    std::uint8_t hi = 0xFF;
    std::uint8_t lo = 0xFF;
    for (std::uint16_t n = 0; n < count; ++n) {
        const std::uint8_t i = bytes[n] ^ hi;
        hi = lo ^ CrcHi[i];
        lo = CrcLo[i];
    }
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

void TModBus::ApplyLineSettings() {
    SetBaud(1200);
    SetDataBits(8);
    SetParity(2);
    SetStopBits(0);
}

void TModBus::DiscardStaleInput() {
    // Bounded, so that a device that never stops talking cannot hold us here.
    std::uint8_t scratch[64];
    for (std::uint32_t discarded = 0; discarded < 32768;) {
        const std::uint32_t waiting = InQueue();
        if (waiting == 0)
            return;
        const std::uint32_t chunk = std::min<std::uint32_t>(waiting, sizeof scratch);
        discarded += chunk;
        if (Receive(scratch, chunk) == 0)
            return;
    }
}

namespace {

// 3.5 characters of 11 bits (8 data, parity, start and stop) end a frame on
// the line: 32.1 ms at 1200 baud, rounded up to whole milliseconds.
std::uint64_t SilenceMs(std::uint32_t baud) {
    return baud == 0 ? 0 : (3500ull * 11 + baud - 1) / baud;
}

// The time count characters of 11 bits take on the line, rounded up to
// whole milliseconds; 1 ms a character for a speed of 0.
std::uint64_t CharactersMs(std::uint64_t count, std::uint32_t baud) {
    return baud == 0 ? count : (count * 11000 + baud - 1) / baud;
}

constexpr std::uint64_t RequestLength = 8;
// The fast wait's step while only a reply's last byte is missing.
constexpr std::uint64_t LastByteStepMs = 2;

// Delay as milliseconds to wait. Delay is a public field, and cast as it is a
// negative one would wait about 49 days. A transaction has no status for a
// bad setting, and refusing it would turn every transaction into a failure
// the caller cannot tell from a silent controller; so it is clamped to no
// wait at all: a transaction never blocks for ever, and a reply that is not
// waiting yet reads as MbShortReply.
std::uint32_t WaitMs(std::int32_t delay) {
    return delay > 0 ? static_cast<std::uint32_t>(delay) : 0;
}

} // namespace

void TModBus::KeepSilence() {
    if (!LineUsed)
        return;
    const std::uint64_t silence = SilenceMs(State().BaudRate);
    // Bytes that came in after the transaction's last look (a late or surplus
    // reply) are on the line more recently than anything it heard: when the
    // last of them ended is not known, so the silence counts from now.
    if (InQueue() > LeftWaiting) {
        Platform::Sleep(static_cast<std::uint32_t>(silence));
        return;
    }
    const std::uint64_t now = Platform::MonotonicMs();
    // The clock counts whole milliseconds: n of them may be just above n - 1
    // of real time, so the line is taken as quiet one millisecond less. A
    // clock that went back (a test's) owes the whole silence.
    const std::uint64_t quiet = now > QuietSince ? now - QuietSince - 1 : 0;
    if (quiet < silence)
        Platform::Sleep(static_cast<std::uint32_t>(silence - quiet));
}

std::uint32_t TModBus::WaitForReply(std::uint32_t replyLength, std::uint64_t& lastHeard) {
    const std::uint64_t start = Platform::MonotonicMs();
    std::uint32_t heard = 0;
    const std::uint64_t delay = WaitMs(Delay);
    const std::uint64_t firstByte =
        FirstByteWait > 0 ? std::min<std::uint64_t>(WaitMs(FirstByteWait), delay) : delay;
    const std::uint32_t baud = State().BaudRate;
    for (;;) {
        const std::uint32_t waiting = InQueue();
        const std::uint64_t now = Platform::MonotonicMs();
        // The latest byte came at this look or before it: the line has been
        // quiet since then at least.
        if (waiting > heard) {
            heard = waiting;
            lastHeard = now;
        }
        if (waiting >= replyLength)
            return waiting;
        const std::uint64_t waited = now >= start ? now - start : 0;
        const std::uint64_t limit = waiting == 0 ? firstByte : delay;
        if (waited >= limit)
            return waiting;
        // No reply can be complete before its missing bytes have crossed the
        // line (on the first look, after the request's own bytes too): a few
        // wake-ups a reply instead of one a millisecond. Once bytes are
        // coming, the last one is awaited in short steps, as the time since
        // the latest byte is not known: it would cost up to one character.
        const std::uint32_t missing = replyLength - waiting;
        const std::uint64_t due =
            waiting == 0  ? CharactersMs(missing + (waited == 0 ? RequestLength : 0), baud)
            : missing > 1 ? CharactersMs(missing - 1, baud)
                          : LastByteStepMs;
        Platform::Sleep(
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(due, limit - waited))));
    }
}

// Sends the request, waits, and reads replyLength bytes if all of them are
// waiting. Returns MbShortReply when they are not, else MbOk (the caller
// checks them).
int TModBus::Transact(const std::uint8_t (&request)[8], std::uint8_t* reply,
                      std::uint32_t replyLength) {
    const bool fast = WaitMode == TWaitMode::Fast;
    if (fast)
        KeepSilence();
    DiscardStaleInput();
    Send(request, sizeof request);
    if (fast) {
        const std::uint64_t sent = Platform::MonotonicMs();
        std::uint64_t lastHeard = 0;
        const std::uint32_t waiting = WaitForReply(replyLength, lastHeard);
        // Quiet since the latest byte heard (an exception reply heard early
        // in a wait that went on to Delay owes no silence at its end), or,
        // when nothing came back, since the request left.
        QuietSince = waiting > 0 ? lastHeard : sent + CharactersMs(RequestLength, State().BaudRate);
        LineUsed = true;
        // What the next request may find waiting without its having come later.
        LeftWaiting = waiting >= replyLength ? waiting - replyLength : waiting;
    } else {
        Platform::Sleep(WaitMs(Delay));
    }
    if (InQueue() < replyLength)
        return MbShortReply;
    // The queue's count is no promise: a device may deliver fewer bytes, and
    // the zero that Receive puts behind them must not pass for a reply byte.
    if (Receive(reply, replyLength) < replyLength)
        return MbShortReply;
    return MbOk;
}

int TModBus::WriteRegister(std::uint16_t reg, std::uint16_t value, std::uint8_t slave) {
    std::uint8_t request[8];
    BuildRequest(request, slave, 0x06, reg, value);
    std::uint8_t reply[8]{};
    if (Transact(request, reply, sizeof reply) != MbOk)
        return MbShortReply;
    return std::equal(request, request + 8, reply) ? MbOk : MbBadReply;
}

int TModBus::ReadRegister(std::uint16_t reg, std::uint16_t& value, std::uint8_t slave) {
    std::uint8_t request[8];
    BuildRequest(request, slave, 0x03, reg, 1);
    std::uint8_t reply[7]{};
    if (Transact(request, reply, sizeof reply) != MbOk)
        return MbShortReply;
    if (reply[0] != Address || reply[1] != 0x03 || reply[2] != 0x02)
        return MbBadReply;
    if (reply[5] * 256 + reply[6] != Crc16(reply, 5))
        return MbBadReply;
    value = static_cast<std::uint16_t>(reply[3] << 8 | reply[4]);
    return MbOk;
}

void TModBus::ChangePort(const std::string& name) {
    Close();
    LineUsed = false;
    SetPortName(name);
    ApplyLineSettings();
    OpenAndFlush();
}

void TModBus::Reopen() {
    // The device may have gone away under the handle: its close may fail,
    // and the handle is of no use any more either way.
    Release();
    ApplyLineSettings();
    OpenAndFlush();
}

void TModBus::OpenAndFlush() {
    Open();
    try {
        Flush();
    } catch (const ECommError&) {
        // Not left open and locked behind an error: nobody would close it.
        Release();
        throw;
    }
}

int TModBus::Restart() {
    return WriteRegister(RegEeAddress, RestartCommand, Address);
}

std::uint8_t TModBus::ReadEeprom(std::uint8_t cell, std::uint8_t& byte) {
    const int s1 = WriteRegister(RegEeAddress, cell, Address);
    std::uint16_t word = 0;
    const int s2 = ReadRegister(RegEeData, word, Address);
    byte = static_cast<std::uint8_t>(word);
    return static_cast<std::uint8_t>((s1 & 0xFF) | (s2 & 0xFF));
}

std::uint8_t TModBus::WriteEeprom(std::uint8_t cell, std::uint8_t value) {
    const int s1 = WriteRegister(RegEeAddress, cell, Address);
    if ((s1 & 0xFF) != MbOk)
        return static_cast<std::uint8_t>(s1);
    const int s2 = WriteRegister(RegEeData, value, Address);
    return static_cast<std::uint8_t>(s2 & 0xFF);
}
