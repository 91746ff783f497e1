#pragma once
// The number a dispatcher gives each request as it is read or pushed: increasing in that order,
// unique in the process, never 0. It stays with the request, so that a command object can tell
// which of its requests a call is about, also when two carry the same name, id and parameters.
// A thread sees the number of the request whose object it is telling (RequestRead,
// RequestDropped) or whose request it is serving (Command, NativeMethod); 0 elsewhere.
#include <atomic>
#include <cstdint>

namespace vormextension {

class ReadTicket {
public:
    class Scope {
    public:
        explicit Scope(std::uint64_t ticket) : previous_(current_) { current_ = ticket; }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const std::uint64_t previous_;
    };

    // The ticket of the request this thread tells or serves, 0 outside a dispatcher's call.
    static std::uint64_t current() { return current_; }
    // A new ticket.
    static std::uint64_t next() { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    static inline thread_local std::uint64_t current_ = 0;
    static inline std::atomic<std::uint64_t> counter_{0};
};

}  // namespace vormextension
