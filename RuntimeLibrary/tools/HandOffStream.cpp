/*
 * Bytes written to the stream collect in a block, and full blocks pass through a queue to a worker
 * thread that writes them to the target and returns them for reuse. The writer and the worker
 * share two index queues, a failure slot and two end flags, guarded by one mutex and one condition
 * variable. close() lets the queue drain before it closes the target, while abort() drops what
 * waits. A target failure is kept by the worker and rethrown on the writer's side.
 */
#include "RuntimeLibrary/tools/HandOffStream.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

namespace vormtools {

namespace {

constexpr std::size_t BlockSize = 1 << 20;
constexpr std::size_t Blocks = 4;  // one being filled, the others waiting or being written

const char* const FailedEarlier = "The output stream failed earlier; its output is discarded";

}  // namespace

// While no failure has occurred, a block's index is in one place only: current_, full_, free_ or
// the worker's hands. That is why block contents are touched without the mutex. state_, current_
// and the put area belong to the writer's side, so calls on the stream must not overlap.
class HandOffStream::Buffer : public std::streambuf {
public:
    explicit Buffer(std::shared_ptr<std::ostream> target) : target_(std::move(target)), blocks_(Blocks) {
        if (!target_) throw std::invalid_argument("No target stream");
        for (auto& block : blocks_) block.resize(BlockSize);
        // Block 0 is filled first, so 1, 2 and 3 start out free.
        for (std::size_t i = 1; i < Blocks; ++i) free_.push_back(i);
        fill(0);
        // Started last, because the worker uses the blocks and queues at once.
        worker_ = std::thread([this] { work(); });
    }

    ~Buffer() override { stop(); }

    bool open() const { return state_ == State::Open; }

    void close() {
        if (state_ == State::Closed) return;
        if (state_ == State::Failed) {
            abort();
            throw std::runtime_error(FailedEarlier);
        }
        try {
            // Queues the last, usually partial block; this can wait for a free one or throw an
            // earlier target failure.
            handOff();
        } catch (...) {
            abort();
            throw;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Unlike stopping_, this lets the worker empty full_ before it returns.
            ending_ = true;
        }
        changed_.notify_all();
        worker_.join();
        setp(nullptr, nullptr);
        // The worker has been joined, so failure_ can be read without the mutex.
        if (failure_) {
            state_ = State::Failed;
            Vorm::Fs::AbortStream(*target_);
            std::rethrow_exception(failure_);
        }
        // Set before the target is closed: should that throw, neither a second close() nor the
        // destructor tries again.
        state_ = State::Closed;
        Vorm::Fs::CloseStream(*target_);
    }

    // Leaves a closed target alone. After a failed write it still has work to do, since handOff()
    // records the failure without aborting the target.
    void abort() noexcept {
        stop();
        setp(nullptr, nullptr);
        if (state_ == State::Closed) return;
        state_ = State::Failed;
        Vorm::Fs::AbortStream(*target_);
    }

protected:
    int_type overflow(int_type c) override {
        // Either throws or, for a full block, leaves an empty one, so there is room for c below.
        handOff();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    int sync() override {
        // A flush only queues the bytes; it neither waits for the worker nor flushes the target.
        // Flushing after 10 bytes uses up a whole block for them.
        handOff();
        return 0;
    }

private:
    enum class State { Open, Closed, Failed };

    void fill(std::size_t index) {
        current_ = index;
        setp(blocks_[index].data(), blocks_[index].data() + BlockSize);
    }

    // Queues what the current block holds and takes a free one, waiting for it.
    void handOff() {
        if (state_ == State::Closed) throw std::runtime_error("Write to a closed output stream");
        if (state_ == State::Failed) throw std::runtime_error(FailedEarlier);
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::unique_lock<std::mutex> lock(mutex_);
        if (!failure_ && size > 0) {
            full_.emplace_back(current_, size);
            changed_.notify_all();
            // With three blocks queued or being written, handing over the fourth waits here until
            // the worker returns one. A failure must end the wait too, because the worker is then
            // gone.
            changed_.wait(lock, [&] { return !free_.empty() || failure_; });
            if (!failure_) {
                const std::size_t next = free_.front();
                free_.pop_front();
                fill(next);
            }
        }
        if (failure_) {
            state_ = State::Failed;
            // Without a put area the next character has to go through overflow(), which then
            // throws FailedEarlier.
            setp(nullptr, nullptr);
            std::rethrow_exception(failure_);
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !full_.empty() || ending_ || stopping_; });
            // stopping_ wins over queued blocks; with ending_ the thread returns only once full_
            // is empty.
            if (stopping_ || full_.empty()) return;
            const auto [index, size] = full_.front();
            full_.pop_front();
            // Unlocked during the write so that the writer can go on filling and queueing blocks.
            lock.unlock();
            std::exception_ptr failure;
            try {
                target_->write(blocks_[index].data(), static_cast<std::streamsize>(size));
                if (!*target_) throw std::runtime_error("Write failed on the target stream");
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            free_.push_back(index);
            failure_ = failure;
            changed_.notify_all();
            // Blocks still queued after a failure are never written.
            if (failure_) return;
        }
    }

    // Ends the thread without writing what waits.
    void stop() noexcept {
        // Already joined by close() or an earlier stop().
        if (!worker_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    const std::shared_ptr<std::ostream> target_;
    std::vector<std::vector<char>> blocks_;
    std::size_t current_ = 0;
    State state_ = State::Open;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;                         // under mutex_
    std::deque<std::pair<std::size_t, std::size_t>> full_;  // block, size; under mutex_
    std::exception_ptr failure_;                           // under mutex_ while the thread runs
    bool ending_ = false;                                  // under mutex_
    bool stopping_ = false;                                // under mutex_
    std::thread worker_;
};

HandOffStream::HandOffStream(std::shared_ptr<std::ostream> target)
    : buffer_(std::make_unique<Buffer>(std::move(target))) {
    // rdbuf() also clears the error state. It has to come first, as exceptions() throws at once if
    // badbit is already set.
    rdbuf(buffer_.get());
    exceptions(std::ios::badbit);
}

HandOffStream::~HandOffStream() {
    if (!buffer_->open()) return;
    try {
        buffer_->close();
    } catch (...) {
        // close() has aborted the target: the incomplete output is discarded.
    }
}

void HandOffStream::close() {
    // Once a write has failed the output has a gap, so what is left is dropped instead of written.
    if (bad()) {
        buffer_->abort();
        throw std::runtime_error(FailedEarlier);
    }
    buffer_->close();
}

void HandOffStream::abort() noexcept { buffer_->abort(); }

}  // namespace vormtools
