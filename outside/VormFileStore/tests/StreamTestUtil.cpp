#include "outside/VormFileStore/tests/StreamTestUtil.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

#include "testsupport/TestEnv.h"

namespace fstest {

std::string makeZip(const std::vector<ZipMember>& members) {
    vormtest::TempDir dir;
    const std::string path = (dir.path() / "fixture.zip").string();
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("zipOpen64 failed");
    for (const auto& m : members) {
        zip_fileinfo info{};
        const int method = m.stored ? 0 : Z_DEFLATED;
        if (zipOpenNewFileInZip64(zf, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            (!m.data.empty() &&
             zipWriteInFileInZip(zf, m.data.data(), static_cast<unsigned>(m.data.size())) != ZIP_OK) ||
            zipCloseFileInZip(zf) != ZIP_OK)
            throw std::runtime_error("cannot add " + m.name);
    }
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
    return vormtest::readFile(path);
}

std::string sample(size_t n, unsigned seed, bool text) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    static const char words[] = "the quick brown fox jumps over the lazy dog ";
    for (size_t i = 0; i < n; ++i) s[i] = text ? words[(i + rng() % 3) % (sizeof words - 1)] : static_cast<char>(rng());
    return s;
}

std::string readAll(std::istream& in) {
    std::string out;
    char buf[4096];
    while (true) {
        in.read(buf, sizeof buf);
        out.append(buf, static_cast<size_t>(in.gcount()));
        if (in.gcount() < static_cast<std::streamsize>(sizeof buf)) break;
    }
    if (in.bad()) throw std::runtime_error("stream went bad without an exception");
    return out;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fstest
