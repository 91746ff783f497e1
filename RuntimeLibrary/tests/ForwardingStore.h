#pragma once
// Stores for controller tests that hand every call on to a real store, some of them changed:
// ForwardingStore changes none; FullDiskStore makes new contents land on a full disk.
#include <cerrno>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "RuntimeLibrary/ForwardingStore.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStore.h"

namespace vormtest {

using ForwardingStore = vorm::ForwardingStore;

// New contents land on a full disk: their writes fail once room bytes are taken, or their
// commit fails.
class FullDiskStore : public ForwardingStore {
public:
    FullDiskStore(std::shared_ptr<Vorm::Fs::FileStore> store, std::size_t room, bool commitFails)
        : ForwardingStore(std::move(store)), room_(room), commitFails_(commitFails) {}

    Vorm::Fs::OutputStreamPtr OpenOutput(const Vorm::Fs::FileDetails&, const std::string&) override {
        return std::make_shared<Output>(room_, commitFails_);
    }

private:
    static std::system_error full(const char* what) { return std::system_error(ENOSPC, std::generic_category(), what); }

    class Room : public std::streambuf {
    public:
        explicit Room(std::size_t bytes) : bytes_(bytes) {}

    protected:
        std::streamsize xsputn(const char*, std::streamsize n) override {
            take(static_cast<std::size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) take(1);
            return traits_type::not_eof(c);
        }

    private:
        void take(std::size_t n) {
            if (n > bytes_) throw full("Write failed");
            bytes_ -= n;
        }
        std::size_t bytes_;
    };

    class Output : public Vorm::Fs::CloseableOutputStream {
    public:
        Output(std::size_t room, bool commitFails) : room_(room), commitFails_(commitFails) {
            rdbuf(&room_);
            exceptions(std::ios::badbit);
        }
        void close() override {
            if (commitFails_) throw full("Cannot write the stored file");
        }
        void abort() noexcept override {}

    private:
        Room room_;
        bool commitFails_;
    };

    std::size_t room_;
    bool commitFails_;
};

}  // namespace vormtest
