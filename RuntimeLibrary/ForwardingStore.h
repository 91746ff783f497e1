/*
 * Wraps a shared file store behind the same interface and keeps no state beyond the pointer to it.
 * Arguments, results and exceptions pass through unchanged, so a subclass overrides only the calls
 * it wants to alter and reaches the original behaviour through the wrapped store. Calls that the
 * wrapped store makes on itself stay inside it and do not come back to a subclass's overrides.
 */
#pragma once
// A file store that hands every call on to another one; a subclass changes some of them.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "outside/VormFileStore/FileStore.h"

namespace vorm {

class ForwardingStore : public Vorm::Fs::FileStore {
public:
    // The store must not be empty, since the methods below use the pointer without testing it.
    explicit ForwardingStore(std::shared_ptr<Vorm::Fs::FileStore> store) : store_(std::move(store)) {}

    void AddCache(const std::string& name, const std::string& folder) override { store_->AddCache(name, folder); }
    void SetDefaultCache(const std::string& name) override { store_->SetDefaultCache(name); }
    void RemoveCache(const std::string& name) override { store_->RemoveCache(name); }
    int64_t GetFreeSpace(const std::string& cache) override { return store_->GetFreeSpace(cache); }
    void DeleteFile(const Vorm::Fs::FileDetails& d, const std::string& cache) override { store_->DeleteFile(d, cache); }
    Vorm::Fs::InputStreamPtr OpenInput(const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        return store_->OpenInput(d, cache);
    }
    Vorm::Fs::OutputStreamPtr OpenOutput(const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        return store_->OpenOutput(d, cache);
    }
    // The stream pointer is moved on, so this layer keeps no reference that could delay the
    // stream's release.
    Vorm::Fs::OutputStreamPtr EncodeOutput(Vorm::Fs::OutputStreamPtr output, const std::string& format) override {
        return store_->EncodeOutput(std::move(output), format);
    }
    Vorm::Fs::InputStreamPtr DecodeInput(Vorm::Fs::InputStreamPtr input, const std::string& format) override {
        return store_->DecodeInput(std::move(input), format);
    }
    std::vector<std::string> ListCaches() override { return store_->ListCaches(); }
    std::vector<Vorm::Fs::FileDetailsEx> ListFiles(const std::string& cache, const std::string& category) override {
        return store_->ListFiles(cache, category);
    }
    COtxValue GetMetaData(const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        return store_->GetMetaData(d, cache);
    }
    void SetMetaData(const COtxValue& meta, const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        store_->SetMetaData(meta, d, cache);
    }
    int64_t Copy(std::istream& input, std::ostream& output, size_t bufferSize) override {
        return store_->Copy(input, output, bufferSize);
    }

protected:
    // Shared ownership keeps the wrapped store alive as long as this one; subclasses call it for
    // the unchanged part of an operation.
    std::shared_ptr<Vorm::Fs::FileStore> store_;
};

}  // namespace vorm
