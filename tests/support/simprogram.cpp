// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/simprogram.h"

#include "platform/sleep.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The result is the program first, then --link and its path, then the caller's options in their
// order.
std::vector<std::string> SimCommand(const std::string& program, const fs::path& link,
                                    std::vector<std::string> args) {
    args.insert(args.begin(), {program, "--link", link.string()});
    return args;
}

} // namespace

TSimProgram::TSimProgram(const std::string& program, const fs::path& link,
                         std::vector<std::string> args)
    : Child(SimCommand(program, link, std::move(args))) {
    // Its first line is the device path: it serves the link from then on.
    Path = Child.ReadLine();
    std::error_code error;
    // With an error code the call does not throw: a missing link leaves target empty and falls
    // into the report below.
    const fs::path target = fs::read_symlink(link, error);
    // rfind from position 0 is a prefix test, so "/dev/ttyS0" is refused here.
    if (Path.rfind("/dev/pts/", 0) != 0 || error || target != Path)
        throw std::runtime_error("hv5sim did not start on " + link.string() + " (device \"" + Path +
                                 "\", link to \"" + target.string() + "\"): " + Child.Errors());
}

TSimProgram::~TSimProgram() {
    if (!Stopped)
        Stop();
}

int TSimProgram::Stop(int signal) {
    // Set before the call, so that the destructor does not stop the child again even if this
    // throws.
    Stopped = true;
    return Child.Stop(signal);
}

TSimProgramTest::TSimProgramTest(std::string program) : Program(std::move(program)) {}

void TSimProgramTest::SetUp() {
    // mkdtemp overwrites the X's in place, so pattern must be writable and holds the folder's real
    // name afterwards.
    std::string pattern = (fs::temp_directory_path() / "hv5simprog.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
}

void TSimProgramTest::TearDown() {
    Sim.reset();
    PortVariable.reset();
    // Dir is still empty when mkdtemp failed, as TearDown runs after a failed SetUp too.
    if (!Dir.empty()) {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
}

void TSimProgramTest::StartSim(std::vector<std::string> args) {
    // Assignment alone would start the new hv5sim while the old one still held the same link.
    Sim.reset();
    Sim = std::make_unique<TSimProgram>(Program, Link(), std::move(args));
}

int TSimProgramTest::StopSim(int signal) {
    // Needs an earlier StartSim; Sim stays set, so its Process() can still be reached.
    return Sim->Stop(signal);
}

std::string TSimProgramTest::PortSetting() const {
    return "HV5_COM1=" + Link().string();
}

void TSimProgramTest::UseInThisProcess(const std::string& device) {
    const std::string port = device.empty() ? Link().string() : device;
    PortVariable.reset();
    PortVariable.emplace("HV5_COM1", port.c_str());
    Platform::SetSleep(nullptr);
}
