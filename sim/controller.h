// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated HV5 controller: its registers, its EEPROM, its temperature and
// the Modbus RTU slave logic that answers one request frame at a time.
//
// Every public operation is thread-safe: a server thread may answer frames
// while a test reads the state or switches faults.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace Sim {

using TClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::uint8_t FactoryAddress = 2;
inline constexpr double AmbientTemperature = 20.0; // deg C

// Modbus exception codes the controller answers with.
inline constexpr std::uint8_t ExIllegalFunction = 0x01;
inline constexpr std::uint8_t ExIllegalDataAddress = 0x02;
inline constexpr std::uint8_t ExIllegalDataValue = 0x03;
inline constexpr std::uint8_t ExDeviceFailure = 0x04;

struct TControllerOptions {
    // Stored in the bus address cell at start; without it the cell decides.
    std::optional<std::uint8_t> Address;
    // Keeps the measured temperature at this value (deg C) instead of the model.
    std::optional<double> FixedTemperature;
    // Keeps the measured temperature at what this gives for the seconds
    // since the controller was made, on Clock (a test's schedule), instead
    // of the model; FixedTemperature, when set, wins.
    std::function<double(double seconds)> Profile;
    double TimeConstantS = 60.0;
    // When set, the EEPROM lives in this file: loaded at start (created with
    // the defaults when missing), rewritten atomically on every cell write.
    std::string EepromFile;
    TClock Clock; // steady_clock when empty
};

// Misbehaviour for tests and demonstrations. A silent controller and one that
// answers with exceptions do not act on requests; a dropped, late, corrupted
// or padded reply belongs to a request that was carried out.
struct TFaults {
    bool Silent = false;
    bool Exception = false;    // every request answered with ExDeviceFailure
    std::uint32_t LateMs = 0;  // added to the reply's time, for the transport
    bool CorruptCrc = false;   // the reply's CRC bytes inverted
    std::uint32_t Surplus = 0; // bytes appended to each reply
    double Drop = 0.0;         // share of replies lost, 0 ... 1
    std::uint32_t Seed = 1;    // of the drop's random choice
};

class THv5Controller {
public:
    // Throws std::runtime_error when the EEPROM file cannot be read or made,
    // std::invalid_argument for a time constant that is not positive.
    explicit THv5Controller(TControllerOptions options = {});

    // The reply to one complete request frame; empty when the controller
    // stays silent (not addressed to it, bad CRC, broadcast, a fault).
    std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> request);

    void SetFaults(const TFaults& faults); // also restarts the drop's random sequence
    TFaults Faults() const;

    std::uint8_t BusAddress() const; // the address it answers at now
    std::int16_t TemperatureTenths();
    void FixTemperature(std::optional<double> celsius);
    std::uint16_t Setpoint() const;
    std::uint16_t Display() const;
    std::uint16_t Heating() const;
    std::uint8_t Cell(std::uint8_t cell) const;
    // As a write through the bus: persisted. Throws std::runtime_error when
    // the file cannot be written.
    void SetCell(std::uint8_t cell, std::uint8_t value);
    std::uint32_t Restarts() const;

    // The factory EEPROM: Kp, Ti, Td, Tp as IEEE-754 singles (most significant
    // byte first), bus address 2, every other cell erased (0xFF).
    static std::array<std::uint8_t, 256> DefaultEeprom();

private:
    // A Modbus exception code, or 0 when the register operation succeeded.
    std::uint8_t ReadHolding(std::uint16_t reg, std::uint16_t& value);
    std::uint8_t WriteHolding(std::uint16_t reg, std::uint16_t value);
    void AdvanceTemperature();
    void Restart();     // takes the bus address from its cell
    void StoreEeprom(); // throws std::runtime_error

    TControllerOptions Options;
    mutable std::mutex Mutex;
    std::array<std::uint8_t, 256> Eeprom;
    std::uint8_t Address;
    std::uint16_t SetpointValue = 400;
    std::uint16_t DisplayValue = 1;
    std::uint16_t HeatingValue = 0;
    std::uint16_t Pointer = 0;
    std::uint32_t RestartCount = 0;
    double Temperature = AmbientTemperature;
    std::chrono::steady_clock::time_point ModelTime;
    std::chrono::steady_clock::time_point Made; // for Profile
    TFaults FaultSet;
    std::mt19937 Random;
};

// What the controllers sharing one line make of a request: each sees it, the
// one addressed answers. Bytes is empty when none does; LateMs is the late
// fault of the one that answered. Addresses are expected to differ: should
// two controllers share one, the first in the list answers.
struct TBusReply {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t LateMs = 0;
};
TBusReply AnswerOnBus(std::span<THv5Controller* const> controllers,
                      std::span<const std::uint8_t> request);

// Frames as the master builds them, CRC included, for tests and tools.
std::vector<std::uint8_t> ReadRequest(std::uint8_t slave, std::uint16_t reg,
                                      std::uint16_t quantity = 1);
std::vector<std::uint8_t> WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
// Appends the CRC of the bytes, low-order byte first as the line carries it.
void AppendCrc(std::vector<std::uint8_t>& frame);
bool CrcValid(std::span<const std::uint8_t> frame);

} // namespace Sim
