// vorm-sign-installer: keys and detached signatures for installers the web client starts.
//   vorm-sign-installer key [--replace] <name> <secret key file>
//                                                      writes a new secret key (mode 0600) and
//                                                      prints lines to append to the registry
//                                                      file: the signer entry "name:public key"
//                                                      as a comment, then the key and the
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
#include "platform/process/Process.h"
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

// Refuses to make a key where one is kept.
std::runtime_error keyFileExists(const std::string& file) {
    return std::runtime_error(file +
                              " exists; installers signed with a new key no longer verify against the signer "
                              "entry already deployed. Give --replace before the name to make a new key anyway");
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
    if (placed != 0 && placeError == EEXIST) throw keyFileExists(file);
    if (placed != 0) throw std::runtime_error("cannot write " + file + ": " + std::strerror(placeError));
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Refuses a signer name that is empty (or blanks), not UTF-8, or holds a control character (its
// comment line would end early), and a name or key file that looks like an option ("key --replace
// secret.key" names no signer). An existing key file is reported first, since it is kept either way.
void checkKeyArguments(const std::string& name, const std::string& keyFile, bool replace) {
    if (!replace && std::filesystem::exists(std::filesystem::symlink_status(keyFile))) throw keyFileExists(keyFile);
    const auto option = [](const std::string& argument, const char* what) {
        return std::runtime_error("\"" + argument + "\" looks like an option, not " + what +
                                  "; usage: vorm-sign-installer key [--replace] <name> <secret key file>");
    };
    if (name.find_first_not_of(' ') == std::string::npos) throw std::runtime_error("the signer name is empty");
    if (name[0] == '-') throw option(name, "a signer name");
    if (keyFile.empty()) throw std::runtime_error("the key file name is empty");
    if (keyFile[0] == '-') throw option(keyFile, "a key file");
    if (!vorm::text::isValidUtf8(name)) throw std::runtime_error("the name is not UTF-8 text");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw std::runtime_error("the signer name holds a control character (such as a line end)");
}

// The UTF-16LE bytes of well-formed UTF-8 text.
std::string utf16le(const std::string& text) {
    std::string units;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = vorm::text::utf8CharLength(std::string_view(text).substr(i));  // checked
        char32_t cp = static_cast<unsigned char>(text[i]);
        if (length > 1) cp &= 0x3Fu >> (length - 1);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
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
    return units;
}

// What the registry file may hold to make entry the only signer, to be appended to it: a blank
// line (the file's last line may lack its end), the entry as a comment, the key, and
// "InstallerSigners" as a multi-string (hex(7): UTF-16LE, each string and the list ended by a
// NUL), wrapped as an export wraps it.
std::string registryLines(const std::string& entry) {
    const std::string units = utf16le(entry) + std::string(4, '\0');
    std::string lines = "\n; " + entry + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\NativeClient]\n";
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

// lines as they go at the end of what standard output is: a new (empty) file gets the header line
// first, a file in UTF-16LE (a byte-order mark first, as exports are written) gets them in UTF-16LE.
// Anything else, a terminal or a pipe, gets them as they are.
std::string forStandardOutput(const std::string& lines) {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return lines;
    if (info.st_size == 0) return "Windows Registry Editor Version 5.00\n" + lines;
    const int fd = ::open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    unsigned char mark[2] = {};
    const bool utf16 = ::pread(fd, mark, sizeof mark, 0) == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    ::close(fd);
    return utf16 ? utf16le(lines) : lines;
}

int usage() {
    std::cerr << "usage: vorm-sign-installer key [--replace] <name> <secret key file>\n"
                 "       vorm-sign-installer sign <secret key file> <file>\n"
                 "       vorm-sign-installer verify <file> <name:public key>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();  // output that cannot be written is reported, never fatal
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
            checkKeyArguments(argv[2], argv[3], replace);
            const SecretKey key = generateKey();
            writeKeyFile(argv[3], toHex(key.data(), key.size()) + "\n", replace);
            const PublicKey pub = publicKeyOf(key);
            const std::string entry = std::string(argv[2]) + ":" + toHex(pub.data(), pub.size());
            std::cout << forStandardOutput(registryLines(entry)) << std::flush;
            if (std::cout) return 0;
            // Nobody learnt the entry: a new key file goes again, a replacing one stays.
            if (!replace) ::unlink(argv[3]);
            throw std::runtime_error(
                std::string("cannot write the registry lines to standard output; ") +
                (replace ? "the new key is in " + std::string(argv[3]) : std::string("no key file was made")));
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
