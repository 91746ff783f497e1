#pragma once
// Big-endian binary streams over a Buffer. Encodings (no alignment, no padding):
//   8/16/32/64-bit integers  most significant byte first (64 bits: high half first)
//   bool                     4 bytes, written little-endian (01 00 00 00), read big-endian; any
//                            non-zero word reads as true
//   std::string              32-bit length, then the bytes
//   std::vector<T>           32-bit count, then each element
//   timing structures        their members in declaration order (6 bytes each)
//   PDU_IO_FILTER_DATA       number, compare size, that many mask and pattern bytes, type; a
//                            compare size above 12 is refused with the CheckIn/CheckOut error
//   std::map<K, V>           32-bit count, then key and value of each entry in key order
// Failures throw std::overflow_error after resetting the buffer (see Buffer.h). A count read from
// the stream is checked against the unread bytes before anything is allocated.
#include <arpa/inet.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/Buffer.h"
#include "outside/pdu/pdu_api.h"

class BinOutStream {
public:
    explicit BinOutStream(Buffer& buffer) : buffer_(buffer) {}
    Buffer& buffer() { return buffer_; }

private:
    Buffer& buffer_;
};

class BinInStream {
public:
    explicit BinInStream(Buffer& buffer) : buffer_(buffer) {}
    Buffer& buffer() { return buffer_; }
    // Reads a count and checks that count elements of at least minSize bytes each can follow.
    uint32_t ReadCount(uint32_t minSize);

private:
    Buffer& buffer_;
};

// Integers.
inline BinOutStream& operator<<(BinOutStream& s, uint8_t v) {
    s.buffer().PutU8(v);
    return s;
}
inline BinOutStream& operator<<(BinOutStream& s, int8_t v) { return s << static_cast<uint8_t>(v); }
inline BinOutStream& operator<<(BinOutStream& s, char v) { return s << static_cast<uint8_t>(v); }
inline BinOutStream& operator<<(BinOutStream& s, uint16_t v) {
    s.buffer().PutU16(htons(v));
    return s;
}
inline BinOutStream& operator<<(BinOutStream& s, int16_t v) { return s << static_cast<uint16_t>(v); }
inline BinOutStream& operator<<(BinOutStream& s, uint32_t v) {
    s.buffer().PutU32(htonl(v));
    return s;
}
inline BinOutStream& operator<<(BinOutStream& s, int32_t v) { return s << static_cast<uint32_t>(v); }
inline BinOutStream& operator<<(BinOutStream& s, uint64_t v) {
    return s << static_cast<uint32_t>(v >> 32) << static_cast<uint32_t>(v);
}
inline BinOutStream& operator<<(BinOutStream& s, int64_t v) { return s << static_cast<uint64_t>(v); }
BinOutStream& operator<<(BinOutStream& s, bool v);

inline BinInStream& operator>>(BinInStream& s, uint8_t& v) {
    v = s.buffer().GetU8();
    return s;
}
inline BinInStream& operator>>(BinInStream& s, int8_t& v) {
    v = static_cast<int8_t>(s.buffer().GetU8());
    return s;
}
inline BinInStream& operator>>(BinInStream& s, char& v) {
    v = static_cast<char>(s.buffer().GetU8());
    return s;
}
inline BinInStream& operator>>(BinInStream& s, uint16_t& v) {
    v = ntohs(s.buffer().GetU16());
    return s;
}
inline BinInStream& operator>>(BinInStream& s, int16_t& v) {
    v = static_cast<int16_t>(ntohs(s.buffer().GetU16()));
    return s;
}
inline BinInStream& operator>>(BinInStream& s, uint32_t& v) {
    v = ntohl(s.buffer().GetU32());
    return s;
}
inline BinInStream& operator>>(BinInStream& s, int32_t& v) {
    v = static_cast<int32_t>(ntohl(s.buffer().GetU32()));
    return s;
}
BinInStream& operator>>(BinInStream& s, uint64_t& v);
inline BinInStream& operator>>(BinInStream& s, int64_t& v) {
    uint64_t u;
    s >> u;
    v = static_cast<int64_t>(u);
    return s;
}
BinInStream& operator>>(BinInStream& s, bool& v);

// Text and records.
BinOutStream& operator<<(BinOutStream& s, const std::string& v);
BinInStream& operator>>(BinInStream& s, std::string& v);
BinOutStream& operator<<(BinOutStream& s, const PDU_PARAM_STRUCT_SESS_TIMING& v);
BinInStream& operator>>(BinInStream& s, PDU_PARAM_STRUCT_SESS_TIMING& v);
BinOutStream& operator<<(BinOutStream& s, const PDU_PARAM_STRUCT_ACCESS_TIMING& v);
BinInStream& operator>>(BinInStream& s, PDU_PARAM_STRUCT_ACCESS_TIMING& v);
BinOutStream& operator<<(BinOutStream& s, const PDU_IO_FILTER_DATA& v);
BinInStream& operator>>(BinInStream& s, PDU_IO_FILTER_DATA& v);

// Smallest encoded size of one element, for checking counts before allocating.
template <class T>
constexpr uint32_t EncodedMinSize() {
    return sizeof(T);
}
template <>
constexpr uint32_t EncodedMinSize<bool>() {
    return 4;
}
template <>
constexpr uint32_t EncodedMinSize<std::string>() {
    return 4;
}
template <>
constexpr uint32_t EncodedMinSize<PDU_PARAM_STRUCT_SESS_TIMING>() {
    return 6;
}
template <>
constexpr uint32_t EncodedMinSize<PDU_PARAM_STRUCT_ACCESS_TIMING>() {
    return 6;
}
template <>
constexpr uint32_t EncodedMinSize<PDU_IO_FILTER_DATA>() {
    return 12;
}

// Vectors: bytes are copied as a run; other elements one by one.
template <class T>
BinOutStream& operator<<(BinOutStream& s, const std::vector<T>& v) {
    s << static_cast<uint32_t>(v.size());
    if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
        s.buffer().PutBytes(v.data(), static_cast<uint32_t>(v.size()));
    } else {
        for (const T& e : v) s << e;
    }
    return s;
}

template <class T>
BinOutStream& operator<<(BinOutStream& s, const std::vector<T>* v) {
    return s << *v;
}

template <class T>
BinInStream& operator>>(BinInStream& s, std::vector<T>& v) {
    const uint32_t count = s.ReadCount(EncodedMinSize<T>());
    std::vector<T> read(count);
    if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
        s.buffer().GetBytes(read.data(), count);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            T e;
            s >> e;
            read[i] = e;
        }
    }
    v.swap(read);
    return s;
}

// The form that creates the vector: the caller owns the new vector.
template <class T>
BinInStream& operator>>(BinInStream& s, std::vector<T>*& v) {
    auto read = std::make_unique<std::vector<T>>();
    s >> *read;
    v = read.release();
    return s;
}

// Maps: count, then key and value of each entry in key order.
template <class K, class V>
BinOutStream& operator<<(BinOutStream& s, const std::map<K, V>& m) {
    s << static_cast<uint32_t>(m.size());
    for (const auto& [key, value] : m) s << key << value;
    return s;
}

template <class K, class V>
BinInStream& operator>>(BinInStream& s, std::map<K, V>& m) {
    const uint32_t count = s.ReadCount(EncodedMinSize<K>());
    std::map<K, V> read;
    for (uint32_t i = 0; i < count; ++i) {
        K key{};
        s >> key;
        s >> read[key];
    }
    m.swap(read);
    return s;
}

// Array helpers: a new array (caller owns, delete[]) of count elements, count 0 meaning the
// vector's size; the first min(count, size) elements copied, the rest zero. Null for count 0.
template <class T>
T* NewArray(const std::vector<T>& v, uint32_t count) {
    if (count == 0) count = static_cast<uint32_t>(v.size());
    if (count == 0) return nullptr;
    T* array = new T[count]();
    const std::size_t n = count < v.size() ? count : v.size();
    for (std::size_t i = 0; i < n; ++i) array[i] = v[i];
    return array;
}
