/*
 * Decides where a download is stored and starts a downloaded installer after verifying its
 * signature. One table maps extensions to command templates and so also defines what counts as an
 * installer. StartInstaller checks in a fixed order: command, file, signature text, signer list,
 * verification, program, mode. The first failure fills why and returns false, so the process is
 * spawned only at the very end.
 */
#include "NativeClient/browser/Installers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "platform/codesign/InstallerSignature.h"
#include "platform/env/UserFolders.h"
#include "platform/fd/UniqueFd.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "util/Paths.h"

namespace {

constexpr size_t MaxSignatureFileSize = 1024;

// Returns an empty list when the registry value cannot be read, which StartInstaller turns into a
// refusal. A malformed entry is only skipped, so the remaining signers still count.
std::vector<vorm::platform::codesign::Signer> installerSigners() {
    std::vector<vorm::platform::codesign::Signer> signers;
    std::vector<std::string> entries;
    try {
        entries = vorm::registry::getMultiString(InstallerSignersKey, InstallerSignersValue);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, "StartInstaller") << "No installer signers: " << e.what();
        return signers;
    }
    for (const auto& entry : entries) {
        if (auto signer = vorm::platform::codesign::parseSigner(entry))
            signers.push_back(*signer);
        else
            VORM_LOG(Vorm::logWARNING, "StartInstaller") << "Installer signer entry skipped: not \"name:public key\"";
    }
    return signers;
}

// The signature text of file; false with why when there is none: no file, one that cannot be
// read, or one that holds no signature (a server's page in its place, say).
bool readSignature(const std::string& file, std::string& text, std::string& why) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; that ends
    // in the "cannot read" reason, since errno is then not ENOENT.
    vorm::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        why = errno == ENOENT ? "no signature file " + file
                              : "cannot read the signature file " + file + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than the limit: a file of exactly 1024 bytes passes the size check, while a
    // longer one fills all 1025 and is refused without being read to its end.
    char buffer[MaxSignatureFileSize + 1];
    size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read the signature file " + file + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    if (size > MaxSignatureFileSize) {
        why = "the signature file " + file + " is not a signature: it holds more than " +
              std::to_string(MaxSignatureFileSize) + " bytes";
        return false;
    }
    text.assign(buffer, size);
    if (!vorm::platform::codesign::parseSignature(text)) {
        why = "the signature file " + file + " is not a signature: it holds no 128 hex digits";
        return false;
    }
    return true;
}

}  // namespace

// Keys must be lower case with their dot, because GetFileExtension lowers the text looked up here.
// A new row makes IsInstaller true for its extension, yet StartInstaller runs a command only if
// its first word is the file itself.
const std::map<std::string, std::string>& InstallerCommands() {
    static const std::map<std::string, std::string> table{
        {".exe", "{}"},
        {".msi", "msiexec.exe /i {}"},
        {".msp", "msiexec.exe /p {} /qb REINSTALL=ALL REINSTALLMODE=dmusc"},
    };
    return table;
}

// "Setup.EXE" gives ".exe" and "a.tar.gz" gives ".gz". Only ASCII letters change, whatever the
// locale.
std::string GetFileExtension(const std::string& text) {
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = text.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool IsInstaller(const std::string& extension) { return InstallerCommands().count(extension) != 0; }

std::string CleanDownloadName(const std::string& suggested) {
    std::string name;
    for (const char c : suggested) {
        const bool bad = c == '/' || c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        name += bad ? '_' : c;
    }
    // Each pass makes the name one character shorter and adds no dot, so the loop ends:
    // "../../a.exe" arrives here as ".._.._a.exe" and leaves as "____a.exe".
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..")) name.replace(at, 2, "_");
    return name.empty() ? "download" : name;
}

std::string InstallerFolder() { return VormUtil::expandEnv("%TEMP%/Harlund/Vorm/NativeClient/Installers/"); }

std::string GetInstallerPath(const std::string& name) { return InstallerFolder() + name; }

std::string GetDownloadPath(const std::string& name) {
    const auto downloads = vorm::platform::userFolder(vorm::platform::UserFolder::Downloads);
    return downloads ? (*downloads / name).string() : name;
}

std::string GetInstallerCommand(const std::string& path, const std::string& extension) {
    auto it = InstallerCommands().find(extension);
    if (it == InstallerCommands().end()) return "";
    std::string command = it->second;
    // The quotes keep a path with blanks together as one argument: ".msi" with "/t/a b.msi" gives
    // msiexec.exe /i "/t/a b.msi".
    if (const size_t at = command.find("{}"); at != std::string::npos) command.replace(at, 2, "\"" + path + "\"");
    return command;
}

bool StartInstaller(const std::string& path, const std::string& extension, std::string& why,
                    const std::string& signaturePath) {
    const std::vector<std::string> argv = vorm::platform::splitCommandLine(GetInstallerCommand(path, extension));
    if (argv.empty()) {
        why = "no installer command for \"" + extension + "\"";
        return false;
    }
    // Opened once: the owner check, the hash and the later mode change all use this descriptor and
    // so concern the same file.
    vorm::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        why = "the installer is not a file of the user: " + path;
        return false;
    }
    std::string signature;
    const std::string signatureFile = signaturePath.empty() ? path + ".sig" : signaturePath;
    if (!readSignature(signatureFile, signature, why)) return false;
    const auto signers = installerSigners();
    if (signers.empty()) {
        why = "no installer signer is configured";
        return false;
    }
    std::optional<std::string> signer;
    // An exception while hashing or verifying counts as a refusal, with its text as the reason.
    try {
        signer =
            vorm::platform::codesign::verifiedSigner(vorm::platform::codesign::sha512(fd.get()), signature, signers);
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    if (!signer) {
        why = "the signature does not verify with any listed signer";
        return false;
    }
    VORM_LOG(Vorm::logDEBUG, "StartInstaller") << "Installer signed by " << *signer << ": " << path;
    // The Windows Installer program ("msiexec.exe") has no Linux counterpart.
    const std::string& program = argv.front();
    // For ".exe" the template is the path alone, so the first word equals path. The commands of
    // ".msi" and ".msp" begin with "msiexec.exe" and stop here, after their signature was checked.
    if (program != path) {
        why = "cannot start " + program;
        return false;
    }
    // Comes after the verification, so a file refused above is not made executable here.
    if (::fchmod(fd.get(), 0700) != 0) {
        why = std::string("cannot make the installer executable: ") + std::strerror(errno);
        return false;
    }
    if (!vorm::platform::spawnDetached(program, argv, std::filesystem::path(path).parent_path().string())) {
        why = "cannot start " + program;
        return false;
    }
    return true;
}
