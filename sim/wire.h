#pragma once
// Timing of the controller's serial line: 1200 baud, 8 data bits, even parity,
// one stop bit, so 11 bits on the wire per character.
#include <chrono>
#include <cstddef>

namespace Sim {

using namespace std::chrono_literals;

inline constexpr std::chrono::microseconds CharTime{11 * 1'000'000 / 1200}; // 9166 us
// A frame ends after this much silence on the line.
inline constexpr std::chrono::microseconds FrameSilence{CharTime * 7 / 2};
// How long a frame of n characters takes on the wire.
constexpr std::chrono::microseconds WireTime(std::size_t chars) {
    return CharTime * static_cast<long>(chars);
}

// A controller's time between the end of a request and the start of its reply.
inline constexpr std::chrono::milliseconds DefaultProcessing{20};

// The length of a request of this function code, 0 when the frame can only
// be delimited by silence.
constexpr std::size_t RequestLength(unsigned function) {
    return function == 0x03 || function == 0x06 ? 8 : 0;
}

} // namespace Sim
