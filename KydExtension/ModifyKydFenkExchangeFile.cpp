/*
 * Carries out the two actions on the exchange file: replace it or delete it. NativeMethod picks
 * the action and turns exceptions from either into one general answer. A write clears old
 * leftovers, creates and holds a temporary file in the same folder, fills and flushes it, and
 * renames it over the target last. Both actions run under lock_, which orders the calls on one
 * object; the hold on the temporary file is what protects it from a clean-up run elsewhere.
 */
#include "KydExtension/ModifyKydFenkExchangeFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KydExtension/PrivateScratch.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "platform/env/Environment.h"
#include "platform/fd/UniqueFd.h"

namespace kyd {

namespace {

const char* const ExchangeFolder = "%temp%\\Harlund";
const char* const ExchangeFileName = "KYD_FENK_ExchangeData.xml";
// Used both to create temporaries and to find leftovers; if the two differed, leftovers would stay
// in the folder.
const std::string TemporaryPrefix = std::string(".") + ExchangeFileName + ".";

std::string exchangeFolder() {
    return vorm::platform::normalisePath(vorm::platform::expandEnvironment(ExchangeFolder));
}

[[noreturn]] void failWith(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the 6 from offset 4. An interrupted call is repeated from the same offset.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWith("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string ModifyKydFenkExchangeFile::WithCrLf(const std::string& content) {
    std::string stored;
    // Room for one added byte per 32 is an estimate; with shorter lines the string simply grows.
    stored.reserve(content.size() + content.size() / 32);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // "a\nb\r\n" becomes "a\r\nb\r\n". Testing i == 0 first keeps a leading line feed from
        // reading before the start.
        if (content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) stored += '\r';
        stored += content[i];
    }
    return stored;
}

COtxValue ModifyKydFenkExchangeFile::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logDEBUG, "ModifyKydFenkExchangeFile::NativeMethod") << "";
    // The low 32 bits of the number are the action.
    const std::int32_t action = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(OTX::GetParameter(parameters, "action", OTX::EmptyType).Int()));
    const std::string content = OTX::GetParameter(parameters, "fileContent", OTX::EmptyType).String();
    try {
        if (action == 1) {
            writeExchangeFile(content);
        } else if (action == 0) {
            deleteExchangeFile();
        } else {
            // Thrown inside the try block, so this reason is only logged and the caller gets the
            // general text.
            throw std::runtime_error("Invalid_Action: Action code " + std::to_string(action) + " is not supported.");
        }
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "ModifyKydFenkExchangeFile::NativeMethod")
            << "Exception modifying KYD FENK exchange file: " << e.what();
        throw std::runtime_error("Failed to modifying KYD FENK exchange file (action: " + std::to_string(action) +
                                 ").");
    }
    return COtxMap();
}

void ModifyKydFenkExchangeFile::writeExchangeFile(const std::string& content) {
    std::lock_guard guard(lock_);
    const std::string folder = exchangeFolder();
    if (!vorm::platform::createDirectories(folder)) {
        throw std::runtime_error("cannot create the private folder " + folder);
    }
    const std::string target = folder + "/" + ExchangeFileName;
    RemoveStaleScratch(folder, TemporaryPrefix);
    // Held while it is written, so that a clean-up removes only what a killed process left.
    std::string temporary;
    vorm::platform::UniqueFd fd;
    // Each round rebuilds the template, because mkostemp overwrites the X characters with the
    // chosen name. Only a failed hold leads to another round, with a new file; a failed creation
    // ends the request at once.
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        temporary = folder + "/" + TemporaryPrefix + "XXXXXX";
        fd.reset(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
        if (fd.get() < 0) failWith("cannot create", temporary);
        if (!HoldNewEntry(fd.get())) {
            fd.reset();
            ::unlink(temporary.c_str());
        }
    }
    if (fd.get() < 0) failWith("cannot hold", temporary);
    try {
        writeAll(fd.get(), WithCrLf(content), temporary);
        // Flushed before the rename, so that after a system crash the target name does not stand
        // for content that never reached the disk.
        if (::fsync(fd.get()) != 0) failWith("cannot write", temporary);
        // Atomic because both names lie in one folder and so on one file system.
        if (::rename(temporary.c_str(), target.c_str()) != 0) failWith("cannot replace", target);
    } catch (...) {
        ::unlink(temporary.c_str());
        // Up to the rename the old exchange file is untouched, so removing the temporary undoes
        // the whole attempt.
        throw;
    }
}

void ModifyKydFenkExchangeFile::RemoveStaleTemporaries() { RemoveStaleScratch(exchangeFolder(), TemporaryPrefix); }

void ModifyKydFenkExchangeFile::deleteExchangeFile() {
    std::lock_guard guard(lock_);
    const std::string target = exchangeFolder() + "/" + ExchangeFileName;
    struct stat status {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as present;
    // unlink then removes the link and not what it points to.
    if (::lstat(target.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        failWith("cannot look at", target);
    }
    if (::unlink(target.c_str()) != 0) failWith("cannot remove", target);
}

}  // namespace kyd
