// SPDX-License-Identifier: GPL-3.0-or-later
// The serving thread on POSIX: every signal blocked while it is made, so
// that it and the threads it makes inherit the mask.
#include "platform/servingthread.h"

#include <pthread.h>
#include <signal.h>

namespace Platform {

std::thread StartServingThread(std::function<void()> serve) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread serving(std::move(serve));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return serving;
}

} // namespace Platform
