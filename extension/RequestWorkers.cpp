#include "extension/RequestWorkers.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "extension/HeldAnswers.h"
#include "extension/ReadTicket.h"
#include "extension/ResponseType.h"
#include "outside/Valdex/Valdex.h"

namespace vormextension {

namespace {

// How long a request served by the thread that read it may run before another thread takes over
// the reading, whether or not more requests wait in the read-ahead. The standby wakes about once
// a period while requests flow, so a shorter one costs a flood of small requests a good part of
// its CPU time.
constexpr std::int64_t ReaderTakeoverNanoseconds = 1'000'000;

// The timer's clock in nanoseconds.
std::int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The keys of requests and the response types, made once and shared.
struct MessageKeys {
    COtxValue request = COtxString("request");
    COtxValue id = COtxString("id");
    COtxValue parameters = COtxString("parameters");
    COtxValue noParameters = COtxMap();
    COtxValue types[4] = {COtxString(ResponseTypeNames[0]), COtxString(ResponseTypeNames[1]),
                          COtxString(ResponseTypeNames[2]), COtxString(ResponseTypeNames[3])};

    static const MessageKeys& get() {
        static const MessageKeys keys;
        return keys;
    }
};

}  // namespace

struct RequestWorkers::State {
    State(const std::shared_ptr<CommandResponseInterface>& r, Lookup l, ReadNotice n, int count, std::size_t limit)
        : responder(r),
          lookup(std::move(l)),
          readNotice(std::move(n)),
          servingLimit(count),
          queueLimit(limit < 1 ? 1 : limit) {
        timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    }
    ~State() {
        if (timer >= 0) ::close(timer);
    }

    // A request with its ticket and what ends its read notice.
    struct Read {
        COtxValue request;
        std::uint64_t ticket = 0;
        ReadEnd end;
    };

    void sendMessage(const COtxValue& message);
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value);
    bool responsesDelivered(bool flush);
    void run(Read& read);
    // The read notice of a request, before the queue lock is taken for it.
    Read noticeRead(const COtxValue& request) const;
    // Ends the read notice of a request that is refused before its method or dropped. No lock held.
    static void endRead(Read& read);
    // Takes the queued requests out and ends their notices; the lock is released meanwhile.
    void dropQueued(std::unique_lock<std::mutex>& lock);

    // Queue lock held for the rest.
    void enqueue(Read&& read);
    // Makes the timer fire by due (monotonic nanoseconds); an earlier expiry already set is kept,
    // since the standby checks on each expiry what it has to do.
    void armTimerBy(std::int64_t due);
    void wakeStandby() { armTimerBy(monotonicNow()); }
    // Sets the timer for the current vacancy from the standby, with the lock released around the
    // system call: a reading thread that finishes its request meanwhile does not wait on it.
    void rearmForVacancy(std::unique_lock<std::mutex>& lock);
    bool setTimer(std::int64_t due) const;
    // Holds the reader's role on entry; returns when the role has passed to another thread or
    // the link has ended.
    void read(std::unique_lock<std::mutex>& lock, std::size_t index);
    void takeReader(std::size_t index);

    std::weak_ptr<CommandResponseInterface> responder;
    const Lookup lookup;
    const ReadNotice readNotice;

    const int servingLimit;
    const std::size_t queueLimit;
    mutable std::mutex queueLock;
    std::deque<Read> queue;
    std::condition_variable wake;     // a request was queued, the reader is wanted, or stop
    std::condition_variable room;     // a request was taken, or stop
    std::condition_variable changed;  // the reader's role moved or ended, or a thread ended
    std::atomic<bool> stop{false};
    std::atomic<bool> undelivered{false};  // a send failed or found no responder

    int serving = 0;  // requests being served
    int idle = 0;     // threads waiting on wake
    std::vector<bool> ended;  // by thread

    // The reader's role: None (no link), Wanted (not yet taken), Reading, or Vacant while the
    // thread that read a request serves it; the standby thread waits on the timer and takes the
    // role over once the vacancy has lasted until takeoverDue. The timer is not disarmed when a
    // vacancy ends early: on an expiry that comes too soon the standby sets it again.
    enum class Reader { None, Wanted, Reading, Vacant };
    Reader reader = Reader::None;
    RequestSource* source = nullptr;
    bool* sourceEnded = nullptr;  // set when source has ended
    std::size_t readerIndex = 0;
    std::uint64_t vacancy = 0;  // counts the times the role fell vacant
    std::int64_t takeoverDue = 0;
    bool standby = false;
    // By thread: set while the reading thread serves a request with more read ahead, so that its
    // answers may wait on the link for the next write; cleared when another takes the role over.
    std::unique_ptr<std::atomic<bool>[]> holdAnswers;
    int timer = -1;
    std::int64_t timerDue = 0;    // when the timer fires, 0 when it is known not to be set
    std::uint64_t timerSets = 0;  // counts the times timerDue was set
};

void RequestWorkers::State::sendMessage(const COtxValue& message) {
    const std::shared_ptr<CommandResponseInterface> r = responder.lock();
    if (!r) {
        undelivered = true;
        return;
    }
    try {
        r->sendMessage(message);
    } catch (...) {
        undelivered = true;
        stop = true;
    }
}

void RequestWorkers::State::sendResponse(int type, const std::string& name, const COtxValue& id,
                                         const COtxValue& value) {
    if (type < Fail || type > Event) {
        throw std::out_of_range("Invalid response type: " + std::to_string(type));
    }
    const std::shared_ptr<CommandResponseInterface> r = responder.lock();
    if (!r) {
        undelivered = true;
        return;
    }
    try {
        r->sendResponse(name, id, MessageKeys::get().types[type], value);
    } catch (...) {
        undelivered = true;
        stop = true;
    }
}

bool RequestWorkers::State::responsesDelivered(bool flush) {
    if (undelivered) return false;
    const std::shared_ptr<CommandResponseInterface> r = responder.lock();
    bool delivered = false;
    try {
        delivered = r && r->delivered(flush);
    } catch (...) {
    }
    if (!delivered) undelivered = true;
    return delivered;
}

RequestWorkers::RequestWorkers(const std::shared_ptr<CommandResponseInterface>& responder, Lookup lookup, int count,
                               std::size_t queueLimit, ReadNotice readNotice)
    : state_(std::make_shared<State>(responder, std::move(lookup), std::move(readNotice), count, queueLimit)) {
    try {
        state_->ended.assign(static_cast<std::size_t>(count) + 1, false);
        state_->holdAnswers = std::make_unique<std::atomic<bool>[]>(state_->ended.size());
        for (std::size_t i = 0; i < state_->ended.size(); ++i) workers_.emplace_back(serve, state_, i);
    } catch (...) {
        shutdown();
        throw;
    }
}

RequestWorkers::~RequestWorkers() {
    join();
    // Left: this thread, if it is a worker, and a thread still reading a link.
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.detach();
    }
}

void RequestWorkers::stop() {
    {
        std::unique_lock lock(state_->queueLock);
        state_->stop = true;
        state_->wakeStandby();
        state_->dropQueued(lock);
    }
    state_->wake.notify_all();
    state_->room.notify_all();
    state_->changed.notify_all();
}

void RequestWorkers::join() {
    stop();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<bool> ended;
    {
        std::unique_lock lock(state_->queueLock);
        const auto waitedFor = [&](std::size_t i) {
            return workers_[i].joinable() && workers_[i].get_id() != self &&
                   !(state_->reader == State::Reader::Reading && state_->readerIndex == i);
        };
        state_->changed.wait(lock, [&] {
            for (std::size_t i = 0; i < workers_.size(); ++i) {
                if (waitedFor(i) && !state_->ended[i]) return false;
            }
            return true;
        });
        ended = state_->ended;
    }
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (ended[i] && workers_[i].joinable()) workers_[i].join();
    }
}

void RequestWorkers::shutdown() { join(); }

void RequestWorkers::push(const COtxValue& request) {
    State::Read read = state_->noticeRead(request);
    std::unique_lock lock(state_->queueLock);
    state_->room.wait(lock, [&] { return state_->stop || state_->queue.size() < state_->queueLimit; });
    if (state_->stop) {
        lock.unlock();
        State::endRead(read);
        return;
    }
    state_->enqueue(std::move(read));
}

void RequestWorkers::serveRequests(RequestSource& source) {
    std::unique_lock lock(state_->queueLock);
    if (!state_->stop && state_->reader == State::Reader::None) {
        bool ended = false;
        state_->source = &source;
        state_->sourceEnded = &ended;
        state_->reader = State::Reader::Wanted;
        state_->wake.notify_one();
        if (state_->standby) state_->wakeStandby();  // left from an earlier link
        state_->changed.wait(lock, [&] { return ended || (state_->stop && state_->reader == State::Reader::Wanted); });
        if (ended) return;
        state_->reader = State::Reader::None;
        state_->source = nullptr;
        state_->sourceEnded = nullptr;
    }
    // Stopped, or another link is read on the workers: this one is read here.
    lock.unlock();
    COtxValue request;
    while (source.nextRequest(request)) push(request);
}

std::size_t RequestWorkers::queued() const {
    std::lock_guard lock(state_->queueLock);
    return state_->queue.size();
}

void RequestWorkers::sendMessage(const COtxValue& message) { state_->sendMessage(message); }

void RequestWorkers::sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) {
    state_->sendResponse(type, name, id, value);
}

bool RequestWorkers::responsesDelivered(bool flush) { return state_->responsesDelivered(flush); }

void RequestWorkers::State::enqueue(Read&& read) {
    queue.push_back(std::move(read));
    wake.notify_one();
    // No waiting thread left for it: the standby serves it.
    if (queue.size() > static_cast<std::size_t>(idle) && standby && serving < servingLimit) wakeStandby();
}

bool RequestWorkers::State::setTimer(std::int64_t due) const {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(due / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(due % 1'000'000'000);
    return ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
}

void RequestWorkers::State::armTimerBy(std::int64_t due) {
    if (timer < 0 || (timerDue != 0 && timerDue <= due)) return;
    if (setTimer(due)) {
        timerDue = due;
        ++timerSets;
    }
}

void RequestWorkers::State::rearmForVacancy(std::unique_lock<std::mutex>& lock) {
    // Claimed first, so that others set the timer only for an earlier time meanwhile.
    const std::int64_t due = takeoverDue;
    timerDue = due;
    const std::uint64_t set = ++timerSets;
    // Still the standby meanwhile: the reading thread goes on serving where it reads.
    standby = true;
    lock.unlock();
    const bool armed = setTimer(due);
    lock.lock();
    standby = false;
    if (!armed) {
        if (timerSets == set) timerDue = 0;
    } else if (timerSets != set && timerDue != 0 && timerDue < due) {
        // Set for an earlier time meanwhile, perhaps before this call: that time stands.
        if (!setTimer(timerDue)) timerDue = 0;
    }
}

void RequestWorkers::State::takeReader(std::size_t index) {
    holdAnswers[readerIndex].store(false, std::memory_order_release);
    reader = Reader::Reading;
    readerIndex = index;
    if (stop) changed.notify_all();  // join() leaves the reading thread alone
}

void RequestWorkers::State::read(std::unique_lock<std::mutex>& lock, std::size_t index) {
    // Answers an earlier reader held back go out now; it serves something that takes long.
    RequestSource* const first = source;
    lock.unlock();
    first->writeHeld();
    lock.lock();
    for (;;) {
        RequestSource* const from = source;
        lock.unlock();
        COtxValue request;
        bool more = false;
        bool got = false;
        try {
            got = from->nextRequest(request);
            more = got && from->moreReady();
        } catch (...) {
        }
        Read read;
        if (got) read = noticeRead(request);  // still the only reader: in read order
        lock.lock();
        if (!got) {
            reader = Reader::None;
            source = nullptr;
            *sourceEnded = true;
            sourceEnded = nullptr;
            changed.notify_all();
            return;
        }
        if (!stop && queue.size() >= queueLimit) {
            lock.unlock();
            from->writeHeld();
            lock.lock();
        }
        room.wait(lock, [&] { return stop || queue.size() < queueLimit; });
        if (stop) {
            // Dropped; the link is still read to its end.
            lock.unlock();
            endRead(read);
            lock.lock();
            continue;
        }
        if (!queue.empty() || serving >= servingLimit || !standby) {
            enqueue(std::move(read));
            continue;
        }
        // Served here; the standby reads on if it takes long.
        reader = Reader::Vacant;
        const std::uint64_t turn = ++vacancy;
        ++serving;
        takeoverDue = monotonicNow() + ReaderTakeoverNanoseconds;
        armTimerBy(takeoverDue);
        holdAnswers[index].store(more, std::memory_order_release);
        // Taken while this thread is still the reader: once it is not, the source may end and go.
        const void* const link = from->answerLink();
        lock.unlock();
        {
            const HeldAnswers::Scope scope(holdAnswers[index], link);
            run(read);
        }
        lock.lock();
        --serving;
        if (reader != Reader::Vacant || vacancy != turn) return;
        takeReader(index);
    }
}

RequestWorkers::State::Read RequestWorkers::State::noticeRead(const COtxValue& request) const {
    Read read{request, ReadTicket::next(), nullptr};
    if (!readNotice || request.Type() != OTX::MapType) return read;
    const MessageKeys& keys = MessageKeys::get();
    const OTX::ValueMap& fields = request.Map();
    const auto name = fields.find(keys.request);
    if (name == fields.end() || name->second.Type() != OTX::StringType) return read;
    const auto parameters = fields.find(keys.parameters);
    const ReadTicket::Scope scope(read.ticket);
    try {
        read.end = readNotice(name->second.String(),
                              parameters == fields.end() ? keys.noParameters : parameters->second);
    } catch (...) {
    }
    return read;
}

void RequestWorkers::State::endRead(Read& read) {
    if (!read.end) return;
    const ReadEnd end = std::move(read.end);
    read.end = nullptr;
    const ReadTicket::Scope scope(read.ticket);
    try {
        end();
    } catch (...) {
    }
}

void RequestWorkers::State::dropQueued(std::unique_lock<std::mutex>& lock) {
    if (queue.empty()) return;
    std::deque<Read> dropped;
    dropped.swap(queue);
    room.notify_all();
    lock.unlock();
    for (Read& read : dropped) endRead(read);
    dropped.clear();
    lock.lock();
}

void RequestWorkers::State::run(Read& read) {
    const ReadTicket::Scope scope(read.ticket);
    const COtxValue& request = read.request;
    std::string name = "Unknown";
    COtxValue id = COtxInt(0, 2);
    try {
        try {
            const MessageKeys& keys = MessageKeys::get();
            Method method;
            COtxValue parameters;
            try {
                name = OTX::GetParameter(request, keys.request, OTX::StringType).String();
                id = OTX::GetParameter(request, keys.id, OTX::EmptyType);
                method = lookup(name);
                parameters = OTX::GetOptionalParameter(request, keys.parameters, keys.noParameters, OTX::EmptyType);
            } catch (...) {
                endRead(read);  // refused before the method: what its reading began ends first
                throw;
            }
            read.end = nullptr;  // the method's own from here
            const COtxValue result = method(name, id, parameters);
            if (result.Type() != OTX::EmptyType) sendResponse(Success, name, id, result);
        } catch (const COtxException& e) {
            sendResponse(Fail, name, id, COtxString(e.Exception()));
        } catch (const COtxValue& value) {
            sendResponse(Fail, name, id, value);
        } catch (const std::exception& e) {
            sendResponse(Fail, name, id, COtxString(e.what()));
        } catch (...) {
            sendResponse(Fail, name, id, COtxString("Unknown exception"));
        }
    } catch (...) {
        // Not even the "Fail" could be made; the worker goes on with the next request.
    }
}

void RequestWorkers::serve(const std::shared_ptr<State>& state, std::size_t index) {
    std::unique_lock lock(state->queueLock);
    for (;;) {
        if (state->reader == State::Reader::Wanted && !state->stop) {
            state->takeReader(index);
            state->read(lock, index);
            continue;
        }
        if (state->stop) {
            state->dropQueued(lock);  // also when a responder's failure stopped the workers
            break;
        }
        if (!state->queue.empty() && state->serving < state->servingLimit) {
            State::Read read = std::move(state->queue.front());
            state->queue.pop_front();
            state->room.notify_one();
            ++state->serving;
            lock.unlock();
            state->run(read);
            lock.lock();
            --state->serving;
            continue;
        }
        if (!state->standby && state->timer >= 0 &&
            (state->reader == State::Reader::Reading || state->reader == State::Reader::Vacant)) {
            state->standby = true;
            lock.unlock();
            std::uint64_t expirations = 0;
            const ssize_t n = ::read(state->timer, &expirations, sizeof expirations);
            lock.lock();
            state->standby = false;
            if (n >= 0) state->timerDue = 0;
            if (n < 0 && errno != EINTR) {
                // The timer is unusable: no more serving by the reading thread.
                ::close(state->timer);
                state->timer = -1;
            }
            if (state->reader == State::Reader::Vacant) {
                if (state->stop || state->timer < 0 || monotonicNow() >= state->takeoverDue) {
                    state->takeReader(index);
                    state->read(lock, index);
                } else {
                    state->rearmForVacancy(lock);  // set for an earlier vacancy
                }
            }
            continue;
        }
        ++state->idle;
        state->wake.wait(lock);
        --state->idle;
    }
    state->ended[index] = true;
    state->changed.notify_all();
}

}  // namespace vormextension
