/*
 * Runs a function on a new POSIX thread with a chosen stack size and blocks until it has finished.
 * The pthread calls are used directly because std::thread has no way to set a stack size.
 */
#include "outside/SelvaOTX/RunThread.h"

#include <pthread.h>

#include <system_error>

namespace selvaotx::detail {
namespace {

void* trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

class Attr {
public:
    Attr() {
        if (int rc = pthread_attr_init(&attr_))
            throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    }
    // Runs on the throwing paths too, so a failed setup leaks no attributes.
    ~Attr() { pthread_attr_destroy(&attr_); }
    Attr(const Attr&) = delete;
    Attr& operator=(const Attr&) = delete;
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_;
};

}  // namespace

void runOnLargeStack(const std::function<void()>& fn, std::size_t stackBytes) {
    Attr attr;
    if (int rc = pthread_attr_setstacksize(attr.get(), stackBytes))
        throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
    pthread_t thread;
    if (int rc = pthread_create(&thread, attr.get(), trampoline, const_cast<std::function<void()>*>(&fn)))
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    // The thread holds only a pointer to fn, so the caller's function must outlive it; waiting
    // here ensures that.
    pthread_join(thread, nullptr);
}

}  // namespace selvaotx::detail
