// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A controller on a pseudo-terminal that answers every request at once with
// a read reply of 235 (23.5 degrees), with no pacing of a 1200-baud line: a
// benchmark on it times the link and the port, not the line.
#include "link/tmodbus.h"
#include "tests/support/pty.h"

#include <cstdint>
#include <string>
#include <vector>

class TInstantController {
public:
    TInstantController() : Peer(Pty, ReadReply) {}

    // The device path a port opens to reach the controller.
    const std::string& Path() const { return Pty.SlavePath(); }

private:
    static std::vector<std::uint8_t> ReadReply(const TPtyPeer::TRequest& request) {
        std::vector<std::uint8_t> reply = {request[0], 0x03, 0x02, 0x00, 0xEB};
        const std::uint16_t crc = TModBus::Crc16(reply.data(), 5);
        reply.push_back(static_cast<std::uint8_t>(crc >> 8));
        reply.push_back(static_cast<std::uint8_t>(crc));
        return reply;
    }

    TPty Pty;
    TPtyPeer Peer;
};
