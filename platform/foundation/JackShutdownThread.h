#pragma once
// Closing a JACK client cancels libjack's own threads asynchronously, wherever they are. When the
// server goes away, the thread that reported it (from the shutdown callback) goes on to report
// the lost connection on stderr and only then ends; cancelled meanwhile, it leaves stderr's lock
// or one of libjack's taken for good, and the close, or every later report, waits forever.
// So the shutdown callback notes its thread, and the close waits for that thread to end first.
//
//     static void gone(void* arg) { self->shutdownThread.note(); ... }     // shutdown callback
//     shutdownThread.awaitEnd(); jack_client_close(client);               // then, elsewhere

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

class JackShutdownThread {
public:
    // In the shutdown callback.
    void note() { thread_.store(pid_t(::syscall(SYS_gettid))); }

    // Waits until the noted thread has ended, at most `bound` (a thread stuck for good must not
    // hold the close for ever). Nothing noted: returns at once.
    void awaitEnd(std::chrono::milliseconds bound = std::chrono::seconds(3)) {
        const pid_t thread = thread_.exchange(0);
        if (thread == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (alive(thread) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    static bool alive(pid_t thread) {
        return ::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0 || errno != ESRCH;
    }
    std::atomic<pid_t> thread_{0};
};
