/*
 * Makes a reproducible set of cipher keys, renders it as registry-export text and writes that text
 * to the file named by VORM_REGISTRY. Tests write the text of processKeys and compare loaded keys
 * with the same object, or change a copy first to provoke a refusal.
 */
#include "streamfactory/tests/TestKeys.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace kydtest {
namespace {

// The standard fixes the sequence of mt19937, so a seed gives the same bytes everywhere; each draw
// gives its low eight bits.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void appendHex(std::string& out, const char* name, const std::vector<uint8_t>& bytes) {
    // An empty value gets no line at all, which a reader sees as missing.
    if (bytes.empty()) return;
    out += "\"" + std::string(name) + "\"=hex:";
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += (i ? "," : "") + std::string(buf);
    }
    out += "\r\n";
}

}  // namespace

Vorm::Fs::KydCipherKeys makeKeys(uint32_t seed) {
    std::mt19937 rng(seed);
    Vorm::Fs::KydCipherKeys keys;
    // All four values draw from one generator, so reordering them or changing a length changes the
    // later ones.
    keys.aesKey = randomBytes(rng, Vorm::Fs::KydCipherKeys::AesKeyLength);
    keys.aesIv = randomBytes(rng, Vorm::Fs::KydCipherKeys::AesIvLength);
    keys.ideaKey = randomBytes(rng, Vorm::Fs::KydCipherKeys::IdeaKeyLength);
    keys.ideaIv = randomBytes(rng, Vorm::Fs::KydCipherKeys::IdeaIvLength);
    return keys;
}

std::string registryText(const Vorm::Fs::KydCipherKeys& keys) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[";
    text += Vorm::Fs::KydCipherKeys::RegistryKey;
    text += "]\r\n";
    appendHex(text, Vorm::Fs::KydCipherKeys::AesKeyName, keys.aesKey);
    appendHex(text, Vorm::Fs::KydCipherKeys::AesIvName, keys.aesIv);
    appendHex(text, Vorm::Fs::KydCipherKeys::IdeaKeyName, keys.ideaKey);
    appendHex(text, Vorm::Fs::KydCipherKeys::IdeaIvName, keys.ideaIv);
    return text;
}

void writeRegistry(const std::string& text) {
    const char* path = std::getenv("VORM_REGISTRY");
    if (!path || !*path) throw std::runtime_error("VORM_REGISTRY is not set");
    // Binary mode keeps the \r\n line ends as written, and trunc drops the previous content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a write error that the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("Cannot write the test registry file");
}

const Vorm::Fs::KydCipherKeys& processKeys() {
    static const Vorm::Fs::KydCipherKeys keys = makeKeys(20220120);
    return keys;
}

}  // namespace kydtest
