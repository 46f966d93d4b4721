#pragma once
// Threads of normal priority that spin until destroyed: the load of other programs on the
// machine, made the same for a benchmark's program and its reference.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                ++spinning_;
                volatile std::uint64_t turns = 0;
                while (running_.load(std::memory_order_relaxed))
                    turns = turns + 1;
            });
    }
    ~BusyLoops()
    {
        running_ = false;
        for (std::thread& thread : threads_)
            thread.join();
    }
    // Whether every loop has started spinning: checked where the load is part of the work.
    bool spun() const { return spinning_.load() == threads_.size(); }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> spinning_{0};
    std::vector<std::thread> threads_;
};
