// SPDX-License-Identifier: GPL-3.0-or-later
// Connect, the same on every system over the calls of platform/socketcalls.h:
// the resolver on a thread of its own, then each address in turn, all within
// one deadline.
#include "platform/socket.h"

#include "platform/commtimeouts.h"
#include "platform/socketcalls.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform::Net {

namespace {

struct TResolution {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
    System::TAddressList Addresses;
};

// getaddrinfo has no time-out of its own, and a resolver that does not
// answer holds it for much longer than the connect time-out: it runs on a
// thread of its own, which finishes on its own if nobody waits any more.
std::shared_ptr<TResolution> Resolve(const std::string& host, const std::string& port,
                                     TSteadyClock::time_point deadline) {
    auto state = std::make_shared<TResolution>();
    std::thread([state, host, port] {
        System::TAddressList found;
        const int error = System::Lookup(host, port, found);
        std::lock_guard lock(state->Mutex);
        state->Addresses = std::move(found);
        state->Error = error;
        state->Finished = true;
        state->Done.notify_all();
    }).detach();
    std::unique_lock lock(state->Mutex);
    if (!state->Done.wait_until(lock, deadline, [&] { return state->Finished; }))
        return nullptr;
    return state;
}

// One address: a non-blocking connect, waited for until the deadline.
TSocket ConnectOne(const System::TAddresses& addresses, std::size_t index,
                   TSteadyClock::time_point deadline, int& error) {
    bool pending = false;
    const TSocket s = System::StartConnect(addresses, index, pending, error);
    if (s == NoSocket)
        return NoSocket;
    if (pending) {
        const int result = System::FinishConnect(s, deadline);
        if (result != 0) {
            error = result;
            Close(s);
            return NoSocket;
        }
    }
    System::SetNoDelay(s);
    return s;
}

} // namespace

TSocket Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
                std::uint32_t& error) {
    if (!System::Ready(error))
        return NoSocket;
    const TSteadyClock::time_point deadline =
        TSteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    const std::shared_ptr<TResolution> resolved = Resolve(host, port, deadline);
    if (!resolved) {
        error = static_cast<std::uint32_t>(System::TimedOut());
        return NoSocket;
    }
    if (resolved->Error != 0) {
        error = static_cast<std::uint32_t>(resolved->Error);
        return NoSocket;
    }
    int lastError = System::Unreachable();
    const std::size_t count = resolved->Addresses ? System::Count(*resolved->Addresses) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const TSocket s = ConnectOne(*resolved->Addresses, i, deadline, lastError);
        if (s != NoSocket)
            return s;
        // The deadline is spent: the next address would time out at once.
        if (lastError == System::TimedOut())
            break;
    }
    error = static_cast<std::uint32_t>(lastError);
    return NoSocket;
}

} // namespace Platform::Net
