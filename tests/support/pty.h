// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pseudo-terminals for tests and benchmarks: the slave side is the device a
// port opens by its path, the test plays the far end (the controller) on the
// master side. No GoogleTest here, so that programs outside the tests can use
// it too; failures to set up throw std::runtime_error, so a test that cannot
// run fails.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// One master/slave pair in raw mode (no echo, no CR/LF translation). The pair
// keeps a descriptor of its own on the slave, so that the master stays usable
// while no port has the slave open, and bytes written then wait for the port.
//
// One thread at a time may use the master (Write, Read, HangUp); a port may
// use the slave from another thread meanwhile.
class TPty {
public:
    TPty();
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    // The slave's path, e.g. "/dev/pts/3".
    const std::string& SlavePath() const { return Path; }

    // Writes all the bytes on the master; false once hung up or on an error.
    bool Write(const void* bytes, std::size_t count);
    bool Write(std::initializer_list<std::uint8_t> bytes);
    bool Write(const std::vector<std::uint8_t>& bytes);

    // Reads from the master until count bytes came or timeout has passed;
    // returns the number read (0 once hung up).
    std::size_t Read(void* buffer, std::size_t count, std::chrono::milliseconds timeout);
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout);

    // Bytes waiting on the slave side for the port to read.
    std::size_t SlaveInQueue() const;

    // Hangs the line up by closing the master: the slave's poll reports
    // POLLHUP and its reads and writes fail with EIO from then on.
    void HangUp();
    bool HungUp() const { return Master.load() < 0; }

    int MasterFd() const { return Master.load(); }
    // The pair's own descriptor on the slave: for reading back the line
    // settings a port gave the device. Never read from it.
    int SlaveFd() const { return Slave; }

private:
    std::atomic<int> Master;
    int Slave;
    std::string Path;
};

// A thread on a pty's master that takes the port's 8-byte requests one after
// another and writes whatever the handler returns for each (nothing: stays
// silent). The handler runs on the peer's thread; it may sleep to answer late,
// or hang the pty up. Stops when destroyed or when the pty hangs up.
class TPtyPeer {
public:
    using TRequest = std::vector<std::uint8_t>;
    using THandler = std::function<std::vector<std::uint8_t>(const TRequest& request)>;

    TPtyPeer(TPty& pty, THandler handler);
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer&) = delete;
    TPtyPeer& operator=(const TPtyPeer&) = delete;

    // The number of requests answered (or left unanswered) so far.
    std::size_t Requests() const { return Count.load(); }

private:
    void Run();

    TPty& Pty;
    THandler Handler;
    std::atomic<bool> Stopping{false};
    std::atomic<std::size_t> Count{0};
    std::thread Thread;
};

// While it lives, Platform::Sleep returns as soon as a reply has come in on
// the pty's slave side (bytes wait and no more came for a few milliseconds),
// and after the full time asked at the latest. A protocol test then takes
// milliseconds per transaction instead of Delay, and still sees every reply
// that comes in one piece within Delay. One at a time.
class TReplyWait {
public:
    explicit TReplyWait(const TPty& pty);
    ~TReplyWait();
    TReplyWait(const TReplyWait&) = delete;
    TReplyWait& operator=(const TReplyWait&) = delete;
};

// Sets an environment variable (HV5_COM1, say) for the life of the object
// and restores what was there before.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const char* value); // nullptr: unset it
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string Name;
    bool HadValue;
    std::string OldValue;
};
