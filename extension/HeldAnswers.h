#pragma once
// Lets the thread that serves requests already read ahead hold its messages back, so that a burst
// of answers leaves with one write. While a Scope is open on a thread and its flag stays set, the
// sendMessage of the link named by the scope, on that thread, may keep the frames for the link's
// next write; other links write at once. Whoever clears the flag writes what was held afterwards
// (RequestSource::writeHeld).
#include <atomic>

namespace vormextension {

class HeldAnswers {
public:
    class Scope {
    public:
        Scope(const std::atomic<bool>& open, const void* link) : open_(open), link_(link), previous_(current_) {
            current_ = this;
        }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class HeldAnswers;
        const std::atomic<bool>& open_;
        const void* const link_;
        const Scope* const previous_;
    };

    // Whether messages that this thread sends on link may be held back now.
    static bool mayHold(const void* link) {
        return link != nullptr && current_ != nullptr && current_->link_ == link &&
               current_->open_.load(std::memory_order_acquire);
    }

private:
    static inline thread_local const Scope* current_ = nullptr;
};

}  // namespace vormextension
