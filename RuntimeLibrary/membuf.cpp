#include "RuntimeLibrary/membuf.h"

#include <algorithm>
#include <cstring>

membuf::membuf() : m_storage(GrowthStep) { setAreas(0, 0, 0); }

membuf::membuf(std::vector<char>&& bytes) : m_storage(std::move(bytes)) {
    setAreas(0, m_storage.size(), m_storage.size());
}

membuf::~membuf() = default;

std::size_t membuf::readOffset() const { return static_cast<std::size_t>(gptr() - eback()); }

std::size_t membuf::readEndOffset() const { return static_cast<std::size_t>(egptr() - eback()); }

std::size_t membuf::writeOffset() const { return static_cast<std::size_t>(pptr() - eback()); }

void membuf::setAreas(std::size_t read, std::size_t readEnd, std::size_t write) {
    readEnd = std::min(readEnd, write);
    read = std::min(read, readEnd);
    char* base = m_storage.data();
    setg(base, base + read, base + readEnd);
    setp(base + write, base + m_storage.size());
}

void membuf::grow(std::size_t by) {
    const std::size_t read = readOffset();
    const std::size_t readEnd = readEndOffset();
    const std::size_t write = writeOffset();
    // resize keeps the logical size exact while the capacity grows geometrically, so writing
    // in small pieces stays linear overall; the added bytes are zero.
    m_storage.resize(m_storage.size() + by);
    setAreas(read, readEnd, write);
}

const std::vector<char>& membuf::buffer() {
    const std::size_t read = readOffset();
    const std::size_t write = writeOffset();
    m_storage.resize(write);
    setAreas(read, write, write);
    return m_storage;
}

membuf::int_type membuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const std::size_t read = readOffset();
    const std::size_t write = writeOffset();
    grow(GrowthStep);
    setAreas(read, write, write);
    return sputc(traits_type::to_char_type(c));
}

membuf::int_type membuf::underflow() {
    if (gptr() == egptr()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

std::streamsize membuf::xsgetn(char_type* destination, std::streamsize n) {
    const std::size_t read = readOffset();
    const std::size_t write = writeOffset();
    std::size_t count = 0;
    if (n > 0 && read < write) count = std::min(static_cast<std::size_t>(n), write - read);
    if (count > 0) std::memcpy(destination, m_storage.data() + read, count);
    setAreas(read + count, write, write);
    return static_cast<std::streamsize>(count);
}

std::streamsize membuf::xsputn(const char_type* source, std::streamsize n) {
    if (n < 0) return 0;
    const std::size_t count = static_cast<std::size_t>(n);
    if (writeOffset() + count >= m_storage.size()) grow(std::max(count, GrowthStep));
    const std::size_t read = readOffset();
    const std::size_t write = writeOffset();
    if (count > 0) std::memcpy(m_storage.data() + write, source, count);
    setAreas(read, write + count, write + count);
    return n;
}

membuf::pos_type membuf::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) {
    const pos_type invalid(off_type(-1));
    const auto write = static_cast<off_type>(writeOffset());
    const bool reading = (which & std::ios_base::in) != 0;
    off_type base = 0;
    if (direction == std::ios_base::beg)
        base = 0;
    else if (direction == std::ios_base::end)
        base = write;
    else if (direction == std::ios_base::cur)
        base = reading ? static_cast<off_type>(readOffset()) : write;
    else
        return invalid;
    // base + offset within 0 .. write, checked without overflowing.
    if (offset < -base || offset > write - base) return invalid;
    const auto position = static_cast<std::size_t>(base + offset);
    if (reading) {
        setAreas(position, writeOffset(), writeOffset());
    } else {
        // Moving the write position back shortens the data; the get area is pulled back with
        // it so that no read sees bytes past the data.
        setAreas(readOffset(), readEndOffset(), position);
    }
    return pos_type(static_cast<off_type>(position));
}

membuf::pos_type membuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::basic_streambuf<char>* membuf::setbuf(char_type* bytes, std::streamsize n) {
    if (bytes == nullptr || n < 0) n = 0;
    std::vector<char> copy(bytes, bytes + n);
    m_storage.swap(copy);
    // Read position and read end at the start: bulk reads deliver the bytes, single-character
    // reads wait for a bulk read or a read-side seek to set the read end.
    setAreas(0, 0, m_storage.size());
    return this;
}
