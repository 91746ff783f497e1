/*
 * Answers Windows-style environment lookups on Linux and creates folders. A lookup tries the exact
 * name, then the name in any case, then a default for well-known folder names; expandEnvironment
 * and tempDirectory both go through it. createDirectories walks a path from the root and makes
 * what is missing, with a stricter ownership rule below the temp folder. The lookups read the
 * process's shared environment without a lock, so no other thread may change it meanwhile.
 */
#include "platform/env/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/text/Ascii.h"

extern char** environ;

namespace vorm::platform {

namespace {

// The exact spelling wins over one that differs in case; among several of those, the first in
// environ wins. A variable set to nothing still counts as found, so it keeps folderDefault from
// being asked.
std::optional<std::string> lookup(std::string_view name) {
    if (const char* exact = std::getenv(std::string(name).c_str())) return std::string(exact);
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && vorm::text::equalsNoCase(entry.substr(0, eq), name))
            return std::string(entry.substr(eq + 1));
    }
    return std::nullopt;
}

// Unset and set to nothing both give an empty string, so callers need one test for either.
std::string nonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string homeDirectory() {
    std::string home = nonEmpty("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are tested. pw_dir
    // points into buf and is copied into the result before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return "/";
}

std::optional<std::string> folderDefault(std::string_view name) {
    const std::string key = vorm::text::upperCase(name);
    if (key == "TEMP" || key == "TMP") {
        const std::string t = nonEmpty("TMPDIR");
        return t.empty() ? std::string("/tmp") : t;
    }
    if (key == "APPDATA" || key == "LOCALAPPDATA") {
        const std::string c = nonEmpty("XDG_CONFIG_HOME");
        return c.empty() ? homeDirectory() + "/.config" : c;
    }
    if (key == "PROGRAMDATA") {
        const std::string d = nonEmpty("XDG_DATA_HOME");
        return d.empty() ? homeDirectory() + "/.local/share" : d;
    }
    if (key == "USERPROFILE") return homeDirectory();
    // An empty value, unlike nullopt, counts as known: "%SystemDrive%/x" expands to "/x" instead
    // of staying as written.
    if (key == "SYSTEMDRIVE") return std::string();
    return std::nullopt;
}

std::filesystem::path absoluteNormal(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path abs = p.is_absolute() ? p : std::filesystem::current_path(ec) / p;
    // This works on the text alone and follows no links: "/a/link/../b" becomes "/a/b" wherever
    // the link leads.
    abs = abs.lexically_normal();
    // "/a/b/" normalises to "/a/b/" with an empty last element; drop it.
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

// True when path lies strictly below folder (both absolute and normal).
bool strictlyBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    // Whole elements are compared, not characters, so "/tmp2/a" is not below "/tmp". Equal paths
    // use up both sides and give false.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // trailing separator of the folder
        if (p == path.end() || *p != *f) return false;
    }
    for (; p != path.end(); ++p)
        if (!p->empty()) return true;
    return false;
}

// A folder below the temp folder: must be ours and a folder (through a link only when the link
// is ours too).
bool privateFolderOk(const std::filesystem::path& p) {
    struct stat st {};
    // lstat looks at the link itself, so its owner is checked first; the later stat overwrites st
    // with the link's target, which must pass the same check.
    if (lstat(p.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
    if (S_ISDIR(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) return false;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool isFolder(const std::filesystem::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> getEnvironment(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto v = lookup(name)) return v;
    return folderDefault(name);
}

std::string expandEnvironment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) value = getEnvironment(name);
        // A value is appended without being scanned again, so a '%' inside it stays as it is.
        if (value) {
            out.append(*value);
            i = close + 1;
        } else {
            // Unknown reference stays as written; its closing '%' may open the next one.
            out.append(text.substr(open, close - open));
            // In "%x%TEMP%" with x unknown, "%x" is copied and the scan goes on at index 2, where
            // that '%' opens "%TEMP%".
            i = close;
        }
    }
    return out;
}

std::string normalisePath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::filesystem::path tempDirectory() {
    const auto t = getEnvironment("TEMP");
    // TEMP set to nothing comes back as an empty value rather than a default, so it is caught
    // here.
    return (t && !t->empty()) ? std::filesystem::path(*t) : std::filesystem::path("/tmp");
}

bool createDirectories(const std::filesystem::path& path, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const std::string text = normalisePath(path.string());
    if (text.empty()) return fail("no path");
    const std::filesystem::path target = absoluteNormal(text);
    const std::filesystem::path temp = absoluteNormal(tempDirectory());

    std::filesystem::path current;
    for (const auto& part : target) {
        if (part.empty()) continue;
        current /= part;
        if (current == current.root_path()) continue;
        // With temp "/tmp" and target "/tmp/a/b", "/tmp" itself is not below and is accepted as it
        // stands, while "/tmp/a" and "/tmp/a/b" are made with mode 0700.
        const bool below = strictlyBelow(current, temp);
        if (!below && isFolder(current)) continue;
        // Below the temp folder mkdir is tried even when the folder exists, so EEXIST leads on to
        // the owner check. A folder that another process makes at the same moment ends there too.
        if (mkdir(current.c_str(), below ? 0700 : 0777) == 0) continue;
        // errno is copied first, since building the message may change it.
        if (const int error = errno; error != EEXIST) return fail(current.string() + ": " + std::strerror(error));
        if (!isFolder(current)) return fail(current.string() + " is not a folder");
        if (below && !privateFolderOk(current)) return fail(current.string() + " belongs to another user");
    }
    // For the target "/" the loop makes and checks nothing, so this is its only test.
    return isFolder(target) || fail(target.string() + " is not a folder");
}

std::filesystem::path programFile() {
    std::vector<char> buf(4096);
    while (true) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) throw std::system_error(errno, std::generic_category(), "Cannot read the program path");
        // readlink cuts a long path without an error and adds no NUL, so only a count below the
        // buffer size proves the path whole. A full buffer is doubled from 4096 bytes up to 1 MiB;
        // if that fills too, the call throws.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 20)) throw std::runtime_error("Program path too long");
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vorm::platform
