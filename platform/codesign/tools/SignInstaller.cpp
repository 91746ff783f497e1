// vorm-sign-installer: keys and detached signatures for installers the web client starts.
//   vorm-sign-installer key [--replace] <name> <secret key file>
//                                                      writes a new secret key (mode 0600) and
//                                                      prints the signer entry "name:public key",
//                                                      then the registry file's key and
//                                                      "InstallerSigners" line that list it; an
//                                                      existing key file is kept unless
//                                                      --replace is given
//   vorm-sign-installer sign <secret key file> <file>  writes <file>.sig
//   vorm-sign-installer verify <file> <signer entry>   exit 0 when <file>.sig verifies
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/codesign/InstallerSignature.h"
#include "platform/text/Utf8.h"

using namespace vorm::platform::codesign;

namespace {

Digest digestOf(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    try {
        const Digest digest = sha512(fd);
        ::close(fd);
        return digest;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::string readText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& file, const std::string& text, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + file);
}

// Writes a new secret key file as a whole: a private temporary file beside it, then linked to the
// name (refused when the name exists) or, with replace, renamed over it.
void writeKeyFile(const std::string& file, const std::string& text, bool replace) {
    const std::filesystem::path target(file);
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(written ? errno : error));
    }
    const int placed = replace ? ::rename(temporary.c_str(), file.c_str()) : ::link(temporary.c_str(), file.c_str());
    const int placeError = errno;
    if (!replace || placed != 0) ::unlink(temporary.c_str());
    if (placed != 0 && placeError == EEXIST)
        throw std::runtime_error(file +
                                 " exists; installers signed with a new key no longer verify against the signer "
                                 "entry already deployed. Give --replace to make a new key anyway");
    if (placed != 0) throw std::runtime_error("cannot write " + file + ": " + std::strerror(placeError));
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The registry file's lines that make entry the only signer: its key, then "InstallerSigners" as
// a multi-string (hex(7): UTF-16LE, each string and the list ended by a NUL), wrapped as an
// export wraps it.
std::string registryLines(const std::string& entry) {
    std::string units;
    for (std::size_t i = 0; i < entry.size();) {
        const std::size_t length = vorm::text::utf8CharLength(std::string_view(entry).substr(i));  // checked
        char32_t cp = static_cast<unsigned char>(entry[i]);
        if (length > 1) cp &= 0x3Fu >> (length - 1);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(entry[i + k]) & 0x3F);
        i += length;
        const auto unit = [&units](char32_t u) {
            units += static_cast<char>(u & 0xFF);
            units += static_cast<char>(u >> 8);
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    units.append(4, '\0');
    std::string lines = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient]\n";
    std::string line = "\"InstallerSigners\"=hex(7):";
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto byte = static_cast<unsigned char>(units[i]);
        line += digits[byte >> 4];
        line += digits[byte & 0xF];
        if (i + 1 == units.size()) break;
        line += ',';
        if (line.size() >= 76) {
            lines += line + "\\\n";
            line = "  ";
        }
    }
    return lines + line + "\n";
}

int usage() {
    std::cerr << "usage: vorm-sign-installer key [--replace] <name> <secret key file>\n"
                 "       vorm-sign-installer sign <secret key file> <file>\n"
                 "       vorm-sign-installer verify <file> <name:public key>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool replace = argc == 5 && std::strcmp(argv[1], "key") == 0 && std::strcmp(argv[2], "--replace") == 0;
    if (replace) {
        argv[2] = argv[1];
        ++argv;
        --argc;
    }
    if (argc != 4) return usage();
    const std::string command = argv[1];
    try {
        if (command == "key") {
            if (!vorm::text::isValidUtf8(argv[2])) throw std::runtime_error("the name is not UTF-8 text");
            const SecretKey key = generateKey();
            writeKeyFile(argv[3], toHex(key.data(), key.size()) + "\n", replace);
            const PublicKey pub = publicKeyOf(key);
            const std::string entry = std::string(argv[2]) + ":" + toHex(pub.data(), pub.size());
            std::cout << entry << "\n" << registryLines(entry);
            return 0;
        }
        if (command == "sign") {
            std::string text = readText(argv[2]);
            while (!text.empty() && std::strchr(" \r\n\t", text.back())) text.pop_back();
            const auto bytes = fromHex(text);
            if (!bytes || bytes->size() != SecretKey().size()) throw std::runtime_error("not a secret key file");
            SecretKey key{};
            std::memcpy(key.data(), bytes->data(), key.size());
            writeText(std::string(argv[3]) + ".sig", sign(key, digestOf(argv[3])) + "\n", 0644);
            return 0;
        }
        if (command == "verify") {
            const auto signer = parseSigner(argv[3]);
            if (!signer) throw std::runtime_error("not a signer entry: " + std::string(argv[3]));
            const auto name = verifiedSigner(digestOf(argv[2]), readText(std::string(argv[2]) + ".sig"), {*signer});
            if (!name) {
                std::cerr << "vorm-sign-installer: the signature does not verify\n";
                return 1;
            }
            std::cout << "signed by " << *name << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "vorm-sign-installer: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
