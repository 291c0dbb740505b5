// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports of the comm layer, on the sockets of platform/socket.h.
//
// A connection keeps the bytes that have come for the link in Input: what a
// raw connection received, what is left of a Telnet stream once its commands
// are taken out, or the RTU form of a Modbus TCP reply. Read, and the queue
// count of ClearError, work on Input exactly as the serial devices do on
// their queues, so that a reply split over many segments or arriving late
// is judged by the link's time-outs alone.
#include "platform/netcomm.h"

#include "platform/commtimeouts.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// ---------------------------------------------------------------------------
// Port names

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

struct TScheme {
    const char* Prefix;
    TNetKind Kind;
};

constexpr TScheme Schemes[] = {
    {"tcp://", TNetKind::Raw},
    {"rfc2217://", TNetKind::Rfc2217},
    {"mbtcp://", TNetKind::ModbusTcp},
};

// A decimal number within [low, high], digits only.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 6)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

} // namespace

bool IsNetworkPortName(const std::string& name) {
    return std::any_of(std::begin(Schemes), std::end(Schemes),
                       [&](const TScheme& s) { return StartsWithNoCase(name, s.Prefix); });
}

TNetNameFault CheckNetworkPortName(const std::string& name, TNetAddress& address) {
    const TScheme* scheme = nullptr;
    for (const TScheme& s : Schemes)
        if (StartsWithNoCase(name, s.Prefix))
            scheme = &s;
    if (!scheme)
        return TNetNameFault::NotNetwork;
    std::string rest = name.substr(std::char_traits<char>::length(scheme->Prefix));
    TNetAddress result;
    result.Kind = scheme->Kind;

    const std::size_t query = rest.find('?');
    if (query != std::string::npos) {
        const std::string option = rest.substr(query + 1);
        rest.erase(query);
        if (scheme->Kind != TNetKind::ModbusTcp || option.compare(0, 5, "unit=") != 0)
            return TNetNameFault::BadOption;
        long unit = 0;
        if (!ParseNumber(option.substr(5), 0, 255, unit))
            return TNetNameFault::BadUnit;
        if (unit == 0)
            return TNetNameFault::BroadcastUnit;
        result.Unit = static_cast<int>(unit);
    }
    std::size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return TNetNameFault::NeedsBrackets;
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return TNetNameFault::NoPort;
        result.Host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return TNetNameFault::NoPort;
        result.Host = rest.substr(0, colon);
        if (result.Host.find(':') != std::string::npos)
            return TNetNameFault::NeedsBrackets;
    }
    if (result.Host.empty())
        return TNetNameFault::NoHost;
    result.Port = rest.substr(colon + 1);
    long port = 0;
    if (!ParseNumber(result.Port, 1, 65535, port))
        return TNetNameFault::BadPort;
    address = result;
    return TNetNameFault::None;
}

bool ParseNetworkPortName(const std::string& name, TNetAddress& address) {
    return CheckNetworkPortName(name, address) == TNetNameFault::None;
}

const char* NetNameFaultText(TNetNameFault fault) {
    switch (fault) {
    case TNetNameFault::None:
        return "";
    case TNetNameFault::NotNetwork:
        return "not a network port: the kinds are tcp://, rfc2217:// and mbtcp://";
    case TNetNameFault::BadOption:
        return "the only option is ?unit=N, and only for mbtcp://";
    case TNetNameFault::BadUnit:
        return "unit= must be a number from 1 to 255";
    case TNetNameFault::NeedsBrackets:
        return "an IPv6 address goes in brackets, e.g. [::1]:502";
    case TNetNameFault::NoPort:
        return "no :PORT after the host";
    case TNetNameFault::NoHost:
        return "no host before the port";
    case TNetNameFault::BadPort:
        return "the port must be a number from 1 to 65535";
    case TNetNameFault::BroadcastUnit:
        return "unit=0 is a gateway's broadcast: every controller behind it would take the "
               "writes, and none answers; give the controller's unit, 1 to 255";
    }
    return "";
}

namespace {

using Clock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

// The comm layer keeps its own copy of the CRC of Modbus over serial line:
// the platform knows nothing of the link. Returns the CRC register; its low
// byte goes on the wire first.
std::uint16_t RtuCrc(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Telnet (RFC 854) and its COM-PORT-OPTION (RFC 2217).
namespace Telnet {
constexpr std::uint8_t Se = 240, Sb = 250, Will = 251, Wont = 252, Do = 253, Dont = 254, Iac = 255;
constexpr std::uint8_t Binary = 0, SuppressGoAhead = 3, ComPort = 44;
// Client commands; the server answers each with the same plus 100.
// SET-BAUDRATE (1) to SET-STOPSIZE (4), SET-DATASIZE (2) and SET-PARITY (3)
// between them: sent and answered in that order.
constexpr std::uint8_t SetBaudRate = 1, SetStopSize = 4;
constexpr std::uint8_t ServerOffset = 100;
} // namespace Telnet

struct TConnection {
    TNetAddress Address;
    Net::TSocket Socket = Net::NoSocket;
    TCommTimeouts Timeouts{};
    TDcb Dcb{};
    TBytes Input;                   // bytes for the link, MaxInputBytes at most
    std::vector<TWireEvent> Events; // while a monitor records them

    // Telnet: the decoder's state, the sub-negotiation being read, the
    // answers that must go out, what we have offered, and the last answer
    // of the server to each COM-PORT command (empty: none yet).
    enum class TState : std::uint8_t { Data, Iac, Option, Sub, SubIac } State = TState::Data;
    std::uint8_t Command = 0;
    TBytes SubOption;         // MaxSubOptionBytes at most
    bool SubOverflow = false; // the sub-negotiation went beyond it: not taken
    TBytes Answers;
    bool SaidWill[256]{}; // WILL or WONT sent for the option
    bool SaidDo[256]{};   // DO or DONT sent
    TBytes PortReply[8];

    // Modbus TCP: the RTU request being written, the received MBAP bytes not
    // yet a whole frame, the transaction waiting for its reply, and one
    // given up on whose answer has not come yet.
    TBytes Request;
    TBytes Mbap;
    std::uint16_t Transaction = 0;
    std::uint8_t RequestAddress = 0;
    std::uint8_t RequestUnit = 0;
    bool Pending = false;
    bool Abandoned = false;
};

thread_local std::uint32_t NetLastError = 0;
thread_local TErrorDetail NetLastDetail;
thread_local bool NetErrorIsLast = false;
thread_local bool NetOpenIsLast = false;
thread_local std::string NetLastDevice;

std::atomic<std::uint64_t> OverflowBytes{0};
std::atomic<std::uint64_t> StaleReplies{0};
std::atomic<int> WireRecorders{0};

bool Fail(std::uint32_t error, TErrorDetail detail = {}) {
    NetLastError = error;
    NetLastDetail = std::move(detail);
    NetErrorIsLast = true;
    return false;
}

// ---------------------------------------------------------------------------
// What was thrown away, and the monitor's record

constexpr std::size_t MaxEvents = 64;
constexpr std::size_t ShownDroppedBytes = 16;

void Record(TConnection& c, TWireEvent event) {
    if (WireRecorders.load(std::memory_order_relaxed) <= 0)
        return;
    event.Time = Clock::now();
    if (c.Events.size() + 1 >= MaxEvents) {
        // A flood of events sums into one line: the monitor's record is
        // bounded like the input.
        if (c.Events.size() + 1 == MaxEvents) {
            TWireEvent more;
            more.Time = event.Time;
            more.Why = "more";
            c.Events.push_back(std::move(more));
        }
        TWireEvent& last = c.Events.back();
        last.Count += event.Kind == TWireEvent::TKind::Dropped ? event.Count : event.Bytes.size();
        last.Time = event.Time;
        return;
    }
    // Overflow goes on for as long as the peer sends: one event per read.
    if (event.Kind == TWireEvent::TKind::Dropped && !c.Events.empty() &&
        c.Events.back().Kind == TWireEvent::TKind::Dropped &&
        std::strcmp(c.Events.back().Why, "overflow") == 0 &&
        std::strcmp(event.Why, "overflow") == 0) {
        c.Events.back().Count += event.Count;
        c.Events.back().Time = event.Time;
        return;
    }
    c.Events.push_back(std::move(event));
}

void Dropped(TConnection& c, const char* why, const std::uint8_t* bytes, std::size_t count,
             bool wholeFrame) {
    if (wholeFrame)
        StaleReplies.fetch_add(1, std::memory_order_relaxed);
    else
        OverflowBytes.fetch_add(count, std::memory_order_relaxed);
    TWireEvent event;
    event.Kind = TWireEvent::TKind::Dropped;
    event.Why = why;
    event.Count = count;
    const std::size_t shown = wholeFrame ? count : std::min(count, ShownDroppedBytes);
    event.Bytes.assign(bytes, bytes + shown);
    Record(c, std::move(event));
}

// Bytes for the link, within MaxInputBytes: what does not fit is dropped.
void AppendInput(TConnection& c, const std::uint8_t* bytes, std::size_t count) {
    const std::size_t room =
        c.Input.size() < MaxInputBytes ? MaxInputBytes - c.Input.size() : std::size_t{0};
    const std::size_t take = std::min(room, count);
    c.Input.insert(c.Input.end(), bytes, bytes + take);
    if (take < count)
        Dropped(c, "overflow", bytes + take, count - take, false);
}

// ---------------------------------------------------------------------------
// Telnet decoding

void AnswerOption(TConnection& c, std::uint8_t command, std::uint8_t option) {
    using namespace Telnet;
    const bool wanted = option == Binary || option == SuppressGoAhead || option == ComPort;
    std::uint8_t answer = 0;
    if (command == Do)
        answer = wanted ? Will : Wont;
    else if (command == Will)
        answer = wanted ? Do : Dont;
    else
        return; // WONT/DONT: nothing to agree to
    // Said[] keeps the answer to each option once, or the two sides would
    // echo each other's agreements for ever.
    bool(&said)[256] = (answer == Will || answer == Wont) ? c.SaidWill : c.SaidDo;
    if (said[option])
        return;
    said[option] = true;
    c.Answers.insert(c.Answers.end(), {Iac, answer, option});
}

void EndSubOption(TConnection& c) {
    using namespace Telnet;
    if (c.SubOverflow || c.SubOption.size() < 2 || c.SubOption[0] != ComPort)
        return;
    const std::uint8_t command = c.SubOption[1];
    if (command > ServerOffset && command <= ServerOffset + SetStopSize)
        c.PortReply[command - ServerOffset].assign(c.SubOption.begin() + 2, c.SubOption.end());
}

// A sub-negotiation that goes on beyond its bound is not one we know: the
// rest of it up to IAC SE is dropped, and so is the whole at its end.
void AppendSubOption(TConnection& c, std::uint8_t b) {
    if (c.SubOption.size() < MaxSubOptionBytes) {
        c.SubOption.push_back(b);
        return;
    }
    c.SubOverflow = true;
    Dropped(c, "overflow", &b, 1, false);
}

void DecodeTelnet(TConnection& c, const std::uint8_t* bytes, std::size_t count) {
    using namespace Telnet;
    using S = TConnection::TState;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (c.State) {
        case S::Data:
            if (b == Iac)
                c.State = S::Iac;
            else
                AppendInput(c, &b, 1);
            break;
        case S::Iac:
            if (b == Iac) {
                AppendInput(c, &b, 1);
                c.State = S::Data;
            } else if (b >= Will && b <= Dont) {
                c.Command = b;
                c.State = S::Option;
            } else if (b == Sb) {
                c.SubOption.clear();
                c.SubOverflow = false;
                c.State = S::Sub;
            } else {
                c.State = S::Data; // NOP, GA and the like carry nothing for us
            }
            break;
        case S::Option:
            AnswerOption(c, c.Command, b);
            c.State = S::Data;
            break;
        case S::Sub:
            if (b == Iac)
                c.State = S::SubIac;
            else
                AppendSubOption(c, b);
            break;
        case S::SubIac:
            if (b == Se) {
                EndSubOption(c);
                c.State = S::Data;
            } else {
                AppendSubOption(c, b);
                c.State = S::Sub;
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Modbus TCP framing

// The length of the RTU request at the front of frame, 0 while it cannot be
// told yet. Functions 1 ... 6 have a fixed frame; 15 and 16 say their count.
std::size_t RtuRequestLength(const TBytes& frame) {
    if (frame.size() < 2)
        return 0;
    const std::uint8_t function = frame[1];
    if (function >= 1 && function <= 6)
        return 8;
    if (function == 15 || function == 16)
        return frame.size() < 7 ? 0 : 9u + frame[6];
    return frame.size(); // others: the whole write is taken for one frame
}

void SendMbap(TConnection& c, TBytes& out) {
    while (const std::size_t length = RtuRequestLength(c.Request)) {
        if (c.Request.size() < length)
            return;
        const std::uint16_t crc = RtuCrc(c.Request.data(), length - 2);
        const bool crcGood = c.Request[length - 2] == (crc & 0xFF) &&
                             c.Request[length - 1] == (crc >> 8) && length >= 4;
        // A frame whose CRC fails is ignored, as every slave on a line would.
        if (crcGood) {
            ++c.Transaction;
            c.RequestAddress = c.Request[0];
            c.RequestUnit =
                c.Address.Unit >= 0 ? static_cast<std::uint8_t>(c.Address.Unit) : c.Request[0];
            c.Pending = true;
            const std::size_t pdu = length - 3;
            const std::size_t mbapLength = pdu + 1;
            const std::size_t start = out.size();
            out.insert(out.end(), {static_cast<std::uint8_t>(c.Transaction >> 8),
                                   static_cast<std::uint8_t>(c.Transaction), 0, 0,
                                   static_cast<std::uint8_t>(mbapLength >> 8),
                                   static_cast<std::uint8_t>(mbapLength), c.RequestUnit});
            out.insert(out.end(), c.Request.begin() + 1, c.Request.begin() + 1 + pdu);
            TWireEvent sent;
            sent.Kind = TWireEvent::TKind::Sent;
            sent.Bytes.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
            Record(c, std::move(sent));
        }
        c.Request.erase(c.Request.begin(), c.Request.begin() + length);
    }
}

// Takes whole MBAP frames out of c.Mbap. The reply to the pending
// transaction becomes an RTU frame in Input; a reply to an earlier one (a
// late answer) or to another unit is dropped. A header that cannot be one
// (another protocol, a length out of range) leaves no way to find the next
// frame: all received bytes go.
void DecodeMbap(TConnection& c) {
    while (c.Mbap.size() >= 7) {
        const std::size_t length = c.Mbap[4] << 8 | c.Mbap[5];
        if (c.Mbap[2] != 0 || c.Mbap[3] != 0 || length < 2 || length > 254) {
            Dropped(c, "header", c.Mbap.data(), c.Mbap.size(), false);
            c.Mbap.clear();
            return;
        }
        const std::size_t size = 6 + length;
        if (c.Mbap.size() < size)
            return;
        const std::uint16_t transaction = static_cast<std::uint16_t>(c.Mbap[0] << 8 | c.Mbap[1]);
        const bool ours = transaction == c.Transaction;
        if (ours && c.Pending && c.Mbap[6] == c.RequestUnit) {
            TBytes rtu;
            rtu.push_back(c.RequestAddress);
            rtu.insert(rtu.end(), c.Mbap.begin() + 7, c.Mbap.begin() + size);
            const std::uint16_t crc = RtuCrc(rtu.data(), rtu.size());
            rtu.push_back(static_cast<std::uint8_t>(crc));
            rtu.push_back(static_cast<std::uint8_t>(crc >> 8));
            AppendInput(c, rtu.data(), rtu.size());
            c.Pending = false;
            TWireEvent received;
            received.Kind = TWireEvent::TKind::Received;
            received.Bytes.assign(c.Mbap.begin(), c.Mbap.begin() + size);
            received.Frame = std::move(rtu);
            Record(c, std::move(received));
        } else {
            if (ours && c.Abandoned)
                c.Abandoned = false; // its answer came: the gateway is free again
            Dropped(c, ours && c.Mbap[6] != c.RequestUnit ? "unit" : "stale", c.Mbap.data(), size,
                    true);
        }
        c.Mbap.erase(c.Mbap.begin(), c.Mbap.begin() + static_cast<std::ptrdiff_t>(size));
    }
}

// ---------------------------------------------------------------------------
// Socket transfers

// Sends all of bytes before the deadline (none: without end). Returns false
// on failure; written counts what went.
bool SendAll(TConnection& c, const std::uint8_t* bytes, std::size_t count, bool hasDeadline,
             Clock::time_point deadline, std::size_t* written) {
    std::size_t done = 0;
    std::uint32_t error = 0;
    while (done < count) {
        const long n =
            Net::Send(c.Socket, bytes + done, static_cast<std::uint32_t>(count - done), error);
        if (n < 0)
            return Fail(error);
        done += static_cast<std::size_t>(n);
        if (written)
            *written = done;
        if (done == count)
            break;
        const Clock::time_point now = Clock::now();
        if (hasDeadline && now >= deadline)
            break; // as a serial port: success with what was written
        if (Net::WaitWritable(c.Socket, hasDeadline ? MsUntil(deadline, now) : -1, error) < 0)
            return Fail(error);
    }
    return true;
}

bool SendAnswers(TConnection& c) {
    if (c.Answers.empty())
        return true;
    TBytes answers;
    answers.swap(c.Answers);
    return SendAll(c, answers.data(), answers.size(), true,
                   Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs), nullptr);
}

// Takes in what the socket holds now, without waiting, until it would block
// or PumpChunks reads have been made: a close right behind the last bytes is
// seen now, not at the next transaction, and a peer that sends faster than
// we read cannot hold the call. A peer that closed or reset the connection
// fails: the port has gone away, whatever came before.
constexpr int PumpChunks = 16;

bool Pump(TConnection& c) {
    std::uint8_t chunk[1024];
    std::uint32_t error = 0;
    for (int reads = 0; reads < PumpChunks; ++reads) {
        const long n = Net::Receive(c.Socket, chunk, sizeof chunk, error);
        if (n == Net::ReceiveClosed)
            return Fail(error, {"serwer zamknął połączenie", "the server closed the connection"});
        if (n < 0)
            return Fail(error);
        if (n == 0)
            break;
        switch (c.Address.Kind) {
        case TNetKind::Raw:
            AppendInput(c, chunk, static_cast<std::size_t>(n));
            break;
        case TNetKind::Rfc2217:
            DecodeTelnet(c, chunk, static_cast<std::size_t>(n));
            break;
        case TNetKind::ModbusTcp:
            // Whole frames leave c.Mbap at once: it holds at most one
            // unfinished frame (260 bytes) and a chunk.
            c.Mbap.insert(c.Mbap.end(), chunk, chunk + n);
            DecodeMbap(c);
            break;
        }
    }
    return SendAnswers(c);
}

// ---------------------------------------------------------------------------
// RFC 2217 line settings

void AppendComPort(TBytes& out, std::uint8_t command, const TBytes& value) {
    using namespace Telnet;
    out.insert(out.end(), {Iac, Sb, ComPort, command});
    for (const std::uint8_t b : value) {
        out.push_back(b);
        if (b == Iac)
            out.push_back(Iac);
    }
    out.insert(out.end(), {Iac, Se});
}

// The words for a COM-PORT value, as a user would set it.
std::string LineValueText(std::uint8_t command, const TBytes& value, bool english) {
    switch (command) {
    case 1: {
        std::uint32_t baud = 0;
        for (const std::uint8_t b : value)
            baud = baud << 8 | b;
        return std::to_string(baud) + (english ? " baud" : " bodów");
    }
    case 2:
        return std::to_string(value.empty() ? 0 : value[0]) +
               (english ? " data bits" : " bitów danych");
    case 3: {
        static const char* const english5[] = {"parity NONE", "parity ODD", "parity EVEN",
                                               "parity MARK", "parity SPACE"};
        static const char* const polish5[] = {
            "bez parzystości (NONE)", "parzystość nieparzysta (ODD)", "parzystość parzysta (EVEN)",
            "parzystość MARK", "parzystość SPACE"};
        const int parity = value.empty() ? 0 : value[0];
        if (parity >= 1 && parity <= 5)
            return (english ? english5 : polish5)[parity - 1];
        return (english ? "parity code " : "parzystość o kodzie ") + std::to_string(parity);
    }
    default: {
        const int stop = value.empty() ? 0 : value[0];
        return (stop == 3 ? std::string("1.5") : std::to_string(stop)) +
               (english ? " stop bits" : " bitów stopu");
    }
    }
}

// Sends the four line settings and waits for the server's answer to each.
// A server that answers with other values refuses them (EINVAL, with what
// it answered); one that does not answer within the connect time-out fails
// with ETIMEDOUT.
bool SetServerLine(TConnection& c, const TDcb& dcb) {
    using namespace Telnet;
    if (dcb.Parity > 4 || (dcb.StopBits != 0 && dcb.StopBits != 2) || dcb.ByteSize < 5 ||
        dcb.ByteSize > 8)
        return Fail(EINVAL);
    const std::uint32_t baud = dcb.BaudRate;
    const TBytes wanted[5] = {
        {},
        {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
         static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)},
        {dcb.ByteSize},
        // RFC 2217 counts parity from 1 (none, odd, even, mark, space).
        {static_cast<std::uint8_t>(dcb.Parity + 1)},
        {static_cast<std::uint8_t>(dcb.StopBits == 0 ? 1 : 2)},
    };
    TBytes out;
    for (std::uint8_t command = SetBaudRate; command <= SetStopSize; ++command) {
        c.PortReply[command].clear();
        AppendComPort(out, command, wanted[command]);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    if (!SendAll(c, out.data(), out.size(), true, deadline, nullptr))
        return false;
    std::uint32_t error = 0;
    for (;;) {
        bool all = true;
        for (std::uint8_t command = SetBaudRate; command <= SetStopSize; ++command)
            all = all && !c.PortReply[command].empty();
        if (all)
            break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Fail(ETIMEDOUT);
        const int r = Net::WaitReadable(c.Socket, MsUntil(deadline, now), error);
        if (r < 0)
            return Fail(error);
        if (r > 0 && !Pump(c))
            return false;
    }
    for (std::uint8_t command = SetBaudRate; command <= SetStopSize; ++command)
        if (c.PortReply[command] != wanted[command])
            return Fail(
                EINVAL,
                {"serwer RFC 2217 na żądanie: " + LineValueText(command, wanted[command], false) +
                     " odpowiedział: " + LineValueText(command, c.PortReply[command], false),
                 "the RFC 2217 server answered " + LineValueText(command, wanted[command], true) +
                     " with " + LineValueText(command, c.PortReply[command], true)});
    return true;
}

// The link has given up on the pending transaction: its answer is awaited
// (GatewayAnswerMs at most) and thrown away, so that the gateway has nothing
// of ours left to work through when the next request comes.
bool AwaitAbandoned(TConnection& c) {
    c.Pending = false;
    c.Abandoned = true;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(GatewayAnswerMs);
    std::uint32_t error = 0;
    while (c.Abandoned) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        const int r = Net::WaitReadable(c.Socket, MsUntil(deadline, now), error);
        if (r < 0)
            return Fail(error);
        if (r > 0 && !Pump(c))
            return false;
    }
    // Not answered in time: a later answer is stale all the same, by its id.
    c.Abandoned = false;
    return true;
}

// ---------------------------------------------------------------------------
// The comm layer

class TNetComm final : public TCommApi {
public:
    explicit TNetComm(TCommApi& devices) : Devices(devices) {}

    THandle OpenDevice(const char* name) override {
        const std::string portName = name ? MappedPortName(name) : "";
        if (!IsNetworkPortName(portName)) {
            NetOpenIsLast = false;
            return Forwarded(Devices.OpenDevice(name), InvalidHandle);
        }
        NetOpenIsLast = true;
        NetLastDevice = portName;
        auto c = std::make_shared<TConnection>();
        if (!ParseNetworkPortName(portName, c->Address)) {
            Fail(EINVAL);
            return InvalidHandle;
        }
        std::uint32_t error = 0;
        c->Socket = Net::Connect(c->Address.Host, c->Address.Port, ConnectTimeoutMs, error);
        if (c->Socket == Net::NoSocket) {
            if (Net::IsNoSuchHost(error))
                Fail(error, {"nie ma hosta o nazwie " + c->Address.Host,
                             "no such host " + c->Address.Host});
            else
                Fail(error);
            return InvalidHandle;
        }
        c->Dcb.DCBlength = sizeof(TDcb);
        c->Dcb.BaudRate = 9600;
        c->Dcb.ByteSize = 8;
        if (c->Address.Kind == TNetKind::Rfc2217 && !OfferTelnet(*c)) {
            Net::Close(c->Socket);
            return InvalidHandle;
        }
        const THandle h = Net::HandleOf(c->Socket);
        std::lock_guard lock(Mutex);
        Connections[h] = c;
        return h;
    }

    bool GetState(THandle h, TDcb& dcb) override {
        if (auto c = Find(h)) {
            dcb = c->Dcb;
            return true;
        }
        return Forwarded(Devices.GetState(h, dcb), false);
    }

    bool SetState(THandle h, const TDcb& dcb) override {
        if (auto c = Find(h)) {
            if (c->Address.Kind == TNetKind::Rfc2217 && !SetServerLine(*c, dcb))
                return false;
            c->Dcb = dcb;
            return true;
        }
        return Forwarded(Devices.SetState(h, dcb), false);
    }

    bool SetupQueues(THandle h, std::uint32_t in, std::uint32_t out) override {
        if (Find(h))
            return true;
        return Forwarded(Devices.SetupQueues(h, in, out), false);
    }

    bool SetTimeouts(THandle h, const TCommTimeouts& timeouts) override {
        if (auto c = Find(h)) {
            c->Timeouts = timeouts;
            return true;
        }
        return Forwarded(Devices.SetTimeouts(h, timeouts), false);
    }

    bool Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) override;
    bool Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;

    bool FlushOutput(THandle h) override {
        // Every write has gone to the socket already, with no delay of Nagle's.
        if (Find(h))
            return true;
        return Forwarded(Devices.FlushOutput(h), false);
    }

    bool ClearError(THandle h, std::uint32_t* errors, TComStat* stat) override {
        auto c = Find(h);
        if (!c)
            return Forwarded(Devices.ClearError(h, errors, stat), false);
        if (!Pump(*c))
            return false;
        if (errors)
            *errors = 0;
        if (stat) {
            *stat = TComStat{};
            stat->cbInQue = static_cast<std::uint32_t>(c->Input.size());
        }
        return true;
    }

    bool CloseDevice(THandle h) override {
        std::shared_ptr<TConnection> c;
        {
            std::lock_guard lock(Mutex);
            const auto it = Connections.find(h);
            if (it != Connections.end()) {
                c = it->second;
                Connections.erase(it);
            }
        }
        if (!c)
            return Forwarded(Devices.CloseDevice(h), false);
        Net::Close(c->Socket);
        return true;
    }

    bool FailedCloseReleases() override { return Devices.FailedCloseReleases(); }

    std::uint32_t LastError() override {
        return NetErrorIsLast ? NetLastError : Devices.LastError();
    }

    TErrorDetail LastErrorDetail() override {
        return NetErrorIsLast ? NetLastDetail : Devices.LastErrorDetail();
    }

    std::vector<TWireEvent> TakeEvents(THandle h) {
        auto c = Find(h);
        if (!c)
            return {};
        std::vector<TWireEvent> events;
        events.swap(c->Events);
        return events;
    }

    bool DiffersOnWire(THandle h) {
        auto c = Find(h);
        return c && c->Address.Kind == TNetKind::ModbusTcp;
    }

    std::string ErrorText(std::uint32_t error) override { return Devices.ErrorText(error); }

    std::string LastDevice() override {
        return NetOpenIsLast ? NetLastDevice : Devices.LastDevice();
    }

private:
    // A device call's result; a failure makes the device's error the last one.
    template <typename T> T Forwarded(T result, T failure) {
        if (result == failure)
            NetErrorIsLast = false;
        return result;
    }

    std::shared_ptr<TConnection> Find(THandle h) {
        std::lock_guard lock(Mutex);
        const auto it = Connections.find(h);
        return it == Connections.end() ? nullptr : it->second;
    }

    // Binary transmission both ways (a frame has every byte value), no
    // go-aheads, and the COM-PORT-OPTION. The server's agreement is read
    // with the data that follows; SetState waits for the answers it needs.
    static bool OfferTelnet(TConnection& c) {
        using namespace Telnet;
        for (const std::uint8_t option : {Binary, SuppressGoAhead, ComPort}) {
            AnswerOption(c, Do, option);
            AnswerOption(c, Will, option);
        }
        return SendAnswers(c);
    }

    TCommApi& Devices;
    std::mutex Mutex;
    std::map<THandle, std::shared_ptr<TConnection>> Connections;
};

bool TNetComm::Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) {
    auto c = Find(h);
    if (!c)
        return Forwarded(Devices.Write(h, bytes, count, written), false);
    if (written)
        *written = 0;
    const std::uint64_t totalMs = WriteTotalMs(c->Timeouts, count);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    TBytes out;
    switch (c->Address.Kind) {
    case TNetKind::Raw:
        out.assign(from, from + count);
        break;
    case TNetKind::Rfc2217:
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(from[i]);
            if (from[i] == Telnet::Iac)
                out.push_back(Telnet::Iac); // a data byte 255 goes doubled
        }
        break;
    case TNetKind::ModbusTcp:
        if (c->Pending && !AwaitAbandoned(*c))
            return false;
        // A new request: whatever the link has not read is an earlier
        // transaction's answer, come after the link cleared its queue.
        if (c->Request.empty() && !c->Input.empty()) {
            StaleReplies.fetch_add(1, std::memory_order_relaxed);
            TWireEvent unread;
            unread.Why = "unread";
            unread.Count = c->Input.size();
            Record(*c, std::move(unread));
            c->Input.clear();
        }
        c->Request.insert(c->Request.end(), from, from + count);
        SendMbap(*c, out);
        break;
    }
    std::size_t sent = 0;
    if (!SendAll(*c, out.data(), out.size(), totalMs != 0, deadline, &sent))
        return false;
    if (written)
        *written = sent == out.size() ? count : 0;
    return true;
}

bool TNetComm::Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    auto c = Find(h);
    if (!c)
        return Forwarded(Devices.Read(h, buffer, count, read), false);
    std::uint32_t got = 0;
    if (read)
        *read = 0;
    TReadTimer timer(c->Timeouts, count);
    auto* into = static_cast<std::uint8_t*>(buffer);
    std::uint32_t error = 0;

    for (bool first = true;; first = false) {
        const std::uint32_t take =
            std::min<std::uint32_t>(count - got, static_cast<std::uint32_t>(c->Input.size()));
        if (take > 0) {
            std::copy_n(c->Input.begin(), take, into + got);
            c->Input.erase(c->Input.begin(), c->Input.begin() + take);
            got += take;
            if (read)
                *read = got;
            timer.BytesCame();
        }
        if (got == count || (timer.Immediate() && !first))
            break;
        int waitMs = -1;
        if (!timer.NextWait(got, waitMs))
            break;
        const int r = Net::WaitReadable(c->Socket, waitMs, error);
        if (r < 0)
            return Fail(error);
        if ((r > 0 || timer.Immediate()) && !Pump(*c))
            return false;
    }
    return true;
}

TNetComm& TheNetComm() {
    static TNetComm comm(SystemComm());
    return comm;
}

} // namespace

TCommApi& NetworkAndDevices() {
    return TheNetComm();
}

TNetDrops NetworkDrops() {
    return {OverflowBytes.load(std::memory_order_relaxed),
            StaleReplies.load(std::memory_order_relaxed)};
}

void RecordWireEvents(bool on) {
    WireRecorders.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

bool FramesDifferOnWire(THandle h) {
    return TheNetComm().DiffersOnWire(h);
}

std::vector<TWireEvent> TakeWireEvents(THandle h) {
    return TheNetComm().TakeEvents(h);
}

} // namespace Platform
