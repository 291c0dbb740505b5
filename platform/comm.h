// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The comm layer: the operating-system calls that TCommPort is built on, one
// implementation per system (posix/, win32/), picked by the build.
//
// Every call blocks its thread until the system returns. A call that fails
// returns false (OpenDevice: InvalidHandle) and leaves the system's error
// number for LastError() on the calling thread; a call that succeeds leaves
// LastError() alone.
#include "commtypes.h"

#include <cstdint>
#include <string>

namespace Platform {

// A failure in words, where the error number alone would mislead: a host
// name that does not resolve, a server that closed the connection, a
// server that answered a line setting with another. Empty when the number
// says it all.
struct TErrorDetail {
    std::string Polish;
    std::string English;
    bool Empty() const { return English.empty(); }
};

class TCommApi {
public:
    virtual ~TCommApi() = default;

    // Opens an existing device for reading and writing, exclusively: a device
    // that another handle holds fails. Synchronous transfers only.
    virtual THandle OpenDevice(const char* name) = 0;
    // Fills the whole record with the device's present state.
    virtual bool GetState(THandle h, TDcb& dcb) = 0;
    // Switches the device to the whole record; a setting it cannot take fails.
    virtual bool SetState(THandle h, const TDcb& dcb) = 0;
    virtual bool SetupQueues(THandle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool SetTimeouts(THandle h, const TCommTimeouts& timeouts) = 0;
    // Returns when the bytes are written or the write time-out has passed.
    virtual bool Write(THandle h, const void* bytes, std::uint32_t count,
                       std::uint32_t* written) = 0;
    // Returns what arrived within the read time-outs: maybe fewer than asked,
    // maybe none; a short read is not a failure. A device that hung up fails.
    virtual bool Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    // Returns when all buffered output has been transmitted; keeps the input.
    virtual bool FlushOutput(THandle h) = 0;
    // Clears the device's error state and reports the input queue's count.
    virtual bool ClearError(THandle h, std::uint32_t* errors, TComStat* stat) = 0;
    virtual bool CloseDevice(THandle h) = 0;
    // Whether a CloseDevice that failed has released the handle all the same.
    // POSIX close() frees the descriptor whatever it reports, and a second
    // close could hit a descriptor that someone else has opened meanwhile;
    // a Windows handle whose CloseHandle failed is still the caller's.
    virtual bool FailedCloseReleases() { return false; }
    // The calling thread's last system error number.
    virtual std::uint32_t LastError() = 0;
    // What the calling thread's last failure was beyond its number, from
    // the same call as LastError(); most layers have nothing to add.
    virtual TErrorDetail LastErrorDetail() { return {}; }
    // The system's own text for an error number.
    virtual std::string ErrorText(std::uint32_t error) = 0;
    // The device path of the calling thread's last OpenDevice ("COM1" may
    // stand for "/dev/ttyS0"), for error texts.
    virtual std::string LastDevice() = 0;
};

// The system's implementation.
TCommApi& SystemComm();

// What a port name stands for before it is opened: on POSIX "COM1" ...
// "COM9" as HV5_COM1 ... HV5_COM9 map them (posix/portnames.h), which may
// name a network port too; on Windows the name as it is.
std::string MappedPortName(const char* name);

// The system's text for an error number, as SystemComm().ErrorText gives it.
// On POSIX the numbers a serial port meets (ENOENT, EACCES, EBUSY, EIO,
// ENOTTY, ENXIO, EAGAIN, ENODEV) read in Polish whatever the locale, as the
// rest of the windows do; others in the locale's language.
std::string SystemErrorText(std::uint32_t error);
// What a user can do about an error number, in Polish (joining the group
// that owns the serial devices, for one): empty when there is nothing to say.
std::string ErrorAdvice(std::uint32_t error);
// Both in English, the command-line tools' language: on POSIX the C
// locale's text, whatever the user's locale; on Windows the system's English
// text where the system has one installed, otherwise its own.
std::string SystemErrorTextEnglish(std::uint32_t error);
std::string ErrorAdviceEnglish(std::uint32_t error);

// The implementation in force: the system's, unless a test has put another
// in its place. Swap only while no port is in use.
TCommApi& Comm();
void SetComm(TCommApi* api); // nullptr restores the system's

} // namespace Platform
