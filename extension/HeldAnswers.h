#pragma once
// Lets the thread that serves requests already read ahead hold its messages back, so that a burst
// of answers leaves with one write. While a Scope is open on a thread and its flag stays set, a
// link's sendMessage on that thread may keep the frames for the link's next write. Whoever clears
// the flag writes what was held afterwards (RequestSource::writeHeld).
#include <atomic>

namespace vormextension {

class HeldAnswers {
public:
    class Scope {
    public:
        explicit Scope(const std::atomic<bool>& open) : previous_(current_) { current_ = &open; }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const std::atomic<bool>* previous_;
    };

    // Whether messages sent on this thread may be held back now.
    static bool mayHold() { return current_ != nullptr && current_->load(std::memory_order_acquire); }

private:
    static inline thread_local const std::atomic<bool>* current_ = nullptr;
};

}  // namespace vormextension
