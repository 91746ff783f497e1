// Verifying a 512 MiB installer as the web client does before it starts one (SHA-512 of the file,
// then the Ed25519 signature over the digest, libgcrypt), beside sha512sum of the same file: the
// limit, since hashing is the whole cost. The file is read from the page cache in both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "platform/codesign/InstallerSignature.h"

// POSIX leaves this declaration to the program; posix_spawnp below passes it on so that sha512sum
// gets this process's environment.
extern char** environ;

using namespace vorm::platform::codesign;

namespace {

// 512 * 1,048,576 = 536,870,912 bytes, which still fits the 32-bit unsigned shift.
constexpr size_t Size = 512u << 20;

// The installer, its signature and signer, made once in a private temp folder.
struct Installer {
    std::filesystem::path folder, file;
    std::string signature;
    std::vector<Signer> signers;

    Installer() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one, so the folder does not end up in the root.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorm-bench.XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
        folder = pattern;
        file = folder / "Setup.EXE";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The fixed seed gives the same file content in every run; the keys below are made anew.
        std::mt19937_64 rng(5);
        // 131,072 words of 8 bytes make 1 MiB, so 512 writes give exactly Size. A block size that
        // does not divide Size would make the file longer than the byte count reported.
        std::vector<uint64_t> block(1 << 17);
        for (size_t written = 0; written < Size; written += block.size() * 8) {
            for (auto& v : block) v = rng();
            if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8))
                throw std::runtime_error("cannot write the installer");
        }
        ::close(fd);
        const SecretKey key = generateKey();
        signature = sign(key, digest());
        // The key that signed stands second, behind one that did not, so the list holds a signer
        // that cannot match as well.
        signers = {{"Other", publicKeyOf(generateKey())}, {"Harlund", publicKeyOf(key)}};
    }
    ~Installer() { std::filesystem::remove_all(folder); }

    // Opens the file anew for each call, so hashing starts at offset 0 every time.
    Digest digest() const {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const Digest result = sha512(fd);
        ::close(fd);
        return result;
    }
};

// Made on the first call, ahead of the timed loop, and shared by both benchmarks so that they hash
// the same file.
Installer& installer() {
    static Installer instance;
    return instance;
}

void VerifyInstaller(benchmark::State& state) {
    Installer& setup = installer();
    for (auto _ : state) {
        const auto signer = verifiedSigner(setup.digest(), setup.signature, setup.signers);
        if (!signer) state.SkipWithError("the signature does not verify");
        benchmark::DoNotOptimize(signer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Size));
}

void Sha512sum(benchmark::State& state) {
    Installer& setup = installer();
    const std::string path = setup.file.string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output to /dev/null and leaves this process's own output
        // alone.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv{const_cast<char*>("sha512sum"), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "sha512sum", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // rc is tested first: after a failed spawn pid may still be -1, and waitpid would then
        // wait for any child.
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("sha512sum failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Size));
}

}  // namespace

BENCHMARK(VerifyInstaller)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha512sum)->Unit(benchmark::kMillisecond)->UseRealTime();
VORM_BENCHMARK_MAIN();
