/*
 * Moves the buffer positions past skipped bytes once the bounds check passes, and resets both
 * positions before throwing on failure.
 */
#include "lib/Buffer.h"

#include <cstring>
#include <stdexcept>

void Buffer::FailIn() {
    Reset();
    throw std::overflow_error("Buffer Full (CheckIn)");
}

void Buffer::FailOut() {
    Reset();
    throw std::overflow_error("Buffer Not Enough  Or Empty (CheckOut)");
}

void Buffer::SkipIn(uint32_t count) {
    CheckIn(count);
    write_ += count;
}

void Buffer::SkipOut(uint32_t count) {
    CheckOut(count);
    read_ += count;
}
