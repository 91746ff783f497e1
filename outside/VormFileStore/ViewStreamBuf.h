#pragma once
// A stream buffer that reads bytes it does not own, in place; they must stay unchanged and alive
// while it is used. It seeks within them; nothing can be written.
#include <cstddef>
#include <ios>
#include <streambuf>

namespace Vorm::Fs {

class ViewStreamBuf : public std::streambuf {
public:
    ViewStreamBuf(const char* bytes, std::size_t size) {
        char* begin = const_cast<char*>(bytes);  // no put area: never written
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? gptr() - eback()
                                                                : egptr() - eback();
        return seekpos(pos_type(base + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const off_type at = position;
        if (!(which & std::ios_base::in) || at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return position;
    }
};

}  // namespace Vorm::Fs
