// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/controller.h"

#include "platform/replacefile.h"

#include "sim/wire.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Sim {

namespace {

// Answers Modbus RTU frames from a set of registers, a 256-cell EEPROM image and a first-order
// temperature model. Answer checks a frame, passes it to ReadHolding or WriteHolding, builds the
// reply and then applies the reply faults; AnswerOnBus offers one frame to several controllers.
// The public operations on a controller's state take its mutex, while the private helpers expect
// it to be held already, since a std::mutex cannot be locked twice by one thread. A changed cell
// is stored in the file before the call succeeds, and a changed bus address counts only after
// Restart.
constexpr std::uint8_t FnReadHolding = 0x03;
constexpr std::uint8_t FnWriteSingle = 0x06;
constexpr std::uint8_t BroadcastAddress = 0;

// The range a single slave may have in Modbus: 0 is the broadcast address and 248 to 255 are
// reserved. An erased cell (0xFF) therefore fails here and sends Restart to the factory address.
bool UsableAddress(std::uint8_t address) {
    return address >= 1 && address <= 247;
}

// Takes the bits of the float from the top down, so the layout does not depend on the host's byte
// order: 2.5f is 0x40200000 and fills four cells from first on with 40 20 00 00. The caller keeps
// first + 3 within the array.
void PutFloat(std::array<std::uint8_t, 256>& cells, std::uint8_t first, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int n = 0; n < 4; ++n)
        cells[first + n] = static_cast<std::uint8_t>(bits >> (24 - 8 * n));
}

// The top bit of the function code marks an exception, so a refused read (0x03) comes back as
// 0x83, followed by the code and the CRC: five bytes in all.
std::vector<std::uint8_t> ExceptionReply(std::uint8_t address, std::uint8_t function,
                                         std::uint8_t code) {
    std::vector<std::uint8_t> reply{address, static_cast<std::uint8_t>(function | 0x80), code};
    AppendCrc(reply);
    return reply;
}

// Reads errno for the reason, so a caller must see that nothing has changed it since the failed
// call.
std::runtime_error FileError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// False means only that there is no such file, which lets the constructor make one; other failures
// throw. The cells are touched only after a complete read, so the defaults in them survive a
// missing file.
bool ReadEepromFile(const std::string& path, std::array<std::uint8_t, 256>& cells) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw FileError("cannot open EEPROM file", path);
    }
    // One byte more than the image, so that a longer file shows itself: it brings total to 257 and
    // fails the size check instead of passing as its first 256 bytes.
    std::array<std::uint8_t, 257> buffer{};
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may set errno itself, and FileError needs the one from read.
            const int error = errno;
            ::close(fd);
            errno = error;
            throw FileError("cannot read EEPROM file", path);
        }
        // A read may return fewer bytes than asked for, so the loop goes on until the end of the
        // file or a full buffer.
        if (n == 0 || (total += static_cast<std::size_t>(n)) == buffer.size())
            break;
    }
    ::close(fd);
    if (total != cells.size())
        throw std::runtime_error("EEPROM file " + path + " does not hold exactly 256 bytes");
    std::copy_n(buffer.begin(), cells.size(), cells.begin());
    return true;
}

// A crash or a full disk must never leave a torn image behind, and a name
// that is not a regular file is not replaced by one (Platform::ReplaceFile).
void WriteEepromFile(const std::string& path, const std::array<std::uint8_t, 256>& cells) {
    Platform::TReplaceError error;
    const std::string_view bytes(reinterpret_cast<const char*>(cells.data()), cells.size());
    if (Platform::ReplaceFile(path, bytes, error))
        return;
    if (!error.NotRegular.empty())
        throw std::runtime_error("cannot replace " + path + ": it is " + error.NotRegular);
    // FileError takes its reason from errno, so the code reported by ReplaceFile is put there
    // first.
    errno = static_cast<int>(error.Error);
    throw FileError("cannot replace", path);
}

} // namespace

void AppendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CrcValid(std::span<const std::uint8_t> frame) {
    // Two CRC bytes need at least one byte before them; without this check, size() - 2 would wrap
    // round for a shorter frame.
    if (frame.size() < 3)
        return false;
    const std::size_t body = frame.size() - 2;
    const std::uint16_t crc = Crc16(frame.first(body));
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

std::vector<std::uint8_t> ReadRequest(std::uint8_t slave, std::uint16_t reg,
                                      std::uint16_t quantity) {
    // For slave 2, register 0 and quantity 1 the bytes are 02 03 00 00 00 01 and then the CRC.
    // Register and quantity go high byte first, the CRC low byte first.
    std::vector<std::uint8_t> frame{slave,
                                    FnReadHolding,
                                    static_cast<std::uint8_t>(reg >> 8),
                                    static_cast<std::uint8_t>(reg),
                                    static_cast<std::uint8_t>(quantity >> 8),
                                    static_cast<std::uint8_t>(quantity)};
    AppendCrc(frame);
    return frame;
}

std::vector<std::uint8_t> WriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    std::vector<std::uint8_t> frame{slave,
                                    FnWriteSingle,
                                    static_cast<std::uint8_t>(reg >> 8),
                                    static_cast<std::uint8_t>(reg),
                                    static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value)};
    AppendCrc(frame);
    return frame;
}

std::array<std::uint8_t, 256> THv5Controller::DefaultEeprom() {
    std::array<std::uint8_t, 256> cells;
    cells.fill(0xFF);
    // Cell before :: is looked up among namespaces and types only, so the method of the same name
    // does not get in the way.
    PutFloat(cells, Cell::Kp, 2.5f);
    PutFloat(cells, Cell::Ti, 120.0f);
    PutFloat(cells, Cell::Td, 30.0f);
    PutFloat(cells, Cell::Tp, 1.0f);
    cells[Cell::BusAddress] = FactoryAddress;
    return cells;
}

// FaultSet is declared before Random and so is ready when its seed is read here. No lock is taken,
// as no other thread can know the object yet.
THv5Controller::THv5Controller(TControllerOptions options)
    : Options(std::move(options)), Eeprom(DefaultEeprom()), Address(FactoryAddress),
      Random(FaultSet.Seed) {
    if (!Options.Clock)
        Options.Clock = [] { return std::chrono::steady_clock::now(); };
    // Written as a negation so that NaN is refused as well as zero and negative values.
    if (!(Options.TimeConstantS > 0.0))
        throw std::invalid_argument("the time constant must be positive");
    ModelTime = Options.Clock();
    Made = ModelTime;
    if (Options.FixedTemperature)
        Temperature = *Options.FixedTemperature;

    bool loaded = false;
    if (!Options.EepromFile.empty())
        loaded = ReadEepromFile(Options.EepromFile, Eeprom);
    // Compared before the cell is overwritten, so a file that already holds the wanted address is
    // not rewritten at each start.
    const bool changed = Options.Address && Eeprom[Cell::BusAddress] != *Options.Address;
    if (Options.Address)
        Eeprom[Cell::BusAddress] = *Options.Address;
    if (!Options.EepromFile.empty() && (!loaded || changed))
        StoreEeprom();
    // Takes the address from the final cell contents and raises the count to 1; the reset that
    // follows makes Restarts count only those requested later.
    Restart();
    RestartCount = 0;
}

void THv5Controller::StoreEeprom() {
    if (!Options.EepromFile.empty())
        WriteEepromFile(Options.EepromFile, Eeprom);
}

// Only the address and the cell pointer change; setpoint, display, heating and temperature carry
// on. An unusable address stays in its cell and is merely not used.
void THv5Controller::Restart() {
    const std::uint8_t stored = Eeprom[Cell::BusAddress];
    Address = UsableAddress(stored) ? stored : FactoryAddress;
    Pointer = 0;
    ++RestartCount;
}

// Brings Temperature up to the present. ModelTime moves in the fixed and profile cases too, so the
// model later resumes from now and does not make up for the time it was held.
void THv5Controller::AdvanceTemperature() {
    const auto now = Options.Clock();
    const double elapsed = std::chrono::duration<double>(now - ModelTime).count();
    ModelTime = now;
    if (Options.FixedTemperature) {
        Temperature = *Options.FixedTemperature;
        return;
    }
    if (Options.Profile) {
        Temperature = Options.Profile(std::chrono::duration<double>(now - Made).count());
        return;
    }
    // The setpoint is in signed tenths: 400 is 40.0 and 0xFFCE is -5.0.
    const double target =
        HeatingValue != 0 ? static_cast<std::int16_t>(SetpointValue) / 10.0 : AmbientTemperature;
    // The exact solution for a constant target, so it does not matter how often it is called. From
    // 20.0 towards 40.0 with a time constant of 60 s, 60 s give 40 - 20 * exp(-1), about 32.6.
    Temperature = target + (Temperature - target) * std::exp(-elapsed / Options.TimeConstantS);
}

std::uint8_t THv5Controller::ReadHolding(std::uint16_t reg, std::uint16_t& value) {
    switch (reg) {
    case Reg::Temperature: {
        AdvanceTemperature();
        const long tenths = std::lround(Temperature * 10.0);
        // Limited before the narrowing, which would otherwise wrap a hot reading to a negative
        // one.
        value = static_cast<std::uint16_t>(std::clamp(tenths, -32768L, 32767L));
        return 0;
    }
    case Reg::Setpoint:
        value = SetpointValue;
        return 0;
    case Reg::Display:
        value = DisplayValue;
        return 0;
    case Reg::Heating:
        value = HeatingValue;
        return 0;
    case Reg::EeAddress:
        value = Pointer;
        return 0;
    case Reg::EeData:
        // Pointer stays below 256: WriteHolding refuses larger values and Restart sets 0. Reading
        // or writing data does not move it.
        value = Eeprom[Pointer];
        return 0;
    default:
        return ExIllegalDataAddress;
    }
}

std::uint8_t THv5Controller::WriteHolding(std::uint16_t reg, std::uint16_t value) {
    switch (reg) {
    case Reg::Setpoint:
        // The time up to now belongs to the old setpoint and must be worked out before the target
        // changes; the same holds for switching the heating below.
        AdvanceTemperature();
        SetpointValue = value;
        return 0;
    case Reg::Display:
        DisplayValue = value;
        return 0;
    case Reg::Heating:
        AdvanceTemperature();
        HeatingValue = value;
        return 0;
    case Reg::EeAddress:
        if (value != Reg::Restart && value > 0xFF)
            return ExIllegalDataValue;
        // The restart itself comes after the echo has been built.
        if (value != Reg::Restart)
            Pointer = value;
        return 0;
    case Reg::EeData: {
        if (value > 0xFF)
            return ExIllegalDataValue;
        // StoreEeprom writes the whole array, so the cell has to change first. The old value is
        // kept to undo that if the file cannot be written, which leaves memory and file alike.
        const std::uint8_t old = Eeprom[Pointer];
        Eeprom[Pointer] = static_cast<std::uint8_t>(value);
        try {
            StoreEeprom();
        } catch (const std::runtime_error& error) {
            Eeprom[Pointer] = old;
            std::cerr << "hv5sim: " << error.what() << "; EEPROM write answered as failed\n";
            return ExDeviceFailure;
        }
        return 0;
    }
    default:
        // Register 0 is measured, not stored: it cannot be written.
        return ExIllegalDataAddress;
    }
}

std::vector<std::uint8_t> THv5Controller::Answer(std::span<const std::uint8_t> request) {
    std::lock_guard lock(Mutex);
    // Address, function and two CRC bytes are the least a frame can have. A damaged frame gets no
    // answer, since its address cannot be relied on either.
    if (request.size() < 4 || !CrcValid(request))
        return {};
    const std::uint8_t address = request[0];
    const std::uint8_t function = request[1];
    if (address != Address && address != BroadcastAddress)
        return {};
    if (FaultSet.Silent)
        return {};

    std::vector<std::uint8_t> reply;
    bool restart = false;
    // Comes before the functions are carried out, so no register or cell changes under this fault.
    if (FaultSet.Exception) {
        reply = ExceptionReply(address, function, ExDeviceFailure);
    } else if (function == FnReadHolding || function == FnWriteSingle) {
        // Both functions have fixed 8-byte requests; anything else is a framing error.
        if (request.size() != 8)
            return {};
        const auto reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
        const auto word = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
        if (function == FnReadHolding) {
            std::uint16_t value = 0;
            // For a read the second word is the quantity. Only single registers can be read, so
            // any other quantity is refused without calling ReadHolding.
            const std::uint8_t status = word != 1 ? ExIllegalDataAddress : ReadHolding(reg, value);
            if (status != 0) {
                reply = ExceptionReply(address, function, status);
            } else {
                // A reading of 32.6 is 326, or 0x0146, and slave 2 sends 02 03 02 01 46 and the
                // CRC; the third byte is the count of data bytes.
                reply = {address, function, 2, static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value)};
                AppendCrc(reply);
            }
        } else {
            const std::uint8_t status = WriteHolding(reg, word);
            if (status != 0) {
                reply = ExceptionReply(address, function, status);
            } else {
                // The echo of a write includes the CRC of the request, so none is appended.
                reply.assign(request.begin(), request.end());
                restart = reg == Reg::EeAddress && word == Reg::Restart;
            }
        }
    } else {
        reply = ExceptionReply(address, function, ExIllegalFunction);
    }

    // The echo of the restart request carries the old address: the new one
    // takes effect only now.
    if (restart)
        Restart();

    // A broadcast is carried out but never answered.
    if (address == BroadcastAddress)
        return {};
    // No random number is drawn when Drop is 0 or for a broadcast, so the sequence of losses
    // depends only on the seed and the replies that were due.
    if (FaultSet.Drop > 0.0 && std::bernoulli_distribution(FaultSet.Drop)(Random))
        return {};
    // The reply has at least five bytes here. Inverting both CRC bytes can never give the right
    // CRC, and the surplus comes after them.
    if (FaultSet.CorruptCrc) {
        reply[reply.size() - 1] ^= 0xFF;
        reply[reply.size() - 2] ^= 0xFF;
    }
    for (std::uint32_t n = 0; n < FaultSet.Surplus; ++n)
        reply.push_back(static_cast<std::uint8_t>(0xA5 + n));
    return reply;
}

TBusReply AnswerOnBus(std::span<THv5Controller* const> controllers,
                      std::span<const std::uint8_t> request) {
    TBusReply reply;
    // Every controller hears every frame: a broadcast acts on all of them.
    for (THv5Controller* controller : controllers) {
        std::vector<std::uint8_t> bytes = controller->Answer(request);
        // The loop goes on after an answer has been found, so that later controllers still see the
        // frame.
        if (!bytes.empty() && reply.Bytes.empty()) {
            reply.Bytes = std::move(bytes);
            reply.LateMs = controller->Faults().LateMs;
        }
    }
    return reply;
}

void THv5Controller::SetFaults(const TFaults& faults) {
    std::lock_guard lock(Mutex);
    FaultSet = faults;
    // bernoulli_distribution requires a probability from 0 to 1. Reseeding makes the same seed
    // give the same losses again.
    FaultSet.Drop = std::clamp(faults.Drop, 0.0, 1.0);
    Random.seed(faults.Seed);
}

TFaults THv5Controller::Faults() const {
    std::lock_guard lock(Mutex);
    return FaultSet;
}

std::uint8_t THv5Controller::BusAddress() const {
    std::lock_guard lock(Mutex);
    return Address;
}

// Goes through the register read, so it gives the same rounding and limits as the bus. It is not
// const because reading advances the model.
std::int16_t THv5Controller::TemperatureTenths() {
    std::lock_guard lock(Mutex);
    std::uint16_t value = 0;
    ReadHolding(Reg::Temperature, value);
    return static_cast<std::int16_t>(value);
}

void THv5Controller::FixTemperature(std::optional<double> celsius) {
    std::lock_guard lock(Mutex);
    // Brings ModelTime to now before the mode changes. With an empty celsius the model then starts
    // from the held value at this moment.
    AdvanceTemperature();
    Options.FixedTemperature = celsius;
    if (celsius)
        Temperature = *celsius;
}

std::uint16_t THv5Controller::Setpoint() const {
    std::lock_guard lock(Mutex);
    return SetpointValue;
}

std::uint16_t THv5Controller::Display() const {
    std::lock_guard lock(Mutex);
    return DisplayValue;
}

std::uint16_t THv5Controller::Heating() const {
    std::lock_guard lock(Mutex);
    return HeatingValue;
}

std::uint8_t THv5Controller::Cell(std::uint8_t cell) const {
    std::lock_guard lock(Mutex);
    return Eeprom[cell];
}

// Changing the address cell here does not move the controller; that takes a restart request on the
// bus.
void THv5Controller::SetCell(std::uint8_t cell, std::uint8_t value) {
    std::lock_guard lock(Mutex);
    const std::uint8_t old = Eeprom[cell];
    Eeprom[cell] = value;
    try {
        StoreEeprom();
    } catch (...) {
        Eeprom[cell] = old;
        throw;
    }
}

std::uint32_t THv5Controller::Restarts() const {
    std::lock_guard lock(Mutex);
    return RestartCount;
}

} // namespace Sim
