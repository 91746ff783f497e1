#pragma once
// The detection's time: a steady clock, its pauses, and the waits bounded by it. Tests put a clock
// of their own in its place.
#include <chrono>
#include <functional>
#include <thread>

namespace flaskor {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds pause) = 0;
    // Runs a wait that may take up to limit of this clock's time. wait gets the real time it may
    // block and answers whether what it waited for came.
    virtual bool waitFor(std::chrono::milliseconds limit,
                         const std::function<bool(std::chrono::milliseconds)>& wait) = 0;
};

class SteadyClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool(std::chrono::milliseconds)>& wait) override {
        return wait(limit);
    }
};

}  // namespace flaskor
