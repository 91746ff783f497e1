#include "NativeClient/renderer/ExtensionInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// A frame waiting for room looks at how much the child has taken after this long, doubled up to
// the last while the child takes nothing: the system tells of one free page, not of enough.
constexpr std::chrono::milliseconds FirstLook{1}, LastLook{16};
// Pages a pipe gets at least once it carries a frame, so that a child that reads in large pieces
// finds several frames there.
constexpr size_t LeastPages = 64;

// The writing threads still running, for the process's exit; never destroyed, so that a thread
// ending during the exit still finds it.
struct Threads {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::weak_ptr<ExtensionInput::State>> running;
    std::atomic<Clock::rep> exitAt{Clock::time_point::max().time_since_epoch().count()};
};

Threads& threads() {
    static Threads* instance = new Threads;
    return *instance;
}

Clock::time_point exitDeadline() { return Clock::time_point(Clock::duration(threads().exitAt.load())); }

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("Error: " + std::to_string(errno));
}

size_t pageSize() {
    static const size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

size_t pagesFor(size_t bytes) { return (bytes + pageSize() - 1) / pageSize(); }

int millisecondsUntil(Clock::time_point when) {
    if (when == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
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
    enum class Written { Whole, Stalled, Exiting };

    State(int pipeEnd, int outputEnd, std::string extension)
        : pipe(pipeEnd), output(outputEnd), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), name(std::move(extension)) {
        if (wake.get() < 0) throw std::runtime_error("Failed to create semaphore");
        // Writes and reads never block: the thread waits in poll, where finish can wake it.
        setNonBlocking(pipe.get());
        setNonBlocking(output.get());
        const int size = ::fcntl(pipe.get(), F_GETPIPE_SZ);
        capacity = size > 0 ? static_cast<size_t>(size) : 65536;
    }

    void run();
    void finish();
    // The front frame, whole, unless the link ends first (finishing, the child took nothing for
    // DrainLimit; or the process's exit): then nothing of it was written, unless it is larger
    // than the pipe can take. Throws on a failed write.
    Written writeFront(Frame& frame);
    // Grows the pipe so that a frame of size bytes fits, twice over where it may: false when it
    // cannot fit even once.
    bool growFor(size_t size);
    // Whether a write of size bytes goes into the pipe whole now; notes what the child has taken.
    bool roomFor(size_t size);
    // Drops the frames not written, with a log line saying why; begun: bytes of the front frame
    // already written (a frame too large for the pipe).
    void dropUnwritten(Written why, size_t begun);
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
    std::string failure;
    Clock::time_point progress;  // the child last took input (or the link began to finish)

    // The writing thread's own.
    size_t capacity = 0;        // bytes the pipe holds
    uint64_t written = 0;       // bytes written into the pipe
    uint64_t taken = 0;         // bytes of them the child has read
    std::deque<uint64_t> ends;  // where each write that the child has not read to its end ends
    bool progressed = false;    // the child took input since the last look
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
        if (!finishing) {
            finishing = true;
            progress = Clock::now();
        }
        changed.notify_one();
    }
    // Also for a link already finishing: the process's exit may have set a deadline.
    const uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ExtensionInput::waitForAll() {
    std::vector<std::shared_ptr<State>> links;
    {
        std::lock_guard guard(threads().lock);
        const auto deadline = std::min(exitDeadline(), Clock::now() + ExitLimit);
        threads().exitAt = deadline.time_since_epoch().count();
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
            if (writeFront(*frame) != Written::Whole) break;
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
    // The pipe holds whole frames only: the child reads them, then the end of its input.
    pipe.reset();
    readAnswersToTheEnd();
}

bool ExtensionInput::State::growFor(size_t size) {
    const size_t needed = pagesFor(size);
    // Room for this frame while the child reads the one before, where the system allows it.
    for (const size_t pages : {std::max(2 * needed + 4, LeastPages), needed}) {
        if (pages * pageSize() <= capacity) break;
        const int grown =
            ::fcntl(pipe.get(), F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(pages * pageSize(), 1u << 30)));
        if (grown > 0) {
            capacity = static_cast<size_t>(grown);
            break;
        }
    }
    return needed <= capacity / pageSize();
}

// A write into a pipe fills pages: the part of it that fits the last page in use (its length
// modulo the page size) goes there, the rest into free pages, each filled but the last. So a write
// of n bytes needs at most pagesFor(n) free pages, and makes at most one page that is not full,
// its last. Of the pages in use, then, the one being read may be anything, the last page of each
// write not yet read to its end may be short, and every other one is a full page not yet read.
// Only this thread writes, and reading only frees pages: when enough are surely free, the whole
// frame goes in.
bool ExtensionInput::State::roomFor(size_t size) {
    int unread = 0;
    if (::ioctl(pipe.get(), FIONREAD, &unread) < 0) throw std::runtime_error("Error: " + std::to_string(errno));
    const uint64_t nowTaken = written - static_cast<uint64_t>(unread);
    if (nowTaken > taken) {
        taken = nowTaken;
        progressed = true;
        std::lock_guard guard(lock);
        progress = Clock::now();
    }
    while (!ends.empty() && ends.front() <= taken) ends.pop_front();
    const size_t inUse = unread == 0 ? 0 : static_cast<size_t>(unread) / pageSize() + ends.size() + 1;
    return inUse + pagesFor(size) <= capacity / pageSize();
}

ExtensionInput::State::Written ExtensionInput::State::writeFront(Frame& frame) {
    const size_t total = frame.size();
    const bool whole = growFor(total);
    if (!whole)
        VORM_LOG_OBJ(Vorm::logWARNING, "ExtensionInput")
            << name << ": a request of " << total << " bytes is larger than the extension's input can take at once ("
            << capacity << " bytes); it is written in parts";
    size_t done = 0;
    bool readingOutput = true;
    auto look = FirstLook;
    while (done < total) {
        if (!whole || roomFor(total)) {
            iovec parts[2];
            int count = 0;
            if (done < sizeof frame.header) parts[count++] = {frame.header + done, sizeof frame.header - done};
            const size_t textDone = done > sizeof frame.header ? done - sizeof frame.header : 0;
            if (textDone < frame.text.size())
                parts[count++] = {frame.text.data() + textDone, frame.text.size() - textDone};
            const ssize_t n = ::writev(pipe.get(), parts, count);
            if (n > 0) {
                done += static_cast<size_t>(n);
                written += static_cast<uint64_t>(n);
                ends.push_back(written);
                if (!whole) {
                    std::lock_guard guard(lock);
                    progress = Clock::now();
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) throw std::runtime_error("Remote end closed");
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw std::runtime_error("Error: " + std::to_string(errno));
        }
        if (progressed) look = FirstLook;
        progressed = false;

        bool draining = false;
        Clock::time_point limit = exitDeadline();
        Written why = Written::Exiting;
        {
            std::lock_guard guard(lock);
            draining = finishing;
            if (finishing && progress + DrainLimit < limit) {
                limit = progress + DrainLimit;
                why = Written::Stalled;
            }
        }
        if (Clock::now() >= limit) {
            dropUnwritten(why, done);
            return why;
        }
        // A frame that fits waits for enough room, looking again and again; one that does not
        // fit waits for any room.
        pollfd fds[3] = {{pipe.get(), static_cast<short>(whole ? 0 : POLLOUT), 0},
                         {wake.get(), POLLIN, 0},
                         {output.get(), POLLIN, 0}};
        const nfds_t watched = draining && readingOutput ? 3 : 2;
        int timeout = millisecondsUntil(limit);
        if (whole && (timeout < 0 || timeout > look.count())) timeout = static_cast<int>(look.count());
        while (::poll(fds, watched, timeout) < 0) {
            if (errno != EINTR) throw std::runtime_error("Wait Failed, Error: " + std::to_string(errno));
        }
        if (fds[0].revents & POLLERR) throw std::runtime_error("Remote end closed");
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (watched == 3 && fds[2].revents != 0) readingOutput = dropOutput();
        look = std::min(look * 2, LastLook);
    }
    return Written::Whole;
}

void ExtensionInput::State::dropUnwritten(Written why, size_t begun) {
    std::lock_guard guard(lock);
    const size_t kept = begun > 0 ? 1 : 0;
    size_t bytes = 0;
    for (size_t i = kept; i < frames.size(); ++i) bytes += frames[i].text.size();
    const size_t dropped = frames.size() - kept;
    const std::string reason = why == Written::Stalled
                                   ? "the extension took no input for " + std::to_string(DrainLimit.count()) + " s"
                                   : std::string("the page's process ends");
    const std::string cut = begun > 0 ? "; the one begun is cut after " + std::to_string(begun) + " of " +
                                            std::to_string(frames.front().size()) + " bytes"
                                      : std::string();
    VORM_LOG_OBJ(Vorm::logWARNING, "ExtensionInput") << name << ": " << reason << ": " << dropped << " requests ("
                                                     << bytes << " bytes) not written to it are dropped" << cut;
    while (!frames.empty()) {
        held -= frames.back().cost();
        frames.pop_back();
    }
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
    const auto end = std::min(Clock::now() + DrainLimit, exitDeadline());
    for (;;) {
        // The process's exit may come meanwhile.
        const auto left = millisecondsUntil(std::min(end, exitDeadline()));
        if (left <= 0) return;
        pollfd fds[2] = {{output.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (fds[0].revents != 0 && !dropOutput()) return;
    }
}
