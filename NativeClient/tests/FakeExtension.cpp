// An extension child for the page-object tests: answers each frame of its standard input by the
// frame's text. "args": its arguments as a JSON array; "pid": its process id; "exit": ends;
// "stderr": writes 256 KiB to its standard error first; "max": a frame of 1048575 bytes;
// "toolong": a frame count of 1048576; "notjson": a text that is no JSON; "badutf8": JSON whose
// string holds bytes that are not UTF-8; "pause:PATH": reads nothing more until the file PATH
// exists (or its parent has gone); "slow:MS": from then on waits MS milliseconds before reading
// each frame; "trickle:MS": from then on reads at most 64 KiB at a time, then rests MS
// milliseconds; "tick:MS": from then on sends {"tick": i} (i = 0, 1, ...) every MS milliseconds
// beside its answers; "ack:X|...": answers X alone; "note:X|...": no answer; "record:PATH": from then
// on appends to the file PATH one line per frame (its text up to the first "|"), and at the end
// of its input "end", or "cut after N bytes" when the input ended inside a frame; any other text
// comes back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "util/FrameFormat.h"

namespace {

size_t readCap = SIZE_MAX;  // bytes one read may take
int restMs = 0;             // after each read

// The bytes read before the input ended.
size_t readAll(void* buffer, size_t length) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(0, p + done, std::min(length - done, readCap));
        if (n <= 0) return done;
        done += static_cast<size_t>(n);
        if (restMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    }
    return done;
}

std::string recordPath;

void record(const std::string& line) {
    if (recordPath.empty()) return;
    FILE* file = std::fopen(recordPath.c_str(), "a");
    if (!file) return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

// The input ended after part of a frame, or at a frame's end (part 0).
int inputEnded(size_t part) {
    record(part == 0 ? "end" : "cut after " + std::to_string(part) + " bytes");
    return 0;
}

void writeAll(int fd, const void* bytes, size_t length) {
    const auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n <= 0) ::_exit(3);
        p += n;
        length -= static_cast<size_t>(n);
    }
}

std::mutex sending;  // one frame at a time on standard output

void sendCount(uint32_t n) {
    uint8_t header[VormUtil::FrameHeaderSize];
    VormUtil::encodeFrameLength(n, header);
    writeAll(1, header, sizeof header);
}

void send(const std::string& text) {
    std::lock_guard guard(sending);
    sendCount(static_cast<uint32_t>(text.size()));
    writeAll(1, text.data(), text.size());
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void waitForFile(const std::string& path) {
    const pid_t parent = ::getppid();
    while (::access(path.c_str(), F_OK) != 0 && ::getppid() == parent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char* argv[]) {
    int delay = 0;
    for (;;) {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        uint8_t header[VormUtil::FrameHeaderSize];
        if (const size_t got = readAll(header, sizeof header); got < sizeof header) return inputEnded(got);
        const uint32_t n = VormUtil::decodeFrameLength(header);
        std::string text(n, '\0');
        if (const size_t got = readAll(text.data(), n); got < n) return inputEnded(sizeof header + got);
        record(text.substr(0, text.find('|')));
        if (text == "args") {
            std::string list = "[";
            for (int i = 1; i < argc; ++i) list += (i > 1 ? "," : "") + quoted(argv[i]);
            send(list + "]");
        } else if (text == "pid") {
            send(std::to_string(::getpid()));
        } else if (text.rfind("pause:", 0) == 0) {
            waitForFile(text.substr(6));
        } else if (text.rfind("ack:", 0) == 0) {
            send(text.substr(4, text.find('|') - 4));
        } else if (text.rfind("record:", 0) == 0) {
            recordPath = text.substr(7);
        } else if (text.rfind("trickle:", 0) == 0) {
            readCap = 65536;
            restMs = std::stoi(text.substr(8));
        } else if (text.rfind("tick:", 0) == 0) {
            std::thread([ms = std::stoi(text.substr(5))] {
                for (int i = 0;; ++i) {
                    send("{\"tick\":" + std::to_string(i) + "}");
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }
            }).detach();
        } else if (text.rfind("note:", 0) == 0) {
        } else if (text.rfind("slow:", 0) == 0) {
            delay = std::stoi(text.substr(5));
        } else if (text == "exit") {
            return 0;
        } else if (text == "stderr") {
            const std::string noise(256 * 1024, 'e');
            writeAll(2, noise.data(), noise.size());
            send("\"stderr written\"");
        } else if (text == "max") {
            send(quoted(std::string(1048573, 'm')));
        } else if (text == "toolong") {
            sendCount(1048576);
        } else if (text == "notjson") {
            send("alert(1)");
        } else if (text == "badutf8") {
            send(
                "{\"bad\":\"a\xFF"
                "b\xC3\"}");
        } else {
            send(text);
        }
    }
}
