// SPDX-License-Identifier: GPL-3.0-or-later
// The first paint of hv5plot, hv5tool and hv5panel against a bare Qt window
// (hv5bench_bare: a QWidget with a QLabel, linking only Qt Widgets), each
// program in a process of its own on the X display of DISPLAY (Xvfb): the
// time from its start until the X server is first drawn into one of its
// top-level windows, as the DAMAGE extension reports it. The bare window is
// started at its own size and at each program's, each after the program
// (once beforehand, to learn its size), 15 times each (first argument:
// another count). Prints the medians and their ratios to the bare window's
// at its own size and at the program's; fails when a program takes more
// than 1.2 times the bare window of its own size.
//
//     xvfb-run -a build/default/bench/hv5bench_firstpaint [TIMES=15]
//
// hv5panel and hv5tool get a pseudo-terminal of the simulated controller as
// their port, hv5plot a log of a day at 5 s; nobody presses anything.
#include "sim/controller.h"
#include "sim/server.h"
#include "templog/logformat.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double RatioLimit = 1.2;

struct TProgram {
    const char* Name;
    std::vector<std::string> Args; // the program first
    std::vector<double> Ms;
    std::vector<double> BareMs; // the bare window at this program's size
    std::string Size;           // WxH of the window it drew
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// One connection to the display, watching the creation of top-level windows.
class TDisplay {
public:
    TDisplay() {
        Connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(Connection))
            throw std::runtime_error("no X display (run under xvfb-run -a)");
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(Connection, &xcb_damage_id);
        if (damage == nullptr || !damage->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        DamageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(
            Connection, xcb_damage_query_version(Connection, 1, 1), nullptr));
        Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        Sync();
    }
    ~TDisplay() { xcb_disconnect(Connection); }
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;

    // Starts the program and returns the milliseconds until the first
    // drawing into one of its top-level windows, whose size goes to size
    // (WxH); ends the program then.
    double FirstPaintMs(const std::vector<std::string>& args, std::string* size = nullptr) {
        Drain();
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t child = 0;
        const auto start = Clock::now();
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error(std::string("cannot start ") + args[0]);
        std::map<xcb_window_t, std::string> windows;
        std::vector<xcb_damage_damage_t> damages;
        double ms = -1;
        pollfd in{xcb_get_file_descriptor(Connection), POLLIN, 0};
        while (ms < 0 && Clock::now() - start < std::chrono::seconds(20)) {
            xcb_generic_event_t* event = xcb_poll_for_event(Connection);
            if (event == nullptr) {
                if (xcb_connection_has_error(Connection))
                    throw std::runtime_error("the X connection broke");
                ::poll(&in, 1, 100);
                continue;
            }
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == Root) {
                    // Before the window can be mapped and painted: the
                    // program waits for its Expose, which comes after this.
                    const xcb_damage_damage_t damage = xcb_generate_id(Connection);
                    xcb_damage_create(Connection, damage, created->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(Connection);
                    damages.push_back(damage);
                    windows[created->window] =
                        std::to_string(created->width) + "x" + std::to_string(created->height);
                }
            } else if (type == DamageEvent) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (windows.count(damaged->drawable)) {
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if (size)
                        *size = windows[damaged->drawable];
                }
            }
            std::free(event);
        }
        ::kill(child, SIGTERM);
        int status = 0;
        for (int n = 0; n < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        for (xcb_damage_damage_t damage : damages)
            xcb_damage_destroy(Connection, damage);
        Sync();
        if (ms < 0)
            throw std::runtime_error(args[0] + " drew no window within 20 s");
        return ms;
    }

private:
    void Sync() {
        std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
    }
    // Events of an earlier program's windows are of no interest.
    void Drain() {
        Sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(Connection))
            std::free(event);
    }

    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
    std::uint8_t DamageEvent = 0;
};

// A day of readings at 5 s, for hv5plot to open.
void WriteDay(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << LogHeaderBlock("0:00:00", "01.12.2026");
    for (int k = 0; k < 24 * 720; ++k)
        out << (k % 2 ? "60.5" : "60.0") << LogFieldSeparator << k * 5 << LogLineEnd;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int Run(int times) {
    char scratch[] = "/tmp/hv5benchpaint.XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
        throw std::runtime_error("no scratch folder");
    const std::filesystem::path dir = scratch;
    WriteDay(dir / "temp.log");
    Sim::THv5Controller controller;
    Sim::TSimServer line(controller);
    line.Start();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("HV5_TRACE");
    std::vector<TProgram> programs = {
        {"hv5plot", {HV5PLOT_PATH, (dir / "temp.log").string()}, {}, {}, {}},
        {"hv5tool", {HV5TOOL_PATH, "--port", line.SlavePath()}, {}, {}, {}},
        {"hv5panel",
         {HV5PANEL_PATH, "--port", line.SlavePath(), "--log", (dir / "panel.log").string()},
         {},
         {},
         {}},
    };
    TDisplay display;
    TProgram bare{"bare", {HV5BARE_PATH}, {}, {}, {}};
    for (TProgram& program : programs)
        display.FirstPaintMs(program.Args, &program.Size);
    for (int n = 0; n < times; ++n) {
        bare.Ms.push_back(display.FirstPaintMs(bare.Args, &bare.Size));
        for (TProgram& program : programs) {
            program.Ms.push_back(display.FirstPaintMs(program.Args));
            program.BareMs.push_back(display.FirstPaintMs({HV5BARE_PATH, program.Size}));
        }
    }
    std::filesystem::remove_all(dir);
    const double bareMedian = Median(bare.Ms);
    bool ok = true;
    std::printf("first paint, median of %d (best in brackets):\n", times);
    std::printf("  %-8s %-9s %6.1f ms (%5.1f)\n", bare.Name, bare.Size.c_str(), bareMedian,
                *std::min_element(bare.Ms.begin(), bare.Ms.end()));
    for (const TProgram& program : programs) {
        const double median = Median(program.Ms);
        const double sameSize = Median(program.BareMs);
        const bool within = median <= RatioLimit * sameSize;
        ok = ok && within;
        std::printf("  %-8s %-9s %6.1f ms (%5.1f): %.2f times the bare window's; at its size "
                    "the bare window takes %.1f ms: %.2f times%s\n",
                    program.Name, program.Size.c_str(), median,
                    *std::min_element(program.Ms.begin(), program.Ms.end()), median / bareMedian,
                    sameSize, median / sameSize, within ? "" : "  ABOVE 1.2");
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 15);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hv5bench_firstpaint: %s\n", e.what());
        return 2;
    }
}
