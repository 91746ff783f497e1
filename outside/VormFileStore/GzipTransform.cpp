#include "outside/VormFileStore/GzipTransform.h"

#include <zlib.h>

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

class Deflate : public ByteTransform {
public:
    Deflate() {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("Compression failed: cannot initialise zlib");
    }
    ~Deflate() override { deflateEnd(&z_); }

    void update(const char* data, size_t size, ByteOutput& out) override {
        while (size > 0) {
            const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z_.avail_in = n;
            const int rc = pump(z_, out, [&] { return deflate(&z_, Z_NO_FLUSH); });
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
            data += n;
            size -= n;
        }
    }

    void finish(ByteOutput& out) override {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        const int rc = pump(z_, out, [&] { return deflate(&z_, Z_FINISH); });
        if (rc != Z_STREAM_END) throw std::runtime_error("Compression failed: " + zlibText(z_, rc));
    }

private:
    z_stream z_{};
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
