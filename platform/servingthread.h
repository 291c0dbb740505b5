// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thread for serving clients that takes no signal: SIGINT and SIGTERM stay
// with the thread that started it, whose waits they must end (POSIX,
// posix/servingthread_posix.cpp); on Windows a plain thread
// (win32/servingthread_win32.cpp). Threads that it starts in turn inherit
// the same.
#include <functional>
#include <thread>

namespace Platform {

std::thread StartServingThread(std::function<void()> serve);

} // namespace Platform
