// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/bustrace.h"

#include "link/tmodbus.h"
#include "platform/appendfile.h"
#include "platform/netcomm.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

using Platform::THandle;

// Logs serial traffic as text by standing in for the comm layer: the constructor keeps the layer
// then in force as Inner before installing itself, so forwarded calls cannot come back here. Write
// logs a request and keeps it in Request; Read, or WireLines for ports whose wire frames differ,
// judges the reply against it and clears it. A request still pending at the next Write, at
// CloseDevice or at destruction is logged as unanswered. Mutex guards the file, Last and Request;
// Stamp, Line, WireLines and CloseRequest expect it held, while PortFailure takes it itself and
// must be called without it.
TBusTrace::TBusTrace(std::FILE* out, bool owns)
    : TCommForward(Platform::Comm()), Out(out), OwnsOut(owns),
      Last(std::chrono::steady_clock::now()) {
    Platform::RecordWireEvents(true);
    Platform::SetComm(this);
}

// The pending request is reported while the file is still open, and Inner is put back before
// fclose, so later calls through Platform::Comm() do not reach a closed file.
TBusTrace::~TBusTrace() {
    {
        std::lock_guard lock(Mutex);
        CloseRequest();
    }
    Platform::SetComm(&Inner);
    Platform::RecordWireEvents(false);
    if (OwnsOut)
        std::fclose(Out);
}

const char* TBusTrace::FailedCheck(const std::vector<std::uint8_t>& request,
                                   const std::vector<std::uint8_t>& reply) {
    // Address, function and two CRC bytes are the least a frame can hold; this also keeps the
    // indexing below in range.
    if (reply.size() < 4)
        return "short";
    const auto count = static_cast<std::uint16_t>(reply.size() - 2);
    const std::uint16_t crc = TModBus::Crc16(reply.data(), count);
    // The CRC travels high byte first, as BuildRequest sends it. It is checked before the fields
    // because a damaged frame's address or function says nothing.
    if (reply[count] != (crc >> 8) || reply[count + 1] != (crc & 0xFF))
        return "crc";
    if (request.size() < 2)
        return "";
    if (reply[0] != request[0])
        return "address";
    // A refusal echoes the function with its high bit set: 0x03 comes back as 0x83. Testing it
    // before the plain comparison keeps it from being reported as "function".
    if (reply[1] == (request[1] | 0x80))
        return "exception";
    if (reply[1] != request[1])
        return "function";
    if (request[1] == 0x06 && reply != request)
        return "echo";
    // One register makes seven bytes: address, function, byte count 2, two data bytes and two of
    // CRC, as in 02 03 02 00 D7 7C 2A.
    if (request[1] == 0x03 && (reply.size() != 7 || reply[2] != 2))
        return "length";
    return "";
}

void TBusTrace::Stamp(std::chrono::steady_clock::time_point at) {
    // An event recorded before a line already written counts from that line.
    const auto us =
        at > Last ? std::chrono::duration_cast<std::chrono::microseconds>(at - Last).count() : 0;
    // Last only moves forward, so an older event prints 0.000 and does not stretch the next line's
    // interval. A gap of 12345 microseconds prints as 12.345.
    if (at > Last)
        Last = at;
    // Integers only: the time reads the same under any LC_NUMERIC.
    std::fprintf(Out, "%lld.%03lld ", static_cast<long long>(us / 1000),
                 static_cast<long long>(us % 1000));
}

void TBusTrace::Line(const char* direction, const std::uint8_t* bytes, std::size_t count,
                     const char* check) {
    Stamp(std::chrono::steady_clock::now());
    std::fprintf(Out, "%s", direction);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(Out, " %02X", bytes[i]);
    if (count == 0)
        std::fprintf(Out, " none");
    if (check && *check)
        std::fprintf(Out, " %s", check);
    std::fputc('\n', Out);
    std::fflush(Out);
}

void TBusTrace::PortFailure(const char* step) {
    // The error is fetched before locking and printing, whose own system calls could replace it.
    const std::uint32_t error = Inner.LastError();
    const Platform::TErrorDetail detail = Inner.LastErrorDetail();
    std::lock_guard lock(Mutex);
    Stamp(std::chrono::steady_clock::now());
    if (detail.Empty())
        std::fprintf(Out, "ERR %s %s (code %" PRIu32 ")\n", step,
                     Platform::SystemErrorTextEnglish(error).c_str(), error);
    else
        std::fprintf(Out, "ERR %s %s\n", step, detail.English.c_str());
    std::fflush(Out);
}

// Events carry the time they were recorded, which may be well before this call, so each is stamped
// with its own time.
void TBusTrace::WireLines(THandle h) {
    using TKind = Platform::TWireEvent::TKind;
    for (const Platform::TWireEvent& event : Platform::TakeWireEvents(h)) {
        Stamp(event.Time);
        // Stale and foreign-unit drops are whole frames and are shown byte by byte as RX with
        // their reason; other drops give only a count.
        const bool frame = event.Kind != TKind::Dropped || std::string(event.Why) == "stale" ||
                           std::string(event.Why) == "unit";
        if (!frame) {
            std::fprintf(Out, "DROP %llu bytes %s\n", static_cast<unsigned long long>(event.Count),
                         event.Why);
            continue;
        }
        std::fprintf(Out, "%s", event.Kind == TKind::Sent ? "TX" : "RX");
        for (const std::uint8_t b : event.Bytes)
            std::fprintf(Out, " %02X", b);
        if (event.Kind == TKind::Received) {
            // FailedCheck expects the address first and a CRC last, so it gets event.Frame, while
            // the line shows event.Bytes.
            const char* check = FailedCheck(Request, event.Frame);
            if (*check)
                std::fprintf(Out, " %s", check);
            // The request is answered now; left in place, CloseRequest would also log it as "none
            // short".
            Request.clear();
        } else if (event.Kind == TKind::Dropped) {
            std::fprintf(Out, " %s", event.Why);
        }
        std::fputc('\n', Out);
    }
    std::fflush(Out);
}

void TBusTrace::CloseRequest() {
    if (!Request.empty())
        Line("RX", nullptr, 0, "short");
    Request.clear();
}

THandle TBusTrace::OpenDevice(const char* name) {
    const THandle h = Inner.OpenDevice(name);
    if (h == Platform::InvalidHandle)
        PortFailure("open");
    return h;
}

bool TBusTrace::GetState(THandle h, Platform::TDcb& dcb) {
    // PortFailure runs only when the inner call returns false, and the comma expression then
    // yields false. The other forwarding methods use the same form.
    return Inner.GetState(h, dcb) || (PortFailure("get state"), false);
}

bool TBusTrace::SetState(THandle h, const Platform::TDcb& dcb) {
    return Inner.SetState(h, dcb) || (PortFailure("set state"), false);
}

bool TBusTrace::SetupQueues(THandle h, std::uint32_t in, std::uint32_t out) {
    return Inner.SetupQueues(h, in, out) || (PortFailure("set queues"), false);
}

bool TBusTrace::SetTimeouts(THandle h, const Platform::TCommTimeouts& timeouts) {
    return Inner.SetTimeouts(h, timeouts) || (PortFailure("set time-outs"), false);
}

bool TBusTrace::Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    const bool wire = Platform::FramesDifferOnWire(h);
    {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        std::lock_guard lock(Mutex);
        // Recorded events come first: a reply among them clears Request, which CloseRequest would
        // otherwise report as unanswered.
        WireLines(h);
        CloseRequest();
        // Where wire frames differ, the TX line comes from the Sent event instead. Request is
        // stored either way, since WireLines checks replies against it.
        if (!wire)
            Line("TX", from, count, "");
        Request.assign(from, from + count);
    }
    // The lock is not held during the write, so a slow port does not block other threads' lines.
    // TX is already logged, so a quick reply cannot appear above it.
    const bool ok = Inner.Write(h, bytes, count, written);
    {
        std::lock_guard lock(Mutex);
        WireLines(h);
    }
    return ok || (PortFailure("write"), false);
}

bool TBusTrace::Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    // A local count is used because the caller's pointer may be null and the trace needs the
    // number itself.
    std::uint32_t got = 0;
    const bool ok = Inner.Read(h, buffer, count, &got);
    if (read)
        *read = got;
    if (!ok) {
        PortFailure("read");
        return false;
    }
    std::lock_guard lock(Mutex);
    WireLines(h);
    // A Modbus TCP port's reply was a line of its own, as it came.
    if (got == 0 || Platform::FramesDifferOnWire(h))
        return true;
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    // With no request pending, the bytes belong to no transaction. An exception reply left in the
    // queue is read by DiscardStaleInput before the next Write, so it still meets its own request
    // here.
    if (Request.empty()) {
        Line("RX", from, got, "stale");
    } else {
        const std::vector<std::uint8_t> reply(from, from + got);
        // Fewer bytes than asked for is "short" whatever they contain; only a full read goes
        // through the checks.
        Line("RX", from, got, got < count ? "short" : FailedCheck(Request, reply));
        Request.clear();
    }
    return true;
}

bool TBusTrace::FlushOutput(THandle h) {
    return Inner.FlushOutput(h) || (PortFailure("flush"), false);
}

bool TBusTrace::ClearError(THandle h, std::uint32_t* errors, Platform::TComStat* stat) {
    const bool ok = Inner.ClearError(h, errors, stat);
    {
        std::lock_guard lock(Mutex);
        // TCommPort::InQueue polls through here, so wire events are logged while the link is still
        // waiting for its reply.
        WireLines(h);
    }
    return ok || (PortFailure("queue"), false);
}

bool TBusTrace::CloseDevice(THandle h) {
    {
        std::lock_guard lock(Mutex);
        // Events are fetched by handle, so they are taken before the handle is closed.
        WireLines(h);
        CloseRequest();
    }
    return Inner.CloseDevice(h) || (PortFailure("close"), false);
}

std::unique_ptr<TBusTrace> TraceFromEnvironment() {
    const char* path = std::getenv("HV5_TRACE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    std::string why;
    std::FILE* file = Platform::OpenAppendNoWait(path, why);
    if (file == nullptr) {
        std::fprintf(stderr, "HV5_TRACE: cannot open %s: %s; no trace\n", path, why.c_str());
        return nullptr;
    }
    // The trace owns the file, so its destructor closes it.
    return std::make_unique<TBusTrace>(file, true);
}
