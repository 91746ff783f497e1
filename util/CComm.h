#pragma once
// Byte-stream channel: a blocking read that another thread can cancel, a blocking write, forms of
// both that move every byte, and socket options that may be given before the channel connects.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace VormUtil {

struct PendingOption {
    int32_t level = 0;
    int32_t name = 0;
    std::vector<uint8_t> value;
    int32_t length = 0;
};

class CComm {
public:
    // Both descriptors -1 (the socket channels fill them at connect).
    CComm();
    // Takes ownership of both descriptors: disconnect and destruction close them.
    CComm(int32_t readDescriptor, int32_t writeDescriptor);
    virtual ~CComm();

    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    virtual void connect();
    virtual void disconnect();
    virtual void writeAll(uint32_t length, const void* bytes);
    virtual int32_t write(uint32_t length, const void* bytes);
    virtual void readAll(uint32_t length, void* buffer);
    virtual int32_t read(uint32_t length, void* buffer);
    virtual void cancel();
    virtual void setOption(int32_t level, int32_t name, const void* value, int32_t valueLength);
    virtual void applyPendingOptions();
    virtual void clearPendingOptions();
    virtual void applyOption(int32_t level, int32_t name, const void* value, int32_t valueLength);
    virtual int32_t rawWrite(uint32_t length, const void* bytes);
    virtual int32_t rawRead(uint32_t length, void* buffer);

    bool isConnected() const { return connected_.load(); }

    // Ends the writing half while reading goes on, so that the peer sees the end of its input:
    // the write descriptor is closed (a socket, one descriptor for both halves, is shut down
    // for writing). Later writes fail.
    void closeWriting();

    // Bytes written that the peer has not yet taken (a socket's send queue); 0 when the writing
    // side is closed or not a socket.
    uint32_t unacknowledgedBytes() const;

    // True when the write descriptor reports that nothing reads it any more (a pipe whose reading
    // end is closed, a socket in error or hung up); false while it may still be read or once the
    // writing side is closed.
    bool readerGone() const;

protected:
    // Marks the calling thread as the reader or as a writer for its lifetime, so that a
    // disconnect on another thread defers closing that descriptor until it leaves. Throws
    // "Not connected" when the channel is not connected.
    enum class Side { Read, Write };
    class UseScope {
    public:
        UseScope(CComm& channel, Side side);
        ~UseScope();
        UseScope(const UseScope&) = delete;
        UseScope& operator=(const UseScope&) = delete;

    private:
        CComm& channel_;
        int& users_;
    };

    // The shared cancellable read: inside a read UseScope, waits without time limit for the cancel
    // object or the read descriptor (the cancel object first), then one rawRead. Throws
    // "Cancelled", "Remote end closed", "Wait Failed, Error: " + code.
    int32_t readCancellable(uint32_t length, void* buffer);

    // Waits until the cancel object is signalled (consumes it and throws "Cancelled") or fd is
    // readable, closed or in error. A pending cancel wins over waiting data.
    void waitReadable(int fd);

    // Waits until fd accepts writes (used when a write would block).
    static void waitWritable(int fd);

    // The loop around one read or write system call: call gets the side's descriptor and a
    // length clamped so that the count fits the result. It is repeated after a signal; when the
    // descriptor would block (someone made it non-blocking) it waits, cancellably on the read
    // side, and calls again. Returns the count; throws "Error: " + errno.
    using SystemCall = std::function<ssize_t(int fd, size_t length)>;
    int32_t retryCall(Side side, uint32_t length, const SystemCall& call);

    // Close the descriptor now, or when the thread using it leaves its scope. Read and write
    // descriptor may be the same number (sockets): it is closed once, when neither is in use.
    void closeWriteDescriptor();
    void closeReadDescriptor();

    // The disconnect steps without the "Not connected" check: connected = false, close the write
    // descriptor, cancel, close the read descriptor.
    void disconnectSteps();

    // Sets connected; and the descriptors (socket channels at connect).
    void setConnected(bool connected);
    void setDescriptors(int32_t readDescriptor, int32_t writeDescriptor);

    int32_t readDescriptor() const;
    int32_t writeDescriptor() const;

    std::vector<PendingOption>& pendingOptions() { return options_; }

private:
    void closeDeferred();  // under mutex_

    std::atomic<bool> connected_{false};
    int32_t readFd_ = -1;
    int32_t writeFd_ = -1;
    std::vector<PendingOption> options_;
    int cancelFd_ = -1;  // eventfd, non-semaphore: one read clears any count (maximum 1)

    mutable std::mutex mutex_;  // guards the descriptors and the use flags below
    int readers_ = 0;
    int writers_ = 0;
    bool closeReadPending_ = false;
    bool closeWritePending_ = false;
};

}  // namespace VormUtil
