#include "RuntimeLibrary/DDPObject.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "RuntimeLibrary/DDPHeader.h"

namespace Vorm::DDP {

namespace {

// When the stream cannot tell how much data it holds, content is read into a block that
// starts at this size and doubles only while more data arrives, so a length field never makes
// us allocate much more than the data that is actually there.
constexpr std::size_t FirstContentBlock = 64 * 1024;

struct Token {
    std::string text;
    bool tooLong = false;
};

// Takes bytes up to the next "|" (consumed) or the end of the data. Keeps at most `limit`
// bytes; beyond it, scans on to the "|" without storing and marks the token as too long.
// No byte before the "|" or the end puts the stream into its fail state.
Token readToken(std::istream& stream, std::size_t limit) {
    Token token;
    std::size_t taken = 0;
    for (;;) {
        const auto c = stream.get();
        if (c == std::istream::traits_type::eof()) break;  // get() has set end of file and failure
        if (c == '|') {
            if (taken == 0) stream.setstate(std::ios_base::failbit);
            break;
        }
        ++taken;
        if (token.text.size() < limit)
            token.text.push_back(static_cast<char>(c));
        else
            token.tooLong = true;
    }
    return token;
}

// End of file 1, failure 2, loss of integrity 4.
int stateNumber(const std::istream& stream) {
    const std::ios_base::iostate state = stream.rdstate();
    return ((state & std::ios_base::eofbit) ? 1 : 0) + ((state & std::ios_base::failbit) ? 2 : 0) +
           ((state & std::ios_base::badbit) ? 4 : 0);
}

// Bytes left in the stream when its buffer can tell (seekable streams), or -1.
std::streamoff remainingBytes(std::istream& stream) {
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr) return -1;
    const std::streamoff here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here < 0) return -1;
    const std::streamoff end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (buffer->pubseekpos(here, std::ios_base::in) != here) {
        stream.setstate(std::ios_base::badbit);
        return -1;
    }
    return end < here ? -1 : end - here;
}

std::shared_ptr<membuf> readContent(std::istream& stream, std::uint32_t length) {
    if (length == 0) return std::make_shared<membuf>();
    const std::streamoff remaining = remainingBytes(stream);
    std::size_t capacity = remaining >= 0 ? std::min<std::size_t>(length, static_cast<std::size_t>(remaining))
                                          : std::min<std::size_t>(length, FirstContentBlock);
    std::vector<char> bytes(capacity);
    std::size_t got = 0;
    while (stream && got < length) {
        if (got == bytes.size()) {
            // Grow only when more data has actually arrived.
            if (std::istream::traits_type::eq_int_type(stream.peek(), std::istream::traits_type::eof())) {
                stream.setstate(std::ios_base::failbit);
                break;
            }
            capacity = std::min<std::size_t>(length, std::max(got * 2, FirstContentBlock));
            bytes.resize(capacity);
        }
        const std::size_t want = bytes.size() - got;
        stream.read(bytes.data() + got, static_cast<std::streamsize>(want));
        got += static_cast<std::size_t>(stream.gcount());
    }
    if (got < length)
        throw std::runtime_error("Error reading content from DDP stream: " + std::to_string(stateNumber(stream)));
    return std::make_shared<membuf>(std::move(bytes));
}

}  // namespace

DDPObject::DDPObject(std::int32_t expectedVersion) : m_expectedVersion(expectedVersion) {}

void DDPObject::Read(std::istream& stream) {
    m_entries.clear();
    m_numbers.clear();

    const Token headerToken = readToken(stream, MaxHeaderLength);
    if (headerToken.tooLong) throw std::runtime_error("Invalid DDP header");
    const DDPHeader header = parseDDPHeader(headerToken.text);
    if (header.filetype != "DDP") throw std::runtime_error("Unrecognised file type: " + header.filetype);
    if (header.version != m_expectedVersion)
        throw std::runtime_error("Unsupported DDP version: " + std::to_string(header.version));
    if (!stream) return;

    for (std::size_t number = 1;; ++number) {
        const Token name = readToken(stream, MaxTokenLength);
        const Token type = readToken(stream, MaxTokenLength);
        if (!stream || name.text.empty() || type.text.empty()) return;
        if (name.tooLong || type.tooLong)
            throw std::runtime_error("Invalid DDP entry: name or type longer than " + std::to_string(MaxTokenLength) +
                                     " bytes");

        unsigned char field[4];
        stream.read(reinterpret_cast<char*>(field), sizeof field);
        if (stream.gcount() != sizeof field) throw std::runtime_error("Error reading content from DDP stream");
        const std::uint32_t length = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                                     (std::uint32_t{field[2]} << 8) | std::uint32_t{field[3]};

        auto sink = std::make_shared<InputSink>(readContent(stream, length));
        sink->seekg(0, std::ios_base::beg);

        DDPEntryKey key{name.text, type.text};
        m_numbers[key.Text()].push_back(number);
        // A later entry under an equal key replaces the earlier one, key and stream alike.
        m_entries.erase(key);
        m_entries.emplace(std::move(key), std::move(sink));
        if (!stream) return;
    }
}

DDPEntries DDPObject::GetEntries() const { return m_entries; }

std::map<std::string, std::vector<std::size_t>> DDPObject::Repeated() const {
    std::map<std::string, std::vector<std::size_t>> repeated;
    for (const auto& [key, numbers] : m_numbers)
        if (numbers.size() > 1) repeated.emplace(key, numbers);
    return repeated;
}

std::istream& operator>>(std::istream& stream, DDPObject& object) {
    object.Read(stream);
    return stream;
}

}  // namespace Vorm::DDP
