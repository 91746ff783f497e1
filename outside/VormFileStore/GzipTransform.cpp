#include "outside/VormFileStore/GzipTransform.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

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

// Input is judged in segments at fixed offsets, so that the output does not depend on how it
// was split into calls. A segment whose bytes are spread as evenly as random bytes are (packed
// or encrypted data) is stored: deflate would gain nothing on it at many times the cost of a
// copy. Other segments are compressed at the default level; input judged so throughout gives
// the same bytes as a plain deflate of it.
class Deflate : public ByteTransform {
public:
    Deflate() {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Compression failed: cannot initialise zlib");
    }
    ~Deflate() override { deflateEnd(&z_); }

    void update(const char* data, size_t size, ByteOutput& out) override {
        while (size > 0) {
            const size_t n = std::min(size, Segment - pending_.size());
            pending_.insert(pending_.end(), data, data + n);
            data += n;
            size -= n;
            if (pending_.size() == Segment) {
                segment(pending_.data(), Segment, out);
                pending_.clear();
            }
        }
    }

    void finish(ByteOutput& out) override {
        if (!pending_.empty()) segment(pending_.data(), pending_.size(), out);
        pending_.clear();
        z_.next_in = nullptr;
        z_.avail_in = 0;
        const int rc = pump(z_, out, [&] { return deflate(&z_, Z_FINISH); });
        if (rc != Z_STREAM_END) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
    }

private:
    static constexpr size_t Segment = 128 * 1024;
    // Order-0 entropy, in bits a byte, from which a segment is stored: random bytes give
    // 7.998 over a whole segment, and a segment this even could shrink by 0.1 % at most.
    static constexpr double StoredFromBits = 7.99;

    static bool looksRandom(const char* data, size_t size) {
        if (size < 256) return false;
        uint32_t counts[4][256] = {};
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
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
        return bits >= StoredFromBits;
    }

    void segment(const char* data, size_t size, ByteOutput& out) {
        setLevel(looksRandom(data, size) ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION, out);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        const int rc = pump(z_, out, [&] { return deflate(&z_, Z_NO_FLUSH); });
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
    }

    // A change of level ends the current block first, as zlib asks.
    void setLevel(int level, ByteOutput& out) {
        if (level == level_) return;
        z_.next_in = nullptr;
        z_.avail_in = 0;
        int rc = pump(z_, out, [&] { return deflate(&z_, Z_BLOCK); });
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
        rc = pump(z_, out, [&] { return deflateParams(&z_, level, Z_DEFAULT_STRATEGY); });
        if (rc != Z_OK) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
        level_ = level;
    }

    z_stream z_{};
    int level_ = Z_DEFAULT_COMPRESSION;
    ByteOutput pending_;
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
