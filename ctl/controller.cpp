// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/exceptionreply.h"

#include <utility>

namespace Ctl {

// Turns the link's status codes into exceptions, so that a command can use a result without
// checking it. Each access makes one call on the link and throws ETransaction for anything but
// MbOk. The register accesses take Link.Address at the moment of the call, so changing it sends
// the next ones to another controller.
std::uint16_t TController::Read(std::uint16_t reg) {
    std::uint16_t value = 0;
    const int status = Link.ReadRegister(reg, value, Link.Address);
    if (status != MbOk)
        throw Failure("read register " + std::to_string(reg) + " (" + RegisterName(reg) + ")",
                      status, false);
    return value;
}

void TController::Write(std::uint16_t reg, std::uint16_t value) {
    const int status = Link.WriteRegister(reg, value, Link.Address);
    if (status != MbOk)
        throw Failure("write " + std::to_string(value) + " to register " + std::to_string(reg) +
                          " (" + RegisterName(reg) + ")",
                      status, false);
}

std::uint8_t TController::ReadCell(std::uint8_t cell) {
    std::uint8_t byte = 0;
    // An EEPROM access returns two statuses ORed together: 1 and 2 would arrive as 3. The true
    // passed to Failure marks such a value, which need not be a single status code.
    const std::uint8_t status = Link.ReadEeprom(cell, byte);
    if (status != MbOk)
        throw Failure("read EEPROM cell " + std::to_string(cell) + " (" + CellName(cell) + ")",
                      status, true);
    return byte;
}

void TController::WriteCell(std::uint8_t cell, std::uint8_t value) {
    const std::uint8_t status = Link.WriteEeprom(cell, value);
    if (status != MbOk)
        throw Failure("write EEPROM cell " + std::to_string(cell) + " (" + CellName(cell) + ")",
                      status, true);
}

void TController::Restart() {
    const int status = Link.Restart();
    if (status != MbOk)
        throw Failure("restart (0xFFFF to register 100)", status, false);
}

// Copies the address and delay now, since the link may move to another controller before the
// failure is reported.
ETransaction TController::Failure(std::string what, int status, bool combined) const {
    return ETransaction{std::move(what), status,     combined,
                        Link.Address,    Link.Delay, TakeExceptionReply(Link)};
}

} // namespace Ctl
