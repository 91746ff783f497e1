#include "outside/VormFileStore/GzipTransform.h"

#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vorm::Fs {
namespace {

constexpr size_t OutStep = 64 * 1024;

std::string zlibText(const z_stream& z, int rc) {
    return z.msg ? std::string(z.msg) : "zlib error " + std::to_string(rc);
}

// Runs fn (deflate or inflate) until it wants more input or reports rc_end; returns the last rc.
template <class Fn>
int pump(z_stream& z, ByteOutput& out, Fn&& fn) {
    int rc;
    do {
        const size_t at = out.size();
        out.resize(at + OutStep);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(OutStep);
        rc = fn();
        out.resize(at + OutStep - z.avail_out);
    } while (rc == Z_OK && z.avail_out == 0);
    return rc;
}

constexpr size_t Window = 32 * 1024;
constexpr size_t MaxDistance = Window - 262;  // the farthest deflate looks back
constexpr size_t StoredBlock = 65535;

// Appends size bytes at data as one copy (insert() would construct them one by one).
void append(ByteOutput& out, const char* data, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

// Size of bytes as stored blocks.
size_t storedSize(size_t size) { return size + 5 * std::max<size_t>(1, (size + StoredBlock - 1) / StoredBlock); }

// Appends bytes as stored blocks, the last one final when they end the stream.
void store(const char* data, size_t size, bool last, ByteOutput& out) {
    const size_t at = out.size();
    out.resize(at + storedSize(size));
    char* to = out.data() + at;
    do {
        const size_t n = std::min(size, StoredBlock);
        size -= n;
        const char head[5] = {static_cast<char>(last && size == 0 ? 1 : 0), static_cast<char>(n & 0xff),
                              static_cast<char>(n >> 8), static_cast<char>(~n & 0xff), static_cast<char>((~n >> 8) & 0xff)};
        to = std::copy(head, head + sizeof head, to);
        to = std::copy(data, data + n, to);
        data += n;
    } while (size > 0);
}

uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Tells the stretches worth deflating from those deflate would leave as they are, at a small
// fraction of deflate's cost.
class Judge {
public:
    // Whether bytes[from, end) could shrink; bytes[0, from) is what precedes them.
    bool worthDeflating(const unsigned char* bytes, size_t from, size_t end) {
        return !spreadEvenly(bytes + from, end - from) || repeats(bytes, from, end);
    }

private:
    // Order-0 entropy, in bits a byte, from which bytes shrink by their spread alone by 0.1 %
    // at most: random bytes give 7.998 over 128 KiB.
    static constexpr double EvenFromBits = 7.99;

    static bool spreadEvenly(const unsigned char* bytes, size_t size) {
        if (size < 4096) return false;
        uint32_t counts[4][256] = {};
        size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            ++counts[0][bytes[i]];
            ++counts[1][bytes[i + 1]];
            ++counts[2][bytes[i + 2]];
            ++counts[3][bytes[i + 3]];
        }
        for (; i < size; ++i) ++counts[0][bytes[i]];
        double bits = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t count = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
            if (count == 0) continue;
            const double p = static_cast<double>(count) / static_cast<double>(size);
            bits -= p * std::log2(p);
        }
        return bits >= EvenFromBits;
    }

    // Evenly spread bytes (packed or enciphered data) still shrink where they repeat within
    // deflate's reach, at any distance. Repeats are looked for at anchors: the positions of the
    // bytes whose low five bits are 0 (one in 32 of evenly spread bytes), so that a stretch and
    // its repeat have anchors at the same places. Yes when more than one anchor in 1024 starts
    // the four bytes of an anchor before it in reach, or when too few anchors were found to
    // judge by.
    bool repeats(const unsigned char* bytes, size_t from, size_t end) {
        std::fill(std::begin(anchorAt_), std::end(anchorAt_), 0u);
        size_t anchors = 0, repeated = 0;
        const auto anchor = [&](size_t p) {
            const uint32_t key = load32(bytes + p);
            uint32_t& slot = anchorAt_[(key * 2654435761u) >> (32 - SlotBits)];
            const size_t before = slot;  // position + 1, 0 for none
            slot = static_cast<uint32_t>(p + 1);
            if (p < from) return;
            ++anchors;
            repeated += before != 0 && p + 1 - before <= MaxDistance && load32(bytes + before - 1) == key;
        };
        size_t p = from > Window ? from - Window : 0;
#if defined(__SSE2__)
        // 64 bytes at a time: a mask of their anchors.
        const __m128i low = _mm_set1_epi8(AnchorMask), zero = _mm_setzero_si128();
        for (; p + 64 + 3 <= end; p += 64) {
            uint64_t mask = 0;
            for (int i = 0; i < 4; ++i) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p + 16 * i));
                const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, low), zero)));
                mask |= uint64_t{lanes} << (16 * i);
            }
            for (; mask != 0; mask &= mask - 1) anchor(p + static_cast<size_t>(__builtin_ctzll(mask)));
        }
#endif
        for (; p + 4 <= end; ++p)
            if ((bytes[p] & AnchorMask) == 0) anchor(p);
        return anchors < (end - from) / 128 || repeated > 8 + anchors / 1024;
    }
    static constexpr char AnchorMask = 0x1f;
    static constexpr int SlotBits = 15;
    static constexpr size_t AnchorSlots = size_t{1} << SlotBits;

    uint32_t anchorAt_[AnchorSlots] = {};
};

// One gzip member at the default level, as zlib writes it, except that stretches deflate would
// not shrink are stored. Input is judged at fixed offsets, so the bytes never depend on how it
// was split into calls nor on thread timing:
// - its first Lead bytes on the writer's thread, in stretches of Stretch, those worth it deflated
//   in one stream (input no longer than that gives zlib's own bytes when every stretch is);
// - the rest in segments of Segment, each deflated alone on one of several threads, primed with
//   the window before it and ended on a byte boundary (a sync flush; the last ends the stream),
//   or stored where that does not shrink it. The outputs joined in order make one deflate
//   stream; a bounded number of segments is in flight.
class Deflate : public ByteTransform {
public:
    Deflate() {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Compression failed: cannot initialise zlib");
        lead_.reserve(Stretch);
    }

    ~Deflate() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (const pthread_t worker : workers_) pthread_join(worker, nullptr);
        deflateEnd(&z_);
    }

    void update(const char* data, size_t size, ByteOutput& out) override {
        header(out);
        while (size > 0 && !pending_) {
            if (lead_.size() == Lead) {
                // More follows the lead: its stream ends on a byte boundary, segments go on.
                z_.next_in = nullptr;
                z_.avail_in = 0;
                const int rc = pump(z_, out, [&] { return deflate(&z_, Z_SYNC_FLUSH); });
                if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
                pending_ = newPart();
                append(pending_->input, lead_.data() + lead_.size() - Window, Window);
                pending_->primed = Window;
                ByteOutput().swap(lead_);
                break;
            }
            const size_t n = std::min(size, Stretch - lead_.size() % Stretch);
            append(lead_, data, n);
            data += n;
            size -= n;
            if (lead_.size() % Stretch == 0) stretch(lead_.size() - Stretch, out);
        }
        while (size > 0) {
            const size_t n = std::min(size, Segment - pending_->size());
            append(pending_->input, data, n);
            data += n;
            size -= n;
            if (pending_->size() == Segment) submit(out);
        }
        collect(out, false);
    }

    void finish(ByteOutput& out) override {
        header(out);
        if (!pending_) {
            if (lead_.size() % Stretch != 0) stretch(lead_.size() - lead_.size() % Stretch, out);
            z_.next_in = nullptr;
            z_.avail_in = 0;
            const int rc = pump(z_, out, [&] { return deflate(&z_, Z_FINISH); });
            if (rc != Z_STREAM_END) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
        } else {
            pending_->last = true;
            submit(out);
            collect(out, true);
        }
        for (const uint64_t word : {uint64_t{crc_}, total_})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
    }

private:
    static constexpr size_t Stretch = 128 * 1024;
    static constexpr size_t Lead = 8 * Stretch;
    static constexpr size_t Segment = 256 * 1024;

    // One segment: the window before it, its own bytes, and what they become.
    struct Part {
        ByteOutput input;
        size_t primed = 0;
        bool last = false;
        bool stored = false;  // else deflated into output
        ByteOutput output;
        uLong crc = 0;
        bool done = false;
        std::exception_ptr error;

        const char* bytes() const { return input.data() + primed; }
        size_t size() const { return input.size() - primed; }
    };

    void header(ByteOutput& out) {
        if (headerWritten_) return;
        static const char bytes[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        append(out, bytes, sizeof bytes);
        headerWritten_ = true;
    }

    void count(size_t size, uLong crc) {
        crc_ = crc32_combine(crc_, crc, static_cast<z_off_t>(size));
        total_ += size;
    }

    // The lead's stretch at offset at, through its stream; a change of level ends the current
    // block first, as zlib asks.
    void stretch(size_t at, ByteOutput& out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(lead_.data());
        const size_t size = lead_.size() - at;
        count(size, crc32(0, bytes + at, static_cast<uInt>(size)));
        const int level = judge_.worthDeflating(bytes, at, lead_.size()) ? Z_DEFAULT_COMPRESSION : Z_NO_COMPRESSION;
        z_.next_in = nullptr;
        z_.avail_in = 0;
        if (level != level_) {
            int rc = pump(z_, out, [&] { return deflate(&z_, Z_BLOCK); });
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
            rc = pump(z_, out, [&] { return deflateParams(&z_, level, Z_DEFAULT_STRATEGY); });
            if (rc != Z_OK) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
            level_ = level;
        }
        z_.next_in = const_cast<Bytef*>(bytes + at);
        z_.avail_in = static_cast<uInt>(size);
        const int rc = pump(z_, out, [&] { return deflate(&z_, Z_NO_FLUSH); });
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
    }

    // Deflates segments on one thread.
    class SegmentCoder {
    public:
        SegmentCoder() {
            if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("Compression failed: cannot initialise zlib");
        }
        ~SegmentCoder() { deflateEnd(&z_); }
        SegmentCoder(const SegmentCoder&) = delete;
        SegmentCoder& operator=(const SegmentCoder&) = delete;

        void code(Part& part) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(part.input.data());
            part.crc = crc32(0, bytes + part.primed, static_cast<uInt>(part.size()));
            part.output.clear();
            part.stored = !judge_.worthDeflating(bytes, part.primed, part.input.size());
            if (part.stored) return;
            deflateSegment(part);
            part.stored = part.output.size() >= storedSize(part.size());
        }

    private:
        void deflateSegment(Part& part) {
            int rc = deflateReset(&z_);
            if (rc == Z_OK)
                rc = deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(part.input.data()),
                                          static_cast<uInt>(part.primed));
            if (rc != Z_OK) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
            part.output.reserve(storedSize(part.size()) + OutStep);
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.bytes()));
            z_.avail_in = static_cast<uInt>(part.size());
            const int flush = part.last ? Z_FINISH : Z_SYNC_FLUSH;
            rc = pump(z_, part.output, [&] { return deflate(&z_, flush); });
            if (part.last ? rc != Z_STREAM_END : (rc != Z_OK && rc != Z_BUF_ERROR))
                throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
        }

        z_stream z_{};
        Judge judge_;
    };

    static size_t threadCount() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

    std::unique_ptr<Part> newPart() {
        if (spare_.empty()) {
            auto part = std::make_unique<Part>();
            part->input.reserve(Window + Segment);
            return part;
        }
        auto part = std::move(spare_.back());
        spare_.pop_back();
        part->input.clear();
        part->primed = 0;
        part->last = false;
        part->stored = false;
        part->output.clear();
        part->done = false;
        return part;
    }

    // Hands the pending segment to the threads and starts the next one with the window before it.
    void submit(ByteOutput& out) {
        std::unique_ptr<Part> next;
        if (!pending_->last) {
            next = newPart();
            append(next->input, pending_->input.data() + pending_->input.size() - Window, Window);
            next->primed = Window;
        }
        if (!started_) start();
        {
            std::lock_guard lock(mutex_);
            todo_.push_back(pending_.get());
            inFlight_.push_back(std::move(pending_));
        }
        wake_.notify_one();
        pending_ = std::move(next);
        while (inFlight_.size() >= 2 * workers_.size() + 1) collectOne(out);
    }

    // Threads with small stacks, as many as can be had up to threadCount(): a process with a
    // bounded address space gets fewer.
    void start() {
        started_ = true;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        pthread_attr_setstacksize(&attributes, WorkerStack);
        for (size_t i = 0; i < threadCount(); ++i) {
            pthread_t worker;
            if (pthread_create(&worker, &attributes, &Deflate::run, this) != 0) break;
            workers_.push_back(worker);
        }
        pthread_attr_destroy(&attributes);
    }
    static constexpr size_t WorkerStack = 256 * 1024;

    static void* run(void* self) {
        static_cast<Deflate*>(self)->work();
        return nullptr;
    }

    void work() {
        std::unique_ptr<SegmentCoder> coder;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
            if (stopping_) return;
            Part* part = todo_.front();
            todo_.pop_front();
            lock.unlock();
            code(coder, *part);
            lock.lock();
            part->done = true;
            done_.notify_all();
        }
    }

    static void code(std::unique_ptr<SegmentCoder>& coder, Part& part) {
        try {
            if (!coder) coder = std::make_unique<SegmentCoder>();
            coder->code(part);
        } catch (...) {
            part.error = std::current_exception();
        }
    }

    // Appends the oldest segment's output. One no thread has taken yet (none could be started,
    // or they are slow to get a core) is deflated here rather than waited for.
    void collectOne(ByteOutput& out) {
        std::unique_ptr<Part> part;
        {
            std::unique_lock lock(mutex_);
            Part* oldest = inFlight_.front().get();
            if (!todo_.empty() && todo_.front() == oldest) {
                todo_.pop_front();
                lock.unlock();
                code(here_, *oldest);
                lock.lock();
                oldest->done = true;
            }
            done_.wait(lock, [&] { return inFlight_.front()->done; });
            part = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (part->error) std::rethrow_exception(part->error);
        if (part->stored)
            store(part->bytes(), part->size(), part->last, out);
        else
            append(out, part->output.data(), part->output.size());
        count(part->size(), part->crc);
        spare_.push_back(std::move(part));
    }

    // Appends the outputs of the segments done, in order; of all of them when wait is set.
    void collect(ByteOutput& out, bool wait) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (inFlight_.empty() || (!wait && !inFlight_.front()->done)) return;
            }
            collectOne(out);
        }
    }

    // The lead.
    z_stream z_{};
    int level_ = Z_DEFAULT_COMPRESSION;
    ByteOutput lead_;
    Judge judge_;
    // The segments after it.
    std::unique_ptr<Part> pending_;
    std::vector<std::unique_ptr<Part>> spare_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::unique_ptr<Part>> inFlight_;  // oldest first
    std::deque<Part*> todo_;                      // not taken by a thread yet
    bool stopping_ = false;
    bool started_ = false;
    std::vector<pthread_t> workers_;
    std::unique_ptr<SegmentCoder> here_;  // the writer's thread's

    uLong crc_ = crc32(0, nullptr, 0);
    uint64_t total_ = 0;
    bool headerWritten_ = false;
};

class Inflate : public ByteTransform {
public:
    Inflate() {
        if (inflateInit2(&z_, 15 + 32) != Z_OK)
            throw std::runtime_error("Decompression failed: cannot initialise zlib");
    }
    ~Inflate() override { inflateEnd(&z_); }

    void update(const char* data, size_t size, ByteOutput& out) override {
        while (size > 0) {
            const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z_.avail_in = n;
            while (z_.avail_in > 0) {
                if (ended_) {
                    // Another gzip member follows the one that ended.
                    if (inflateReset(&z_) != Z_OK) throw std::runtime_error("Decompression failed: cannot reset zlib");
                    ended_ = false;
                }
                const int rc = pump(z_, out, [&] { return inflate(&z_, Z_NO_FLUSH); });
                if (rc == Z_STREAM_END) {
                    ended_ = true;
                } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    throw std::runtime_error("Decompression failed: corrupt data (" + zlibText(z_, rc) + ")");
                } else if (z_.avail_in > 0 && rc == Z_BUF_ERROR) {
                    throw std::runtime_error("Decompression failed: no progress");
                }
            }
            data += n;
            size -= n;
        }
        seen_ = true;
    }

    void finish(ByteOutput&) override {
        if (!seen_ || !ended_) throw std::runtime_error("Decompression failed: the compressed data is truncated");
    }

private:
    z_stream z_{};
    bool ended_ = false;
    bool seen_ = false;
};

}  // namespace

ByteTransformPtr MakeDeflateTransform() { return std::make_unique<Deflate>(); }
ByteTransformPtr MakeInflateTransform() { return std::make_unique<Inflate>(); }

}  // namespace Vorm::Fs
