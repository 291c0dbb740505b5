// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controller link: the serial port (TCommPort), its error record
// (ECommError) and the Modbus RTU master on top of it (TModBus).
//
// Nothing here is thread-safe: one thread at a time uses a link, and its
// owner makes sure of that. Every operation blocks its thread.
#include "link/registers.h"
#include "platform/comm.h"

#include <cstdint>
#include <exception>
#include <string>

// Which step of the serial port failed. Codes 0, 2 and 12 are never raised.
inline constexpr std::uint8_t ceSetBaud = 1;
inline constexpr std::uint8_t ceSetStopBits = 3;
inline constexpr std::uint8_t ceSetParity = 4;
inline constexpr std::uint8_t ceSetDataBits = 5;
inline constexpr std::uint8_t cePortOpen = 6;
inline constexpr std::uint8_t cePortClosed = 7;
inline constexpr std::uint8_t ceOpen = 8;
inline constexpr std::uint8_t ceWrite = 9;
inline constexpr std::uint8_t ceRead = 10;
inline constexpr std::uint8_t ceClose = 11;
inline constexpr std::uint8_t ceFlush = 13;
inline constexpr std::uint8_t ceGetState = 14;
inline constexpr std::uint8_t ceSetState = 15;
inline constexpr std::uint8_t ceSetupComm = 16;
inline constexpr std::uint8_t ceSetTimeouts = 17;
inline constexpr std::uint8_t ceClearError = 18;

// Thrown by value on every failure of the serial port.
struct ECommError {
    std::uint8_t Code;      // the failing step, ceSetBaud ... ceClearError
    std::uint32_t SysError; // the thread's last system error, read at construction
    // The comm layer's words for it where the number would mislead (a
    // network port's "no such host"), read with SysError; mostly empty.
    Platform::TErrorDetail Detail;

    explicit ECommError(std::uint8_t code);
};

// The text a user reads for a port failure, in Polish: the failing step, the
// device where it matters, the system's own text for SysError and, on a
// line of its own, what the user can do about it where there is something
// (join the group dialout for a permission error).
std::string CommErrorText(const ECommError& error);
// The same text in English, for the command-line tools: the step, the
// device, the system's English text (Platform::SystemErrorTextEnglish, not
// the swappable comm layer's) and the advice.
std::string CommErrorTextEnglish(const ECommError& error);
// The same for any error: CommErrorText when it is an ECommError, otherwise
// empty. A window program hands it to its window layer.
std::string CommErrorTextOf(std::exception_ptr error);

// One exclusive, blocking connection to a named communications device.
// Settings are stored while the port is closed and applied by Open; set while
// it is open they are applied at once and rolled back if the device refuses.
// Every failure throws ECommError; none is returned as a code.
class TCommPort {
public:
    TCommPort();
    ~TCommPort(); // closes an open port; a failing close is ignored here
    TCommPort(const TCommPort&) = delete;
    TCommPort& operator=(const TCommPort&) = delete;

    // Opens and configures the device; does nothing when open already.
    // Throws ceOpen, ceGetState, ceSetState, ceSetupComm, ceSetTimeouts and
    // then leaves the port closed with the device released.
    void Open();
    // Does nothing when closed. Throws ceClose if that fails; the port then
    // stays open, unless the system has released the device all the same (as
    // POSIX does), in which case it is closed and a later Close does nothing.
    void Close();

    void SetPortName(const std::string& name); // cePortOpen while open
    void SetBaud(std::uint32_t baud);          // ceSetBaud
    void SetDataBits(std::uint8_t bits);       // ceSetDataBits
    void SetParity(std::uint8_t parity);       // ceSetParity; 0 none, 1 odd, 2 even
    void SetStopBits(std::uint8_t stopBits);   // ceSetStopBits; 0 one, 2 two

    // Writes count bytes; returns when written or after 6000 + count ms.
    // Throws cePortClosed, ceWrite. Copies and allocates nothing.
    void Send(const void* bytes, std::uint32_t count);
    // Reads up to count bytes into buffer, which must hold count bytes. Ends
    // when count bytes came, after a gap of more than 15 ms between two bytes,
    // or 50 + count ms after the call. A short read puts a zero byte right
    // behind the last byte read. Returns the number read.
    // Throws cePortClosed, ceRead.
    std::uint32_t Receive(void* buffer, std::uint32_t count);
    // Waits until the output has been transmitted. Throws cePortClosed, ceFlush.
    void Flush();
    // Bytes waiting in the input queue. Throws cePortClosed, ceClearError.
    std::uint32_t InQueue();

    bool IsOpen() const { return Opened; }
    const std::string& Name() const { return PortName; }
    const Platform::TDcb& State() const { return Dcb; }

protected:
    // Releases the device whatever its close reports, as the clean-up of a
    // failed Open does, and leaves the port closed. Throws nothing.
    void Release() noexcept;

private:
    bool Opened;
    Platform::TCommTimeouts Timeouts;
    std::string PortName;
    Platform::TDcb Dcb;
    Platform::THandle Handle;
};

// Asks for a link whose port stays closed until ChangePort opens one.
struct TDeferOpen {
    explicit TDeferOpen() = default;
};
inline constexpr TDeferOpen DeferOpen{};

// A transaction's status, as WriteRegister, ReadRegister and Restart return
// it. Callers judge a status by its low byte: ReadEeprom and WriteEeprom OR
// the low bytes of their two statuses, so -1 and -2 arrive there as 0xFF and
// 0xFE, or as their OR.
inline constexpr int MbOk = 0;          // the reply passed every check
inline constexpr int MbBadReply = -1;   // a reply of full length failed a check
inline constexpr int MbShortReply = -2; // fewer bytes than the reply's length were waiting

// How a transaction waits for its reply.
enum class TWaitMode : std::uint8_t {
    // Always the whole Delay, then a look at the input queue: what the two
    // windows do, and what a controller that relies on the pause gets.
    Fixed,
    // Until the whole reply is waiting, Delay at the longest (FirstByteWait
    // at the longest while no byte of it has come), sleeping until the reply
    // can be complete at the line's speed rather than polling. The next
    // request then keeps the line's 3.5 characters of silence after the
    // last byte heard; a transaction that heard nothing owes none, the line
    // having been quiet since its request. Only what remains of the silence
    // is waited: the time since the latest byte counts towards it.
    Fast,
};

// The Modbus RTU master for the HV5 controller: function 3 (one holding
// register) and 6 (write one register). Construction opens COM1 at 1200 baud,
// 8 data bits, even parity, one stop bit.
//
// A transaction sends its 8-byte request, waits Delay ms (in the fast wait
// mode: until the reply is complete, Delay at the longest), and reads the
// reply only if all of it is waiting. Its status is MbOk, MbBadReply or
// MbShortReply.
// Port failures pass through as ECommError.
class TModBus : public TCommPort {
public:
    TModBus(); // throws what Open and Flush throw
    // The same settings, Address and Delay, but the port is not opened: every
    // transaction throws cePortClosed until ChangePort succeeds. Throws nothing.
    explicit TModBus(TDeferOpen);

    std::uint8_t Address; // the controller's bus address
    std::int32_t Delay;   // ms between request and reply check; a negative one waits 0
    TWaitMode WaitMode;   // Fixed unless the owner asks for Fast
    // The fast wait's limit for a reply's first byte, in ms from the request
    // being handed to the port (its time on the wire included); 0 or less:
    // Delay. Longer than Delay: Delay.
    std::int32_t FirstByteWait;

    // CRC-16/MODBUS with the CRC's low-order byte in the result's high byte,
    // as the frames carry it high byte first. No bytes give 0xFFFF.
    static std::uint16_t Crc16(const std::uint8_t* bytes, std::uint16_t count);

    int WriteRegister(std::uint16_t reg, std::uint16_t value, std::uint8_t slave);
    // Writes value only on success. The reply must carry Address, the link's
    // own bus address, not slave: every caller passes Address as slave, and a
    // reply from any other address on the line is not this controller's, so
    // it is refused as MbBadReply rather than taken for a reading.
    int ReadRegister(std::uint16_t reg, std::uint16_t& value, std::uint8_t slave);

    // Close, then open the named port with the controller's line settings.
    // If the new port fails to open or flush, the link stays closed.
    void ChangePort(const std::string& name);
    // After a port error: releases what is left of the port, whatever its
    // close reports, and opens the same port again with the controller's
    // line settings. Throws what Open and Flush throw; the link is closed then.
    void Reopen();

    int Restart();
    // Combined status: the OR of the low bytes of the two statuses (MbOk on
    // success).
    std::uint8_t ReadEeprom(std::uint8_t cell, std::uint8_t& byte);
    // Sends no data write when the pointer write failed: the data would land
    // in the cell of the previous access.
    std::uint8_t WriteEeprom(std::uint8_t cell, std::uint8_t value);

private:
    void ApplyLineSettings();
    // Open, then Flush; a port whose flush fails is released again.
    void OpenAndFlush();
    // Bytes of a late, surplus or exception reply must not be taken for the
    // next reply: a transaction starts on an empty input queue.
    void DiscardStaleInput();
    int Transact(const std::uint8_t (&request)[8], std::uint8_t* reply, std::uint32_t replyLength);
    // The fast wait's two halves: the silence before a request, and the
    // wait that ends when replyLength bytes are waiting.
    void KeepSilence();
    // Returns the bytes waiting when it ended; lastHeard is set to the look
    // (Platform::MonotonicMs) that first saw the latest of them, and left as
    // it is when none came.
    std::uint32_t WaitForReply(std::uint32_t replyLength, std::uint64_t& lastHeard);

    // When the line last went quiet after a transaction of the fast wait
    // (Platform::MonotonicMs), the bytes it left in the input queue, and
    // whether there was one since the port opened.
    std::uint64_t QuietSince;
    std::uint32_t LeftWaiting;
    bool LineUsed;
};
