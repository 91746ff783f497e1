#include "NativeClient/renderer/ExtensionInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "platform/fd/UniqueFd.h"
#include "util/FrameFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a held frame costs beyond its text, so that many empty frames reach the bound too.
constexpr size_t FrameOverhead = 64;

// The writing threads still running, for the process's exit; never destroyed, so that a thread
// ending during the exit still finds it.
struct Threads {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::weak_ptr<ExtensionInput::State>> running;
};

Threads& threads() {
    static Threads* instance = new Threads;
    return *instance;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("Error: " + std::to_string(errno));
}

}  // namespace

struct ExtensionInput::State {
    struct Frame {
        uint8_t header[VormUtil::FrameHeaderSize];
        std::string text;
        size_t size() const { return sizeof header + text.size(); }
        size_t cost() const { return text.size() + FrameOverhead; }
    };
    // How a frame's writing ended.
    enum class Written { Whole, Dropped };

    State(int pipeEnd, int outputEnd, std::string extension)
        : pipe(pipeEnd), output(outputEnd), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), name(std::move(extension)) {
        if (wake.get() < 0) throw std::runtime_error("Failed to create semaphore");
        // Writes and reads never block: the thread waits in poll, where finish can wake it.
        setNonBlocking(pipe.get());
        setNonBlocking(output.get());
    }

    void run();
    void finish();
    // The front frame, whole, unless the child stops taking input while finishing and the frame
    // has not begun. Throws on a failed write.
    Written writeFront(Frame& frame);
    // Drops the frames not begun after the child took no input for DrainLimit: true when the
    // front frame went too.
    bool dropUnbegun(bool frontBegun);
    // Reads and drops what the child wrote: false once its output has ended.
    bool dropOutput();
    void readAnswersToTheEnd();

    vorm::platform::UniqueFd pipe;
    vorm::platform::UniqueFd output;
    vorm::platform::UniqueFd wake;  // eventfd: finish wakes a write that waits for room
    const std::string name;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Frame> frames;  // the front one is being written; only the thread removes frames
    size_t held = 0;
    bool finishing = false;
    bool stalled = false;  // the frames not begun were dropped: the begun one waits without a bound
    std::string failure;
    Clock::time_point progress;  // the child last took input (or the link began to finish)
};

ExtensionInput::ExtensionInput(int pipe, int output, std::string name)
    : state_(std::make_shared<State>(pipe, output, std::move(name))) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&ExtensionInput::waitForAll); });
    {
        std::lock_guard guard(threads().lock);
        threads().running.push_back(state_);
    }
    // The thread alone owns the state once the link has finished.
    std::thread([state = state_]() mutable {
        state->run();
        const State* const done = state.get();
        std::lock_guard guard(threads().lock);
        auto& running = threads().running;
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->lock().get() != done) continue;
            running.erase(it);
            break;
        }
        state.reset();
        threads().ended.notify_all();
    }).detach();
}

ExtensionInput::~ExtensionInput() { finish(); }

bool ExtensionInput::push(std::string&& text) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    if (!s.failure.empty()) throw std::runtime_error(s.failure);
    if (s.finishing) throw std::runtime_error("Not connected");
    if (s.held + text.size() + FrameOverhead > HeldLimit) return false;
    State::Frame& frame = s.frames.emplace_back();
    VormUtil::encodeFrameLength(static_cast<uint32_t>(text.size()), frame.header);
    frame.text = std::move(text);
    s.held += frame.cost();
    s.changed.notify_one();
    return true;
}

size_t ExtensionInput::held() const {
    std::lock_guard guard(state_->lock);
    return state_->held;
}

void ExtensionInput::finish() { state_->finish(); }

void ExtensionInput::State::finish() {
    {
        std::lock_guard guard(lock);
        if (finishing) return;
        finishing = true;
        progress = Clock::now();
        changed.notify_one();
    }
    const uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ExtensionInput::waitForAll() {
    std::vector<std::shared_ptr<State>> links;
    {
        std::lock_guard guard(threads().lock);
        for (const auto& link : threads().running)
            if (auto state = link.lock()) links.push_back(std::move(state));
    }
    // Links whose page is still there end with the process.
    for (const auto& link : links) link->finish();
    links.clear();
    std::unique_lock guard(threads().lock);
    threads().ended.wait(guard, [] { return threads().running.empty(); });
}

void ExtensionInput::State::run() {
    try {
        for (;;) {
            Frame* frame = nullptr;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [this] { return finishing || !frames.empty(); });
                if (frames.empty()) break;  // finishing, and everything written
                // Adding frames keeps this one in place.
                frame = &frames.front();
            }
            if (writeFront(*frame) == Written::Dropped) break;
            std::lock_guard guard(lock);
            held -= frames.front().cost();
            frames.pop_front();
        }
    } catch (const std::exception& e) {
        std::lock_guard guard(lock);
        failure = e.what();
        if (!frames.empty())
            VORM_LOG_OBJ(Vorm::logWARNING, "ExtensionInput")
                << name << ": the extension ended with " << frames.size() << " requests (" << held
                << " bytes) not written to it; they are dropped";
        frames.clear();
        held = 0;
        return;
    }
    // Between two frames: the child reads the end of its input, then its last answers are read.
    pipe.reset();
    readAnswersToTheEnd();
}

ExtensionInput::State::Written ExtensionInput::State::writeFront(Frame& frame) {
    const size_t total = frame.size();
    size_t done = 0;
    bool readingOutput = true;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < sizeof frame.header)
            parts[count++] = {frame.header + done, sizeof frame.header - done};
        const size_t textDone = done > sizeof frame.header ? done - sizeof frame.header : 0;
        if (textDone < frame.text.size())
            parts[count++] = {frame.text.data() + textDone, frame.text.size() - textDone};
        const ssize_t n = ::writev(pipe.get(), parts, count);
        if (n > 0) {
            done += static_cast<size_t>(n);
            std::lock_guard guard(lock);
            progress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) throw std::runtime_error("Remote end closed");
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("Error: " + std::to_string(errno));

        int timeout = -1;
        bool draining = false;
        {
            std::lock_guard guard(lock);
            draining = finishing;
            if (finishing && !stalled) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(progress + DrainLimit - Clock::now());
                if (left.count() <= 0) {
                    if (dropUnbegun(done > 0)) return Written::Dropped;
                } else {
                    timeout = static_cast<int>(left.count());
                }
            }
        }
        pollfd fds[3] = {{pipe.get(), POLLOUT, 0}, {wake.get(), POLLIN, 0}, {output.get(), POLLIN, 0}};
        const nfds_t watched = draining && readingOutput ? 3 : 2;
        while (::poll(fds, watched, timeout) < 0) {
            if (errno != EINTR) throw std::runtime_error("Wait Failed, Error: " + std::to_string(errno));
        }
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (watched == 3 && fds[2].revents != 0) readingOutput = dropOutput();
        // Room, or the reading end closed: the next write tells which.
    }
    return Written::Whole;
}

bool ExtensionInput::State::dropUnbegun(bool frontBegun) {
    const size_t kept = frontBegun ? 1 : 0;
    size_t bytes = 0;
    for (size_t i = kept; i < frames.size(); ++i) bytes += frames[i].text.size();
    const size_t dropped = frames.size() - kept;
    VORM_LOG_OBJ(Vorm::logWARNING, "ExtensionInput")
        << name << ": the extension took no input for " << DrainLimit.count() << " s: " << dropped << " requests ("
        << bytes << " bytes) not written to it are dropped"
        << (frontBegun ? "; the one it has begun is written when it reads again" : "");
    stalled = true;
    while (frames.size() > kept) {
        held -= frames.back().cost();
        frames.pop_back();
    }
    return !frontBegun;
}

bool ExtensionInput::State::dropOutput() {
    static thread_local char scrap[65536];
    for (;;) {
        const ssize_t n = ::read(output.get(), scrap, sizeof scrap);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void ExtensionInput::State::readAnswersToTheEnd() {
    const auto end = Clock::now() + DrainLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        pollfd fd{output.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !dropOutput()) return;
    }
}
