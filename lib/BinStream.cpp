/*
 * Encodes and decodes the types that need more than one integer write: bool, 64-bit reads,
 * strings, timing structures and filter records. Each operator works through the stream's Buffer
 * and returns the stream for chaining. Reader and writer of a pair must keep the same field order,
 * as the bytes carry no tags.
 */
#include "lib/BinStream.h"

uint32_t BinInStream::ReadCount(uint32_t minSize) {
    uint32_t count;
    *this >> count;
    // The product is formed in 64 bits: count 0x40000000 with minSize 4 would wrap to 0 in 32 bits
    // and pass the check.
    if (minSize != 0 && static_cast<uint64_t>(count) * minSize > buffer_.Available()) buffer_.FailOut();
    return count;
}

BinOutStream& operator<<(BinOutStream& s, bool v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v ? 1 : 0), 0, 0, 0};
    s.buffer().PutBytes(bytes, 4);
    return s;
}

BinInStream& operator>>(BinInStream& s, bool& v) {
    uint32_t word;
    s >> word;
    v = word != 0;
    return s;
}

BinInStream& operator>>(BinInStream& s, uint64_t& v) {
    uint32_t high, low;
    s >> high >> low;
    v = (static_cast<uint64_t>(high) << 32) | low;
    return s;
}

BinOutStream& operator<<(BinOutStream& s, const std::string& v) {
    s << static_cast<uint32_t>(v.size());
    s.buffer().PutBytes(v.data(), static_cast<uint32_t>(v.size()));
    return s;
}

BinInStream& operator>>(BinInStream& s, std::string& v) {
    const uint32_t length = s.ReadCount(1);
    // Filled locally and swapped in last, so v keeps its old text if reading throws.
    std::string read(length, '\0');
    s.buffer().GetBytes(read.data(), length);
    v.swap(read);
    return s;
}

BinOutStream& operator<<(BinOutStream& s, const PDU_PARAM_STRUCT_SESS_TIMING& v) {
    return s << v.session << v.P2Max_high << v.P2Max_low << v.P2Star_high << v.P2Star_low;
}

BinInStream& operator>>(BinInStream& s, PDU_PARAM_STRUCT_SESS_TIMING& v) {
    return s >> v.session >> v.P2Max_high >> v.P2Max_low >> v.P2Star_high >> v.P2Star_low;
}

BinOutStream& operator<<(BinOutStream& s, const PDU_PARAM_STRUCT_ACCESS_TIMING& v) {
    return s << v.P2Min << v.P2Max << v.P3Min << v.P3Max << v.P4Min << v.TimingSet;
}

BinInStream& operator>>(BinInStream& s, PDU_PARAM_STRUCT_ACCESS_TIMING& v) {
    return s >> v.P2Min >> v.P2Max >> v.P3Min >> v.P3Max >> v.P4Min >> v.TimingSet;
}

BinOutStream& operator<<(BinOutStream& s, const PDU_IO_FILTER_DATA& v) {
    // Tested before the first write, because PutBytes would otherwise copy from beyond the mask
    // array.
    if (v.FilterCompareSize > sizeof v.FilterMaskMessage) s.buffer().FailIn();
    s << v.FilterNumber << v.FilterCompareSize;
    s.buffer().PutBytes(v.FilterMaskMessage, v.FilterCompareSize);
    s.buffer().PutBytes(v.FilterPatternMessage, v.FilterCompareSize);
    return s << static_cast<uint32_t>(v.FilterType);
}

BinInStream& operator>>(BinInStream& s, PDU_IO_FILTER_DATA& v) {
    uint32_t number, size, type;
    s >> number >> size;
    if (size > sizeof v.FilterMaskMessage) s.buffer().FailOut();
    // Zeroed first, so with size 3 the mask and pattern bytes from index 3 on are 0.
    PDU_IO_FILTER_DATA read{};
    s.buffer().GetBytes(read.FilterMaskMessage, size);
    s.buffer().GetBytes(read.FilterPatternMessage, size);
    s >> type;
    read.FilterNumber = number;
    read.FilterCompareSize = size;
    read.FilterType = static_cast<T_PDU_FILTER>(type);
    v = read;
    return s;
}
