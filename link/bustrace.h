// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bus monitor: every frame that the link sends and receives, written as
// a line of text while it passes, for a technician who must see the line.
//
//   12.345 TX 02 03 00 00 00 01 84 39
//   45.120 RX 02 03 02 00 D7 7C 2A
//   301.004 RX none short
//
// The first field is the time since the previous line in ms, then the
// direction and the bytes in hex. A reply that failed a check names it at
// the end: "crc", "address", "function", "length", "echo" (a write's reply
// that differs from its request), "exception"; "short" where no complete
// reply was read; "stale" for bytes that came outside a transaction and were
// thrown away. Port failures are lines of their own ("ERR read ...").
// A reply that came too late for its transaction and was thrown away at the
// next one is shown as the answer to the request before it (the comm layer
// does not see where a transaction ends): its time since that request tells.
//
// A network port's own drops are lines of their own: "DROP 4096 bytes
// overflow" for bytes beyond what a reply can be. On a Modbus TCP port the
// lines show the frames as on the wire, MBAP header and PDU, not the RTU
// frames the link sees (which carry a CRC that the wire does not):
//
//   0.512 TX 00 2A 00 00 00 06 02 03 00 00 00 01
//   231.870 RX 00 2A 00 00 00 05 02 03 02 00 D7
//   1002.410 RX 00 2B 00 00 00 03 05 83 0B stale
//
// a reply to a transaction given up on is "stale", another unit's "unit",
// bytes that cannot be a frame are "DROP N bytes header", and a reply that
// came after the link had given up on it "DROP N bytes unread".
//
// It sits between the link and the comm layer in force (Platform::Comm()),
// which it hands every call unchanged (TCommForward). Any thread; the lines
// of two threads do not mix.
#include "platform/commforward.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include <memory>
#include <string>

class TBusTrace final : public Platform::TCommForward {
public:
    // Puts itself in place of the comm layer in force until destroyed;
    // writes to out, flushed after each line, and closes it at the end when
    // it owns it.
    explicit TBusTrace(std::FILE* out, bool owns = false);
    ~TBusTrace() override;
    TBusTrace(const TBusTrace&) = delete;
    TBusTrace& operator=(const TBusTrace&) = delete;

    Platform::THandle OpenDevice(const char* name) override;
    bool GetState(Platform::THandle h, Platform::TDcb& dcb) override;
    bool SetState(Platform::THandle h, const Platform::TDcb& dcb) override;
    bool SetupQueues(Platform::THandle h, std::uint32_t in, std::uint32_t out) override;
    bool SetTimeouts(Platform::THandle h, const Platform::TCommTimeouts& timeouts) override;
    bool Write(Platform::THandle h, const void* bytes, std::uint32_t count,
               std::uint32_t* written) override;
    bool Read(Platform::THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool FlushOutput(Platform::THandle h) override;
    bool ClearError(Platform::THandle h, std::uint32_t* errors, Platform::TComStat* stat) override;
    bool CloseDevice(Platform::THandle h) override;

    // What failed in reply as the answer to request: empty when it passed.
    static const char* FailedCheck(const std::vector<std::uint8_t>& request,
                                   const std::vector<std::uint8_t>& reply);

private:
    void Line(const char* direction, const std::uint8_t* bytes, std::size_t count,
              const char* check);
    void Stamp(std::chrono::steady_clock::time_point at);
    void PortFailure(const char* step);
    // The network port's record of h's wire since the last call, as lines.
    void WireLines(Platform::THandle h);
    // A request whose reply has not been read yet is reported as short.
    void CloseRequest();

    std::FILE* Out;
    bool OwnsOut;
    std::mutex Mutex;
    std::chrono::steady_clock::time_point Last;
    std::vector<std::uint8_t> Request; // the last request, until its reply is read
};

// The trace of the windows: into the file that the environment variable
// HV5_TRACE names (appended to), when it names one; nullptr otherwise. Never
// waits for the file: what cannot be opened at once (a FIFO with no reader,
// a socket, a missing folder) is said on stderr, and the program goes on
// without the trace.
std::unique_ptr<TBusTrace> TraceFromEnvironment();
