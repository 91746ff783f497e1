#pragma once
// A mutex shared by every process of one user that opens the same name: a robust, process-shared
// pthread mutex in a POSIX shared-memory object ("/<name>.<uid>"). Acquiring waits at most a given
// time; when the owner died while holding it, the next acquirer takes it over and makes it
// consistent again. An object left half-made by a process killed while making it is made again by
// the next opener. Not re-entrant: a thread that holds it must not acquire it again.
#include <chrono>
#include <memory>
#include <string>

namespace vorm::platform {

class TimedNamedMutex {
public:
    // Opens (creating when needed) the mutex of that name; nullptr when it cannot be had. The name
    // is a plain word without '/'.
    static std::unique_ptr<TimedNamedMutex> open(const std::string& name);
    ~TimedNamedMutex();
    TimedNamedMutex(const TimedNamedMutex&) = delete;
    TimedNamedMutex& operator=(const TimedNamedMutex&) = delete;

    // True when acquired within timeout (also when taken over from a dead owner).
    bool acquire(std::chrono::milliseconds timeout);
    void release();
    // The shared-memory object's name, e.g. "/devListMutex.1000".
    const std::string& objectName() const { return objectName_; }

private:
    struct Shared;
    TimedNamedMutex(Shared* shared, std::string objectName) : shared_(shared), objectName_(std::move(objectName)) {}
    Shared* shared_;
    std::string objectName_;
};

// Holds a TimedNamedMutex for a scope once acquired.
class TimedNamedLock {
public:
    TimedNamedLock(TimedNamedMutex& mutex, std::chrono::milliseconds timeout)
        : mutex_(mutex), owned_(mutex.acquire(timeout)) {}
    ~TimedNamedLock() { unlock(); }
    TimedNamedLock(const TimedNamedLock&) = delete;
    TimedNamedLock& operator=(const TimedNamedLock&) = delete;
    bool owns() const { return owned_; }
    void unlock() {
        if (owned_) mutex_.release();
        owned_ = false;
    }
    bool relock(std::chrono::milliseconds timeout) {
        if (!owned_) owned_ = mutex_.acquire(timeout);
        return owned_;
    }

private:
    TimedNamedMutex& mutex_;
    bool owned_;
};

}  // namespace vorm::platform
