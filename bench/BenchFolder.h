#pragma once
// A benchmark program's own folder below the temp folder, made once and removed when the program
// ends normally.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vormbench {

// A fresh folder "<temp>/<prefix>.XXXXXX"; prefix names the benchmark program.
inline std::filesystem::path MakeBenchFolder(const char* prefix) {
    static std::filesystem::path made;
    if (!made.empty()) throw std::logic_error("one benchmark folder per program");
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    made = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}

}  // namespace vormbench
