/*
 * Finds the end of a plain run in JSON string text by testing whole aligned blocks with SSE2 or
 * AVX2 instructions. Each block becomes a bit mask of its special bytes, whose lowest set bit
 * gives the place to stop. The block width is chosen on the first call and kept. No length is
 * checked: the 0 byte that closes the text counts as a control character and stops the scan at the
 * latest.
 */
#include "outside/Valdex/StringScan.h"

#include <cstdint>

#include <immintrin.h>

namespace OTX::reading {

namespace {

// Bit i set where byte i of the block is a quote, a backslash or below 0x20 (max(s, 0x1F) is
// 0x1F exactly for those).
__attribute__((target("avx2"))) inline uint32_t specialBytes32(const char* block) {
    const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control = _mm256_set1_epi8(0x1F);
    // The maximum is unsigned, so bytes from 0x80 up, as in UTF-8 text, do not count as control
    // characters.
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(s, quote), _mm256_cmpeq_epi8(s, backslash)),
                                        _mm256_cmpeq_epi8(_mm256_max_epu8(s, control), control));
    // Unsigned, so that the caller's right shift brings in zeros even when byte 31 is a hit.
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

inline uint32_t specialBytes16(const char* block) {
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, backslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(s, control), control));
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

}  // namespace

namespace detail {

__attribute__((target("avx2"))) const char* plainRunEnd32(const char* p) {
    constexpr std::uintptr_t Block = 32;
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) & (Block - 1);
    // An aligned block never crosses a page boundary, so the bytes read before p are on the same
    // page as p.
    const char* block = p - offset;
    // The bytes of the first block before p are not looked at.
    if (const uint32_t hits = specialBytes32(block) >> offset) return p + __builtin_ctz(hits);
    for (block += Block;; block += 2 * Block) {
        if (const uint32_t hits = specialBytes32(block)) return block + __builtin_ctz(hits);
        if (const uint32_t hits = specialBytes32(block + Block)) return block + Block + __builtin_ctz(hits);
    }
}

const char* plainRunEnd16(const char* p) {
    constexpr std::uintptr_t Block = 16;
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) & (Block - 1);
    const char* block = p - offset;
    // With p 5 bytes into its block and a quote at byte 9, the shifted mask has bit 4 lowest,
    // which gives p + 4.
    if (const uint32_t hits = specialBytes16(block) >> offset) return p + __builtin_ctz(hits);
    for (block += Block;; block += Block) {
        if (const uint32_t hits = specialBytes16(block)) return block + __builtin_ctz(hits);
    }
}

bool has32ByteBlocks() { return __builtin_cpu_supports("avx2"); }

}  // namespace detail

const char* plainRunEnd(const char* p) {
    static const bool wide = detail::has32ByteBlocks();
    return wide ? detail::plainRunEnd32(p) : detail::plainRunEnd16(p);
}

}  // namespace OTX::reading
