/*
 * Thins notes to one an Interval: note() passes a text on or holds it, and the caller must ask
 * due() to get a held one out.
 */
#include "simulators/ZorvEmbServer/NoteLimiter.h"

#include <utility>

namespace zorvemb {

std::optional<std::string> NoteLimiter::note(std::string text, Clock::time_point now) {
    // A held note blocks later ones even after quietFrom_, so none overtakes it.
    if (held_ == 0 && now >= quietFrom_) {
        quietFrom_ = now + Interval;
        return text;
    }
    last_ = std::move(text);
    ++held_;
    return std::nullopt;
}

std::optional<std::string> NoteLimiter::due(Clock::time_point now, bool ending) {
    if (held_ == 0 || (!ending && now < quietFrom_)) return std::nullopt;
    std::string text = std::move(last_);
    if (held_ > 1) text += " (the last of " + std::to_string(held_) + " within a second)";
    last_.clear();
    held_ = 0;
    quietFrom_ = now + Interval;
    return text;
}

}  // namespace zorvemb
