#pragma once
// Growable in-memory stream buffer: bytes written through an output stream can be read back
// through an input stream over the same buffer.
#include <cstddef>
#include <streambuf>
#include <vector>

class membuf : public std::basic_streambuf<char> {
public:
    // 4096 zero bytes of room to write; nothing to read.
    membuf();
    // Takes the bytes over without copying; all of them are readable at once.
    explicit membuf(std::vector<char>&& bytes);
    ~membuf() override;

    membuf(const membuf&) = delete;
    membuf& operator=(const membuf&) = delete;

    // The storage trimmed to the written data: its size is the data length.
    const std::vector<char>& buffer();

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    std::streamsize xsgetn(char_type* destination, std::streamsize n) override;
    std::streamsize xsputn(const char_type* source, std::streamsize n) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::basic_streambuf<char>* setbuf(char_type* bytes, std::streamsize n) override;

private:
    static constexpr std::size_t GrowthStep = 4096;

    std::size_t readOffset() const;
    std::size_t readEndOffset() const;
    std::size_t writeOffset() const;
    // Sets both areas from offsets into the storage; the put area always runs to its end and
    // the get area never reaches past the write position.
    void setAreas(std::size_t read, std::size_t readEnd, std::size_t write);
    void grow(std::size_t by);

    std::vector<char> m_storage;
};
