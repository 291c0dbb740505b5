// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the fuzz targets share: the fuzzer's bytes read one at a time (zeros
// once they run out), the CRC written again bit by bit so that it checks the
// table-driven one rather than repeats it, and a check that stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace Fuzz {

using TBytes = std::vector<std::uint8_t>;

class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : Data(data), Left(size) {}

    bool Empty() const { return Left == 0; }
    std::uint8_t Byte() {
        if (Left == 0)
            return 0;
        --Left;
        return *Data++;
    }
    std::uint16_t Word() {
        const std::uint8_t high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    TBytes Bytes(std::size_t count) {
        TBytes bytes;
        while (count-- > 0 && Left > 0)
            bytes.push_back(Byte());
        return bytes;
    }

private:
    const std::uint8_t* Data;
    std::size_t Left;
};

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR.
inline std::uint16_t BitwiseCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The body with its CRC behind it, low-order byte first as the line carries it.
inline TBytes WithCrc(TBytes body) {
    const std::uint16_t crc = BitwiseCrc(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

inline bool CrcHolds(std::span<const std::uint8_t> frame) {
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = BitwiseCrc(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
    std::abort();
}

} // namespace Fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::Fuzz::Broken(#condition, __FILE__, __LINE__);                                        \
    } while (false)
