#include "platform/namedmutex/TimedNamedMutex.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

namespace {
constexpr uint32_t Ready = 0x52454459;  // set once the mutex in the object is initialised
}

struct TimedNamedMutex::Shared {
    std::atomic<uint32_t> state;
    pthread_mutex_t mutex;
};

namespace {
// Takes the object's file lock, waiting at most about two seconds for a holder.
bool lockObject(int fd) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
}  // namespace

std::unique_ptr<TimedNamedMutex> TimedNamedMutex::open(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return nullptr;
    const std::string objectName = "/" + name + "." + std::to_string(::getuid());
    UniqueFd fd(::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) return nullptr;
    // Every opener sizes and marks the object under its file lock, so one whose maker was killed
    // half-way (still short, or not marked ready) is made again by the next opener; the lock goes
    // with a killed holder.
    if (!lockObject(fd.get())) return nullptr;
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (st.st_size < static_cast<off_t>(sizeof(Shared)) && ::ftruncate(fd.get(), sizeof(Shared)) != 0) return nullptr;
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* shared = static_cast<Shared*>(memory);
    if (shared->state.load(std::memory_order_acquire) != Ready) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        shared->state.store(Ready, std::memory_order_release);
    }
    ::flock(fd.get(), LOCK_UN);
    return std::unique_ptr<TimedNamedMutex>(new TimedNamedMutex(shared, objectName));
}

TimedNamedMutex::~TimedNamedMutex() { ::munmap(shared_, sizeof(Shared)); }

bool TimedNamedMutex::acquire(std::chrono::milliseconds timeout) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        rc = ::pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    if (rc == EOWNERDEAD) rc = ::pthread_mutex_consistent(&shared_->mutex);
    return rc == 0;
}

void TimedNamedMutex::release() { ::pthread_mutex_unlock(&shared_->mutex); }

}  // namespace vorm::platform
