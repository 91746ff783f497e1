/*
 * Turns a Windows command text into an argv, quotes a single argument for the way back, and maps a
 * program path to a Linux file. splitCommandLine walks the line once with one index, first by the
 * program name's rules, then by the backslash rules; quoteCommandLineArgument writes what that
 * second scan undoes.
 */
#include "platform/process/CommandLine.h"

#include <cctype>

#include "platform/env/Environment.h"

namespace vorm::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    const std::size_t n = line.size();

    // Program name: quotes toggle grouping and are dropped; no escapes.
    if (i < n) {
        std::string name;
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && isBlank(c)) break;
            name += c;
        }
        // Pushed even when empty: " a" gives "" and "a", so a caller must check the first part.
        argv.push_back(std::move(name));
    }

    bool quoted = false;
    for (;;) {
        while (i < n && isBlank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        for (;;) {
            std::size_t backslashes = 0;
            while (i < n && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            bool copy = true;
            if (i < n && line[i] == '"') {
                if (backslashes % 2 == 0) {
                    // In "a""b" the third quote is skipped to and copied while the stretch stays
                    // open, giving a"b as one argument.
                    if (quoted && i + 1 < n && line[i + 1] == '"') {
                        ++i;  // "" inside quotes: one literal quote
                    } else {
                        copy = false;
                        quoted = !quoted;
                    }
                }
                // Five backslashes and a quote give two and a literal quote; four give two, and
                // the quote toggles grouping.
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            if (i >= n || (!quoted && isBlank(line[i]))) break;
            if (copy) arg += line[i];
            ++i;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::string quoteCommandLineArgument(std::string_view part) {
    if (!part.empty() && part.find_first_of(" \t\"") == std::string_view::npos) return std::string(part);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : part) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::string programForPath(std::string_view path) {
    std::string program = normalisePath(path);
    static constexpr std::string_view exe = ".exe";
    if (program.size() > exe.size()) {
        bool match = true;
        for (std::size_t k = 0; k < exe.size(); ++k) {
            const char c = program[program.size() - exe.size() + k];
            if (std::tolower(static_cast<unsigned char>(c)) != exe[k]) match = false;
        }
        // A file named just ".exe" keeps its name, since dropping it would leave only the folder.
        if (match && program[program.size() - exe.size() - 1] != '/') {
            program.resize(program.size() - exe.size());
        }
    }
    return program;
}

}  // namespace vorm::platform
