// SPDX-License-Identifier: GPL-3.0-or-later
// scan: one read of the temperature at each address of a range.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/registers.h"
#include "platform/netcomm.h"

#include <ostream>

namespace Ctl {

using nlohmann::json;

namespace {

// From handing the request to the port until a reply's first byte can be
// read, less the controller's turnaround: the 8-byte request and that byte on
// the line (11-bit characters, rounded up), and a margin for the scheduling
// of the two ends.
std::int32_t FirstByteMs(std::uint32_t baud) {
    constexpr std::int32_t schedulingMs = 10;
    return schedulingMs +
           (baud == 0 ? 0 : static_cast<std::int32_t>((9 * 11000 + baud - 1) / baud));
}

// A Modbus TCP gateway answers once the whole reply has crossed its serial
// line, and a silent unit with exception 0B after a time-out of its own:
// there the first byte is the whole answer, and it is waited for up to the
// delay. The port itself waits for an answer given up on before it sends
// the next request (Platform::GatewayAnswerMs).
bool ThroughGateway(const TModBus& link) {
    Platform::TNetAddress address;
    return Platform::ParseNetworkPortName(Platform::MappedPortName(link.Name().c_str()), address) &&
           address.Kind == Platform::TNetKind::ModbusTcp;
}

} // namespace

int Scan(const TContext& c, const TScanOptions& o) {
    if (o.From > o.To)
        throw EUsage{"--from " + std::to_string(o.From) + " is above --to " + std::to_string(o.To),
                     ScanUsage};
    TModBus& link = c.Controller.Link;
    // A silent address is known once its reply's first byte is overdue: the
    // fast wait with a short limit for that byte (through a gateway: Delay),
    // whatever the wait mode of the other commands; a reply that has begun
    // still has Delay.
    struct TScanWait {
        TModBus& Link;
        TWaitMode Mode = Link.WaitMode;
        std::int32_t FirstByte = Link.FirstByteWait;
        ~TScanWait() {
            Link.WaitMode = Mode;
            Link.FirstByteWait = FirstByte;
        }
    } restore{link};
    link.WaitMode = TWaitMode::Fast;
    link.FirstByteWait =
        ThroughGateway(link) ? 0 : FirstByteMs(link.State().BaudRate) + o.Turnaround;
    const int total = o.To - o.From + 1;
    TProgress progress(c.Io, "scanning", total);
    json found = json::array();
    json wrong = json::array();
    std::string foundText;
    for (int address = o.From; address <= o.To; ++address) {
        progress.Show(address - o.From, foundText.empty() ? "" : "found:" + foundText);
        // The link checks a reply's address against its own.
        link.Address = static_cast<std::uint8_t>(address);
        std::uint16_t value = 0;
        const int status = link.ReadRegister(RegTemperature, value, link.Address);
        if (status == MbOk) {
            const int tenths = static_cast<std::int16_t>(value);
            found.push_back({{"address", address}, {"temperature_c", TenthsJson(tenths)}});
            foundText += ' ';
            foundText += std::to_string(address);
            if (!c.Common.Json) {
                progress.Clear();
                c.Line("address " + std::to_string(address) + ": answered, temperature " +
                       TenthsText(tenths) + " C");
            }
        } else if (status == MbBadReply) {
            wrong.push_back({{"address", address}, {"status", status}});
            if (!c.Common.Json) {
                progress.Clear();
                c.Line("address " + std::to_string(address) +
                       ": answered wrong (status -1, the reply failed its checks)");
            }
        }
    }
    progress.Show(total, foundText.empty() ? "" : "found:" + foundText);
    progress.Clear();
    json result = {{"from", o.From}, {"to", o.To}, {"found", found}, {"answered_wrong", wrong}};
    if (found.empty()) {
        const std::string message = "no controller answered at addresses " +
                                    std::to_string(o.From) + " to " + std::to_string(o.To);
        return ReportError(c.Io, c.Common.Json, message, ExitController, result);
    }
    if (c.Common.Json)
        c.Json(result);
    return ExitDone;
}

} // namespace Ctl
