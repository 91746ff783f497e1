#pragma once
// One note a second: the first note of a quiet second goes out at once; the notes that follow
// within that second are held back and counted, and the last of them goes out with the count once
// the second is over. A peer that sends nothing but refused lines adds one line a second to a log.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace zorvemb {

class NoteLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{1};

    // The text to write now, or nothing when it is held back.
    std::optional<std::string> note(std::string text, Clock::time_point now);
    // The held note, with the count of the notes it stands for when more than one, once its
    // second is over (at once when ending); nothing while none is due.
    std::optional<std::string> due(Clock::time_point now, bool ending = false);
    // When the held note is due; Clock::time_point::max() when none is held.
    Clock::time_point dueAt() const { return held_ ? quietFrom_ : Clock::time_point::max(); }

private:
    Clock::time_point quietFrom_{};  // from here on a note goes out at once
    std::string last_;               // the last note held back
    std::size_t held_ = 0;           // notes held back since the last one written
};

}  // namespace zorvemb
