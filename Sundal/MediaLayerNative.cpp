// The native methods of com.dwek.vnt.drivers.medialayer.MediaLayerNative: each forwards to the
// connection module through the CnxProxy, converting Java objects to CNX records and back.
// Arguments are checked before the module is called (null: 3; short arrays, wrong element types,
// negative sizes or timeouts: 4), a pending Java exception ends the method at once, and no C++
// exception leaves a method (10).
#include <jni.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "Sundal/CnxProxy.h"
#include "Sundal/HandleTable.h"

using sundal::CnxProxy;
using sundal::HandleTable;

namespace {

// Null means "not initialised", the state that the methods test before they call the module. Only
// a successful CNX_1Init sets it and CNX_1End resets it.
std::unique_ptr<CnxProxy> proxy;

// Only its address matters in CNX_1Init, which passes it as the client id; the empty body discards
// the arguments of a call.
void ignoreEvent(const CnxDeviceDesc*, uint32_t, uint32_t) {}

// Runs a method's body and narrows its code to the jint that Java expects. The catch also covers
// allocation failures of the vectors and buffers, since a C++ exception must not unwind into the
// Java VM.
template <typename F>
jint guarded(F&& body) {
    try {
        return static_cast<jint>(body());
    } catch (...) {
        return E_CNX_FAILED;
    }
}

// A null array counts as too short, so callers that owe Java a 3 for null test the pointer before
// they come here.
bool arrayAtLeast(JNIEnv* env, jarray array, jsize length) { return array && env->GetArrayLength(array) >= length; }

// True when an int[] can be stored in the array (an int[][] is then one of its kind).
bool holdsIntArrays(JNIEnv* env, jobjectArray array) {
    // Compares whole array types, because int[][] is assignable to X[] exactly when int[] is
    // assignable to X. An int[][] or Object[] therefore passes, while a String[] or a byte[][]
    // does not.
    jclass intArrays = env->FindClass("[[I");
    if (!intArrays) return false;
    jclass kind = env->GetObjectClass(array);
    const bool holds = env->IsAssignableFrom(intArrays, kind);
    env->DeleteLocalRef(kind);
    env->DeleteLocalRef(intArrays);
    return holds;
}

// The filter's entries: 3 bytes of each byte[] element. 4 for an element that is not a byte[]
// of at least 3 bytes.
uint32_t readFilter(JNIEnv* env, jobjectArray filters, std::vector<uint8_t>& entries) {
    // A missing filter is valid: entries stays empty and enumerate passes a count of 0 with a null
    // pointer.
    if (!filters) return E_CNX_SUCCESS;
    jclass byteArray = env->FindClass("[B");
    if (!byteArray) return E_CNX_FAILED;
    const jsize count = env->GetArrayLength(filters);
    for (jsize i = 0; i < count; ++i) {
        jobject element = env->GetObjectArrayElement(filters, i);
        if (env->ExceptionCheck()) return E_CNX_FAILED;
        // The order matters: JNI's IsInstanceOf is true for null, so null is ruled out first, and
        // the length is read only once the element is known to be a byte[].
        const bool fits = element && env->IsInstanceOf(element, byteArray) &&
                          env->GetArrayLength(static_cast<jbyteArray>(element)) >= 3;
        if (!fits) return E_CNX_INVALID_ARGUMENT;
        jbyte bytes[3];
        env->GetByteArrayRegion(static_cast<jbyteArray>(element), 0, 3, bytes);
        // Entries are packed without gaps, which lets enumerate derive the count by division: two
        // elements give 6 bytes and a count of 2. Bytes after the third of an element are ignored.
        entries.insert(entries.end(), bytes, bytes + 3);
        // Each pass creates a local reference; releasing it here keeps a long filter from filling
        // the VM's local reference table. On the early returns the VM releases it when the native
        // method ends.
        env->DeleteLocalRef(element);
    }
    return E_CNX_SUCCESS;
}

jbyteArray newBytes(JNIEnv* env, const uint8_t* bytes, jsize length) {
    // On a failed allocation the result is null with an OutOfMemoryError pending, so the caller
    // has to stop making JNI calls and return.
    jbyteArray array = env->NewByteArray(length);
    if (array) env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
    return array;
}

// Class and field ids of CNX_DeviceDesc, used for both directions. The ids are looked up afresh in
// each Load and cls is a local reference, so an instance must not be kept beyond the native call
// that loaded it.
struct DescFields {
    jclass cls;
    jfieldID id, serialNumber, cod, productId, vendorId, name, linkType, reserved, connected;
    bool Load(JNIEnv* env) {
        cls = env->FindClass("com/dwek/vnt/drivers/medialayer/CNX_DeviceDesc");
        if (!cls) return false;
        // A failed lookup leaves a Java exception pending, after which no further GetFieldID may
        // be made. Each step therefore runs only if the one before succeeded, and a null passes
        // down to connected, whose test covers all nine ids.
        id = env->GetFieldID(cls, "id", "[B");
        serialNumber = id ? env->GetFieldID(cls, "serialNumber", "[B") : nullptr;
        cod = serialNumber ? env->GetFieldID(cls, "cod", "[B") : nullptr;
        productId = cod ? env->GetFieldID(cls, "productId", "[B") : nullptr;
        vendorId = productId ? env->GetFieldID(cls, "vendorId", "[B") : nullptr;
        name = vendorId ? env->GetFieldID(cls, "name", "Ljava/lang/String;") : nullptr;
        linkType = name ? env->GetFieldID(cls, "linkType", "I") : nullptr;
        reserved = linkType ? env->GetFieldID(cls, "reserved", "Z") : nullptr;
        connected = reserved ? env->GetFieldID(cls, "connected", "Z") : nullptr;
        return connected != nullptr;
    }
};

// Appends one CNX_DeviceDesc per entry to the Java list.
uint32_t addToList(JNIEnv* env, jobject list, const CnxDeviceList& entries) {
    // Copies the entries one at a time, so after a failure the Java list keeps the devices added
    // before it.
    DescFields f{};
    if (!f.Load(env)) return E_CNX_FAILED;
    jclass listClass = env->GetObjectClass(list);
    // Looked up on the object's own class, so whatever has a boolean add(Object) will do; nothing
    // here requires java.util.List.
    jmethodID add = env->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z");
    if (!add) return E_CNX_FAILED;
    for (uint32_t i = 0; i < entries.count; ++i) {
        const CnxDeviceDesc& d = entries.devices[i];
        // Creates the object without running a constructor: its fields hold only zero and null
        // until they are set below, so a field added to the Java class needs a line here too.
        jobject obj = env->AllocObject(f.cls);
        if (!obj) return E_CNX_FAILED;
        const struct {
            jfieldID field;
            const uint8_t* bytes;
            jsize length;
        } arrays[] = {{f.id, d.id, 6},
                      {f.serialNumber, d.serialNumber, 6},
                      {f.cod, d.cod, 3},
                      {f.productId, d.productId, 4},
                      {f.vendorId, d.vendorId, 4}};
        for (const auto& a : arrays) {
            jbyteArray array = newBytes(env, a.bytes, a.length);
            if (!array) return E_CNX_FAILED;
            env->SetObjectField(obj, a.field, array);
            env->DeleteLocalRef(array);
        }
        // The bound matters for a name that fills its field without a terminating zero: it is
        // taken at 128 units. A name "AB" followed by 0 stops at 2. NewString gets the length and
        // needs no terminator.
        jsize nameLength = 0;
        while (nameLength < 128 && d.name[nameLength]) ++nameLength;
        jstring name = env->NewString(reinterpret_cast<const jchar*>(d.name), nameLength);
        if (!name) return E_CNX_FAILED;
        env->SetObjectField(obj, f.name, name);
        env->SetIntField(obj, f.linkType, d.linkType);
        env->SetBooleanField(obj, f.reserved, d.reserved ? JNI_TRUE : JNI_FALSE);
        env->SetBooleanField(obj, f.connected, d.connected ? JNI_TRUE : JNI_FALSE);
        env->CallBooleanMethod(list, add, obj);
        // add is Java code and may throw, for example on an unmodifiable list; the exception must
        // be noticed before the next pass makes more JNI calls.
        if (env->ExceptionCheck()) return E_CNX_FAILED;
        env->DeleteLocalRef(name);
        env->DeleteLocalRef(obj);
    }
    return E_CNX_SUCCESS;
}

// Reads a Java CNX_DeviceDesc; 4 when an array is missing or short, 10 on a Java failure.
uint32_t readDevice(JNIEnv* env, jobject device, CnxDeviceDesc& d) {
    DescFields f{};
    // Two failures meet here: a failed Load leaves an exception pending and gives 10, while an
    // object of another class raises nothing and gives 4.
    if (!f.Load(env) || !env->IsInstanceOf(device, f.cls))
        return env->ExceptionCheck() ? E_CNX_FAILED : E_CNX_INVALID_ARGUMENT;
    const struct {
        jfieldID field;
        uint8_t* bytes;
        jsize length;
    } arrays[] = {{f.id, d.id, 6},
                  {f.serialNumber, d.serialNumber, 6},
                  {f.cod, d.cod, 3},
                  {f.productId, d.productId, 4},
                  {f.vendorId, d.vendorId, 4}};
    // Each Java array must hold at least the length given in the table; of a longer one only the
    // leading bytes are read. The lengths have to match those in addToList, so that a listed
    // device can be passed back to attach.
    for (const auto& a : arrays) {
        auto array = static_cast<jbyteArray>(env->GetObjectField(device, a.field));
        if (!arrayAtLeast(env, array, a.length)) return E_CNX_INVALID_ARGUMENT;
        env->GetByteArrayRegion(array, 0, a.length, reinterpret_cast<jbyte*>(a.bytes));
        env->DeleteLocalRef(array);
    }
    // A null name is accepted and leaves d.name as the caller set it, which is why the caller
    // passes a zeroed record.
    if (auto name = static_cast<jstring>(env->GetObjectField(device, f.name))) {
        // Leaves room for the terminator: of a 200-character name, units 0 to 126 are copied and
        // the zero goes to index 127.
        const jsize length = std::min<jsize>(env->GetStringLength(name), 127);
        env->GetStringRegion(name, 0, length, reinterpret_cast<jchar*>(d.name));
        d.name[length] = 0;
        env->DeleteLocalRef(name);
    }
    d.linkType = env->GetIntField(device, f.linkType);
    d.reserved = env->GetBooleanField(device, f.reserved) ? 1 : 0;
    d.connected = env->GetBooleanField(device, f.connected) ? 1 : 0;
    return env->ExceptionCheck() ? E_CNX_FAILED : E_CNX_SUCCESS;
}

// The enumeration behind the three methods: filter from Java, the call, the list into Java.
template <typename Call>
uint32_t enumerate(JNIEnv* env, jobjectArray filters, jobject list, Call&& call) {
    // Tested before the filter is read, so "not initialised" wins over errors in the arguments.
    // The call parameter is the only part in which the three enumerations differ; it runs before
    // this function returns, so it may capture the caller's locals by reference.
    if (!proxy) return E_CNX_NOT_INIT;
    if (!list) return E_CNX_INVALID_POINTER;
    std::vector<uint8_t> entries;
    if (const uint32_t code = readFilter(env, filters, entries); code != E_CNX_SUCCESS) return code;
    CnxDeviceFilter filter{};
    filter.count = static_cast<uint32_t>(entries.size() / 3);
    // Views the packed bytes as rows of 3. The pointer refers to the memory of entries, which must
    // neither grow nor go away before the call is over.
    filter.entries = entries.empty() ? nullptr : reinterpret_cast<uint8_t(*)[3]>(entries.data());
    CnxDeviceList* result = nullptr;
    uint32_t code = call(filter, result);
    if (code == E_CNX_SUCCESS && result) code = addToList(env, list, *result);
    // Runs whether the call and the copy succeeded or not, since a list that was handed out has to
    // go back to the module that made it. It comes after addToList, which reads from that list.
    if (result) proxy->FreeDeviceList(result);
    return code;
}

// The handle of a Java index, after the checks every data method makes.
uint32_t handleOf(jint index, CnxDeviceDesc*& handle) {
    // After CNX_1End this answers "not initialised" without looking at the table, whatever the
    // index.
    if (!proxy) return E_CNX_NOT_INIT;
    return HandleTable::Instance().Find(index, handle);
}

}  // namespace

#define NATIVE(name) JNIEXPORT jint JNICALL Java_com_dwek_vnt_drivers_medialayer_MediaLayerNative_##name

extern "C" {

// The jint argument has no name because it is not used.
NATIVE(CNX_1Init)(JNIEnv*, jclass, jint) {
    return guarded([&]() -> uint32_t {
        if (proxy) return E_CNX_ALREADY_INIT;
        auto loaded = CnxProxy::Load();
        if (!loaded) return E_CNX_NOT_INIT;
        CnxClientParams params{};
        params.clientId = reinterpret_cast<uintptr_t>(&ignoreEvent);
        params.link = sundal::BridgeLinkParams();
        const uint32_t code = loaded->Init(&params);
        // Published only after Init succeeded. On a failure loaded is destroyed on return and
        // proxy stays null, so Java can call CNX_1Init again.
        if (code == E_CNX_SUCCESS) proxy = std::move(loaded);
        return code;
    });
}

NATIVE(CNX_1End)(JNIEnv*, jclass) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        const uint32_t code = proxy->End();
        // Indexes go on across a restart: if 1 and 2 were handed out before, the next attach after
        // a new CNX_1Init returns 3, and the old 1 gives 5 instead of naming another device.
        HandleTable::Instance().EmptyAll();  // the handles die with the library
        // Dropped even if End reported an error: the code goes to Java, but the state is "not
        // initialised" either way. It has to follow the End call, which is made through it.
        proxy.reset();
        std::this_thread::yield();
        return code;
    });
}

NATIVE(CNX_1EnumDevice)(JNIEnv* env, jclass, jobjectArray filters, jint timeout, jobject list) {
    return guarded([&] {
        return enumerate(env, filters, list, [&](const CnxDeviceFilter& filter, CnxDeviceList*& result) {
            // The module takes the timeout as one byte, so only the low 8 bits count: 48 stays 48,
            // while 300 becomes 44.
            return proxy->EnumDevice(&filter, static_cast<uint8_t>(timeout & 0xFF), &result);
        });
    });
}

NATIVE(CNX_1EnumFilteredDevice)
(JNIEnv* env, jclass, jobjectArray filters, jbyteArray vendorId, jbyteArray productId, jint timeout, jobject list) {
    return guarded([&]() -> uint32_t {
        // Repeats the test that enumerate makes, so that a missing CNX_1Init is reported before
        // null or short id arrays.
        if (!proxy) return E_CNX_NOT_INIT;
        if (!vendorId || !productId) return E_CNX_INVALID_POINTER;
        if (!arrayAtLeast(env, vendorId, 4) || !arrayAtLeast(env, productId, 4)) return E_CNX_INVALID_ARGUMENT;
        uint8_t vendor[4], product[4];
        env->GetByteArrayRegion(vendorId, 0, 4, reinterpret_cast<jbyte*>(vendor));
        env->GetByteArrayRegion(productId, 0, 4, reinterpret_cast<jbyte*>(product));
        return enumerate(env, filters, list, [&](const CnxDeviceFilter& filter, CnxDeviceList*& result) {
            return proxy->EnumFilteredDevice2(&filter, vendor, product, static_cast<uint8_t>(timeout & 0xFF), &result);
        });
    });
}

NATIVE(CNX_1EnumFilteredDeviceByIds)
(JNIEnv* env, jclass, jobjectArray filters, jlong vendorId, jlong productId, jint timeout, jobject list) {
    return guarded([&] {
        return enumerate(env, filters, list, [&](const CnxDeviceFilter& filter, CnxDeviceList*& result) {
            // Java has no unsigned 32-bit type, so the ids come as jlong and ids above 2147483647
            // arrive as positive numbers. The casts keep the low 32 bits.
            return proxy->EnumFilteredDeviceByIds2(&filter, static_cast<uint32_t>(vendorId),
                                                   static_cast<uint32_t>(productId),
                                                   static_cast<uint8_t>(timeout & 0xFF), &result);
        });
    });
}

NATIVE(CNX_1StopEnum)(JNIEnv*, jclass) {
    return guarded([&]() -> uint32_t { return proxy ? proxy->StopEnum() : uint32_t{E_CNX_NOT_INIT}; });
}

JNIEXPORT void JNICALL Java_com_dwek_vnt_drivers_medialayer_MediaLayerNative_CNX_1GetDate(JNIEnv* env, jclass,
                                                                                          jobject date) {
    try {
        // The method returns nothing, so a failure shows only in date: it stays as it was or, if a
        // setter throws, keeps the values set up to then.
        if (!proxy || !date) return;
        CnxDate d{};
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        // Local time goes in first, so d holds a full date even if the module writes nothing to
        // it. tm counts months from 0 and years from 1900: March 2024 is 2 and 124 there, and 3
        // and 2024 here.
        d = {local.tm_mday,
             local.tm_mon + 1,
             local.tm_year + 1900,
             local.tm_hour,
             local.tm_min,
             local.tm_sec,
             static_cast<int32_t>(now.tv_usec),
             local.tm_wday};
        proxy->GetDate(&d);
        jclass cls = env->GetObjectClass(date);
        const struct {
            const char* name;
            int32_t value;
        } calls[] = {{"setYear", d.year},  {"setMonth", d.month},    {"setDate", d.day},
                     {"setHours", d.hour}, {"setMinutes", d.minute}, {"setSeconds", d.second}};
        for (const auto& c : calls) {
            // The setters are found by name on the object's own class, each taking an int and
            // returning void. A missing one leaves an exception pending, so the loop cannot go on.
            jmethodID method = env->GetMethodID(cls, c.name, "(I)V");
            if (!method) return;
            env->CallVoidMethod(date, method, c.value);
            if (env->ExceptionCheck()) return;
        }
    } catch (...) {
    }
}

JNIEXPORT jstring JNICALL Java_com_dwek_vnt_drivers_medialayer_MediaLayerNative_CnxStatusToString(JNIEnv* env, jclass,
                                                                                                  jint code) {
    try {
        return env->NewStringUTF(proxy ? proxy->StatusToString(code) : "");
    } catch (...) {
        // There is no status code to return from this method, so it cannot use guarded; null takes
        // the place of its 10.
        return nullptr;
    }
}

NATIVE(CNX_1AttachDevice)(JNIEnv* env, jclass, jobject device, jint mode, jintArray handleOut) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        if (!device || !handleOut) return E_CNX_INVALID_POINTER;
        // Checked before the attach: a device attached without a place for its index could not be
        // detached from Java.
        if (!arrayAtLeast(env, handleOut, 1)) return E_CNX_INVALID_ARGUMENT;
        // Zeroed because readDevice does not write the name when Java's is null.
        CnxDeviceDesc d{};
        if (const uint32_t code = readDevice(env, device, d); code != E_CNX_SUCCESS) return code;
        const CnxLinkParams params = sundal::BridgeLinkParams();
        CnxDeviceDesc* handle = nullptr;
        const uint32_t code = proxy->AttachDevice(&d, static_cast<uint32_t>(mode), &params, &handle);
        if (code != E_CNX_SUCCESS) return code;
        // Java never sees the pointer, only its index in the table. The index goes to handleOut[0]
        // and the return value stays a status code; a failed attach uses up no index.
        const jint index = HandleTable::Instance().Append(handle);
        env->SetIntArrayRegion(handleOut, 0, 1, &index);
        return E_CNX_SUCCESS;
    });
}

NATIVE(CNX_1DetachDevice)(JNIEnv*, jclass, jint index) {
    return guarded([&]() -> uint32_t {
        CnxDeviceDesc* handle = nullptr;
        if (const uint32_t code = handleOf(index, handle); code != E_CNX_SUCCESS) return code;
        const uint32_t code = proxy->DetachDevice(handle);
        // Emptied whatever DetachDevice returned, so the handle is given to the module for
        // detaching once: a second detach of the same index ends in handleOf with 5.
        HandleTable::Instance().Empty(index);
        return code;
    });
}

NATIVE(CNX_1GetLinkState)(JNIEnv* env, jclass, jint index, jint linkType, jintArray stateOut) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        // The output array is judged before the index, so a call with both wrong reports the
        // array.
        if (!stateOut) return E_CNX_INVALID_POINTER;
        if (!arrayAtLeast(env, stateOut, 1)) return E_CNX_INVALID_ARGUMENT;
        CnxDeviceDesc* handle = nullptr;
        if (const uint32_t code = handleOf(index, handle); code != E_CNX_SUCCESS) return code;
        uint32_t state = 0;
        const uint32_t code = proxy->GetLinkState(handle, linkType, &state);
        // On an error stateOut keeps its old content, so Java must look at the return value first.
        if (code == E_CNX_SUCCESS) {
            const jint value = static_cast<jint>(state);
            env->SetIntArrayRegion(stateOut, 0, 1, &value);
        }
        return code;
    });
}

NATIVE(CNX_1GetStatistics)(JNIEnv* env, jclass, jint index, jobject statistics) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        if (!statistics) return E_CNX_INVALID_POINTER;
        jclass cls = env->FindClass("com/dwek/vnt/drivers/medialayer/CNX_Statistics");
        if (!cls) return E_CNX_FAILED;
        if (!env->IsInstanceOf(statistics, cls)) return E_CNX_INVALID_ARGUMENT;
        CnxDeviceDesc* handle = nullptr;
        if (const uint32_t code = handleOf(index, handle); code != E_CNX_SUCCESS) return code;
        // GetStatistics is a callable member that can be unset; calling it then would fail, so the
        // method answers 10.
        if (!proxy->GetStatistics) return E_CNX_FAILED;
        CnxStatistics s{};
        const uint32_t code = proxy->GetStatistics(handle, &s);
        if (code != E_CNX_SUCCESS) return code;
        jfieldID rssi = env->GetFieldID(cls, "Rssi", "I");
        jfieldID speed = rssi ? env->GetFieldID(cls, "Speed", "D") : nullptr;
        jfieldID duration = speed ? env->GetFieldID(cls, "Duration", "D") : nullptr;
        jfieldID sent = duration ? env->GetFieldID(cls, "FramesSent", "I") : nullptr;
        jfieldID rcvd = sent ? env->GetFieldID(cls, "FramesRcvd", "I") : nullptr;
        // The lookups are chained as in DescFields::Load, so this one test covers all five. No
        // field is written before it, which means statistics is never filled in part.
        if (!rcvd) return E_CNX_FAILED;
        env->SetIntField(statistics, rssi, s.Rssi);
        env->SetDoubleField(statistics, speed, s.Speed);
        env->SetDoubleField(statistics, duration, s.Duration);
        env->SetIntField(statistics, sent, static_cast<jint>(s.FramesSent));
        env->SetIntField(statistics, rcvd, static_cast<jint>(s.FramesRcvd));
        return E_CNX_SUCCESS;
    });
}

NATIVE(CNX_1ReceiveData)(JNIEnv* env, jclass, jint index, jobjectArray out, jint size, jint timeout) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        if (!out) return E_CNX_INVALID_POINTER;
        // The bytes a receive takes are gone from the device: out must be able to hold them first.
        if (!arrayAtLeast(env, out, 1) || !holdsIntArrays(env, out) || size < 0 || timeout < 0)
            return E_CNX_INVALID_ARGUMENT;
        CnxDeviceDesc* handle = nullptr;
        if (const uint32_t code = handleOf(index, handle); code != E_CNX_SUCCESS) return code;
        // Not cleared: only the pages that the received bytes fill are ever touched. A size of 0
        // still passes a buffer, which the library asks for.
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(std::max<std::size_t>(static_cast<std::size_t>(size), 1));
        uint32_t received = 0;
        const uint32_t code = proxy->ReceiveData(handle, buffer.get(), static_cast<uint32_t>(size), &received,
                                                 static_cast<uint32_t>(timeout));
        if (code != E_CNX_SUCCESS) return code;
        // Keeps the copy within the buffer whatever count the module reports.
        received = std::min(received, static_cast<uint32_t>(size));
        // Each unsigned byte becomes one int, so 0xFF reaches Java as 255 and not as -1.
        std::vector<jint> values(buffer.get(), buffer.get() + received);
        jintArray result = env->NewIntArray(static_cast<jsize>(received));
        if (!result) return E_CNX_FAILED;
        env->SetIntArrayRegion(result, 0, static_cast<jsize>(received), values.data());
        // Java gets a new array of exactly the received length in out[0]: 7 bytes for a size of
        // 100 give an int[7], and none give an empty array, not null.
        env->SetObjectArrayElement(out, 0, result);
        return env->ExceptionCheck() ? E_CNX_FAILED : E_CNX_SUCCESS;
    });
}

NATIVE(CNX_1SendData)(JNIEnv* env, jclass, jint index, jintArray data, jintArray sentOut) {
    return guarded([&]() -> uint32_t {
        if (!proxy) return E_CNX_NOT_INIT;
        if (!data || !sentOut) return E_CNX_INVALID_POINTER;
        // Checked before sending, since sent bytes cannot be taken back if their count has no
        // place to go.
        if (!arrayAtLeast(env, sentOut, 1)) return E_CNX_INVALID_ARGUMENT;
        CnxDeviceDesc* handle = nullptr;
        if (const uint32_t code = handleOf(index, handle); code != E_CNX_SUCCESS) return code;
        const jsize length = env->GetArrayLength(data);
        std::vector<jint> values(static_cast<std::size_t>(length));
        env->GetIntArrayRegion(data, 0, length, values.data());
        // An empty array still passes a buffer, so the length decides (4).
        std::vector<uint8_t> bytes(std::max<std::size_t>(values.size(), 1));
        // Only the low 8 bits of each int are sent: 255 and -1 both go out as 0xFF, and 256 as 0.
        std::transform(values.begin(), values.end(), bytes.begin(), [](jint v) { return static_cast<uint8_t>(v); });
        uint32_t sent = 0;
        const uint32_t code = proxy->SendData(handle, bytes.data(), static_cast<uint32_t>(length), &sent);
        if (code == E_CNX_SUCCESS) {
            const jint value = static_cast<jint>(sent);
            env->SetIntArrayRegion(sentOut, 0, 1, &value);
        }
        return code;
    });
}

}  // extern "C"
