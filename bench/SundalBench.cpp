// 64-byte round trips to a simulated VCI from a Java loop through libSundal.so, beside a no-op
// native method (the JNI floor) and the same calls made in C on libHalvo.so.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <jni.h>
#include <string>

#include "Halvo/tests/CnxLibrary.h"
#include "bench/BenchMain.h"
#include "simulators/SimUsbVci/SimUsbVci.h"

namespace {

// Has the shape of a static native method, which receives the class instead of an object. It is
// bound by RegisterNatives below, so its name does not have to follow the JNI export pattern.
void JNICALL noop(JNIEnv*, jclass) {}

// Failures here abort the process, since no Java measurement is possible without the machine, the
// class and its native method.
struct Jvm {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jclass bench = nullptr;
    Jvm() {
        const std::string classPath = std::string("-Djava.class.path=") + SUNDAL_JAR;
        const std::string libraryPath =
            "-Djava.library.path=" + std::filesystem::path(SUNDAL_LIBRARY).parent_path().string();
        // Without its performance data file (/tmp/hsperfdata_<user>/<pid>), which a JVM that is
        // never destroyed would leave.
        JavaVMOption options[3] = {{const_cast<char*>(classPath.c_str()), nullptr},
                                   {const_cast<char*>(libraryPath.c_str()), nullptr},
                                   {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
        // The 3 must match the options array. JNI_FALSE makes the start fail on an option the JVM
        // does not know. The option strings are only pointed to, so they have to live until the
        // JVM is created.
        JavaVMInitArgs args{JNI_VERSION_10, 3, options, JNI_FALSE};
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) std::abort();
        bench = env->FindClass("com/dwek/vnt/drivers/medialayer/BridgeBench");
        JNINativeMethod method{const_cast<char*>("noop"), const_cast<char*>("()V"), reinterpret_cast<void*>(&noop)};
        if (!bench || env->RegisterNatives(bench, &method, 1) != 0) std::abort();
    }
    // Chooses the argument count from the signature: "(II)J" contains "II" and passes a and b,
    // while "(I)J" passes a alone and ignores b. The method must be static and return a long.
    jlong callLong(const char* name, const char* signature, jint a, jint b = 0) {
        jmethodID m = env->GetStaticMethodID(bench, name, signature);
        return std::string(signature).find("II") != std::string::npos ? env->CallStaticLongMethod(bench, m, a, b)
                                                                      : env->CallStaticLongMethod(bench, m, a);
    }
    // JNI allows one JVM in a process, so the benchmarks share this one. Its env belongs to the
    // thread that made the first call and must be used on that thread.
    static Jvm& get() {
        static Jvm jvm;
        return jvm;
    }
};

struct Vci {
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real path
    // afterwards. The environment is set before the simulator is made and before a client
    // attaches.
    Vci() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sundalbenchXXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        ::setenv("VORM_USB_SIM_DIR", folder.c_str(), 1);
        ::setenv("HALVO_MUTEX_NAME", ("sundalBench" + std::to_string(::getpid())).c_str(), 1);
        vci = std::make_unique<vorm::platform::SimUsbVci>(folder);
        vci->plug();
    }
    // The simulator goes first, so that its folder is not deleted under it.
    ~Vci() {
        vci.reset();
        std::filesystem::remove_all(folder);
    }
    std::string folder;
    std::unique_ptr<vorm::platform::SimUsbVci> vci;
};

constexpr int Batch = 200;

void BM_JavaRoundTrip64(benchmark::State& state) {
    Vci vci;
    Jvm& jvm = Jvm::get();
    jmethodID attach = jvm.env->GetStaticMethodID(jvm.bench, "attachFirst", "()I");
    const jint index = jvm.env->CallStaticIntMethod(jvm.bench, attach);
    if (index <= 0) {
        state.SkipWithError("attach failed");
        return;
    }
    // Lets the JVM load and compile the path before timing starts.
    jvm.callLong("roundTrips", "(II)J", index, 2000);  // warm-up
    for (auto _ : state) {
        const jlong ns = jvm.callLong("roundTrips", "(II)J", index, Batch);
        if (ns < 0) state.SkipWithError("round trip failed");
        // Java measures the time itself, which leaves the call from C++ and the method lookup out.
        // For example, 10,000,000 ns for a batch of 200 gives 50 microseconds per round trip.
        state.SetIterationTime(static_cast<double>(ns) * 1e-9 / Batch);
    }
    jmethodID end = jvm.env->GetStaticMethodID(jvm.bench, "end", "()I");
    jvm.env->CallStaticIntMethod(jvm.bench, end);
}

void BM_JavaNoopNative(benchmark::State& state) {
    Jvm& jvm = Jvm::get();
    jvm.callLong("noops", "(I)J", 100000);  // warm-up
    for (auto _ : state) {
        // A no-op call is so short that 20,000 are timed together and then divided out.
        const jlong ns = jvm.callLong("noops", "(I)J", Batch * 100);
        state.SetIterationTime(static_cast<double>(ns) * 1e-9 / (Batch * 100));
    }
}

void ignoreEvent(const CnxDeviceDesc*, uint32_t, uint32_t) {}

// An iteration is one send and one receive, so its time compares directly with the per-trip time
// of the Java run. CNX_End comes before vci is destroyed, while the simulated device still exists.
void BM_CRoundTrip64(benchmark::State& state) {
    Vci vci;
    halvotest::Cnx& cnx = halvotest::Cnx::get();
    auto params = halvotest::clientParams(&ignoreEvent);
    if (cnx.CNX_Init(&params) != 0) std::abort();
    CnxDeviceDesc device{};
    device.id[5] = 1;
    CnxDeviceDesc* handle = nullptr;
    if (cnx.CNX_AttachDevice(&device, 1, &params.link, &handle) != 0) std::abort();
    uint8_t out[64] = {}, in[64];
    uint32_t n = 0;
    for (auto _ : state) {
        cnx.CNX_SendData(handle, out, 64, &n);
        cnx.CNX_ReceiveData(handle, in, 64, &n, 5000);
    }
    cnx.CNX_End();
}

}  // namespace

// Manual time takes the figures given to SetIterationTime. 50 iterations of 200 make 10,000
// measured round trips.
BENCHMARK(BM_JavaRoundTrip64)->UseManualTime()->Iterations(50);
BENCHMARK(BM_JavaNoopNative)->UseManualTime()->Iterations(50);
// Wall-clock time, so that waiting for the answer counts too.
BENCHMARK(BM_CRoundTrip64)->UseRealTime();

VORM_BENCHMARK_MAIN();
