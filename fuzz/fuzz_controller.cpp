// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the simulated controller's request handling: frames of any length
// and content, one after the other against one controller, each answer
// checked against a small model of the controller written again here. A frame
// is a length byte (low six bits; the top bit asks the harness to put the
// right CRC behind the bytes, so that the fuzzer reaches the registers) and
// that many bytes.
#include "fuzz/fuzzinput.h"
#include "sim/controller.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace {

using Fuzz::TBytes;

constexpr double FixedCelsius = 21.5;

// What the controller should hold, and answer with.
struct TModel {
    std::uint8_t Address = 2;
    std::uint16_t Setpoint = 400;
    std::uint16_t Display = 1;
    std::uint16_t Heating = 0;
    std::uint16_t Pointer = 0;
    std::array<std::uint8_t, 256> Eeprom = Sim::THv5Controller::DefaultEeprom();

    TBytes Exception(std::uint8_t function, std::uint8_t code) const {
        return Fuzz::WithCrc({Address, static_cast<std::uint8_t>(function | 0x80), code});
    }

    // The expected reply to a frame with a good CRC addressed to us or to all.
    TBytes Answer(const TBytes& frame) {
        const std::uint8_t function = frame[1];
        if (function != 0x03 && function != 0x06)
            return Exception(function, 0x01);
        if (frame.size() != 8)
            return {};
        const auto reg = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
        const auto word = static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);
        if (function == 0x03) {
            if (word != 1)
                return Exception(function, 0x02);
            std::uint16_t value = 0;
            switch (reg) {
            case 0:
                value = static_cast<std::uint16_t>(FixedCelsius * 10);
                break;
            case 1:
                value = Setpoint;
                break;
            case 3:
                value = Display;
                break;
            case 4:
                value = Heating;
                break;
            case 100:
                value = Pointer;
                break;
            case 101:
                value = Eeprom[Pointer];
                break;
            default:
                return Exception(function, 0x02);
            }
            return Fuzz::WithCrc({Address, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value)});
        }
        switch (reg) {
        case 1:
            Setpoint = word;
            return frame;
        case 3:
            Display = word;
            return frame;
        case 4:
            Heating = word;
            return frame;
        case 100:
            if (word == 0xFFFF) {
                // Answered at the old address, then restarted at the stored one.
                const TBytes echo = frame;
                const std::uint8_t stored = Eeprom[32];
                Address = stored >= 1 && stored <= 247 ? stored : 2;
                Pointer = 0;
                return echo;
            }
            if (word > 0xFF)
                return Exception(function, 0x03);
            Pointer = word;
            return frame;
        case 101:
            if (word > 0xFF)
                return Exception(function, 0x03);
            Eeprom[Pointer] = static_cast<std::uint8_t>(word);
            return frame;
        default:
            return Exception(function, 0x02);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::TInput input(data, size);
    Sim::TControllerOptions options;
    options.FixedTemperature = FixedCelsius;
    const auto start = std::chrono::steady_clock::time_point{};
    options.Clock = [start] { return start; };
    Sim::THv5Controller controller(options);
    TModel model;

    while (!input.Empty()) {
        const std::uint8_t head = input.Byte();
        TBytes frame = input.Bytes(head & 0x3F);
        if (head & 0x80)
            frame = Fuzz::WithCrc(frame);

        const std::uint8_t address = model.Address;
        FUZZ_CHECK(controller.BusAddress() == address);
        const TBytes reply = controller.Answer(frame);

        const bool valid = frame.size() >= 4 && Fuzz::CrcHolds(frame);
        if (!valid || (frame[0] != address && frame[0] != 0)) {
            FUZZ_CHECK(reply.empty());
            continue;
        }
        // A broadcast is carried out but never answered.
        const TBytes expected = model.Answer(frame);
        if (frame[0] == 0) {
            FUZZ_CHECK(reply.empty());
        } else {
            FUZZ_CHECK(reply == expected);
            if (!reply.empty()) {
                FUZZ_CHECK(reply[0] == address);
                FUZZ_CHECK(Fuzz::CrcHolds(reply));
                FUZZ_CHECK(reply.size() == 5 || reply.size() == 7 || reply.size() == 8);
            }
        }
        FUZZ_CHECK(controller.Setpoint() == model.Setpoint);
        FUZZ_CHECK(controller.Display() == model.Display);
        FUZZ_CHECK(controller.Heating() == model.Heating);
        FUZZ_CHECK(controller.Cell(static_cast<std::uint8_t>(model.Pointer)) ==
                   model.Eeprom[model.Pointer]);
        FUZZ_CHECK(controller.BusAddress() == model.Address);
    }
    for (int cell = 0; cell < 256; ++cell)
        FUZZ_CHECK(controller.Cell(static_cast<std::uint8_t>(cell)) == model.Eeprom[cell]);
    return 0;
}
