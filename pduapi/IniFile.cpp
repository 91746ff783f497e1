/*
 * Keeps an ini file as a list of lines without their line ends, so an edit changes one line and
 * comments stay in place. get and set find the header with findSection and pass its index to
 * findKey; both split the lines anew on each search, so no index has to be kept in step with
 * edits. text joins the lines again with the line end and byte-order mark that parse noted, and
 * save puts that text in place through a temporary file.
 */
#include "pduapi/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/text/Utf8.h"

namespace zorvpdu {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// The result is a view into the argument's characters and lives no longer than they do.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Compares byte by byte, so letters of several UTF-8 bytes are not folded as characters.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The section name of a header line, or nothing.
bool sectionOf(std::string_view line, std::string_view& name) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[') return false;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    // Text after the first ']' is ignored: "[ A ] x" names section "A".
    name = trim(line.substr(1, close - 1));
    return true;
}

bool keyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::string_view trimmed = trim(line);
    // A line starting with '[' is no key even when it lacks the ']' that would make it a header.
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
    // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    key = trim(line.substr(0, equals));
    value = trim(line.substr(equals + 1));
    return true;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// A value as it is written: in double quotes when reading it back would otherwise lose its
// surrounding blanks or a pair of quotes of its own.
std::string valueAsWritten(std::string_view value) {
    // A value "x" that has its own quotes is stored as ""x"", and get then strips just the outer
    // pair.
    const bool quoted = value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
    if (!quoted && trim(value).size() == value.size()) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked; the loop goes on from the first byte not yet
        // written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

IniFile IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return IniFile();
    return parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

IniFile IniFile::parse(std::string text) {
    IniFile ini;
    // Tests the start of the text only. If the mark stayed, a header on the first line would not
    // begin with '[' and would not be found.
    if (text.rfind(Utf8Bom, 0) == 0) {
        ini.bom_ = true;
        text.erase(0, Utf8Bom.size());
    }
    // One CRLF anywhere sets the line end for the whole file, so mixed line ends come out uniform.
    if (text.find("\r\n") != std::string::npos) ini.lineEnd_ = "\r\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ini.lines_.push_back(std::move(line));
        // "a\nb" gives two lines and false, "a\n" one line and true, so text() adds a final line
        // end only where there was one.
        ini.endsWithLineEnd_ = !last;
        start = end + 1;
    }
    return ini;
}

std::size_t IniFile::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (sectionOf(lines_[i], name) && sameName(name, trim(section))) return i;
    }
    return std::string::npos;
}

std::size_t IniFile::findKey(std::size_t header, std::string_view key) const {
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        std::string_view name;
        // The search ends at the next header, so keys under a repeated section of the same name
        // are not seen.
        if (sectionOf(lines_[i], name)) break;
        std::string_view found, value;
        if (keyOf(lines_[i], found, value) && sameName(found, trim(key))) return i;
    }
    return std::string::npos;
}

std::string IniFile::get(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t bufferSize) const {
    // The default is trimmed and cut like a stored value, but keeps its quotes. A key present with
    // an empty value gives the empty text, not the default.
    std::string value(trim(fallback));
    const std::size_t header = findSection(section);
    if (header != std::string::npos) {
        const std::size_t at = findKey(header, key);
        if (at != std::string::npos) {
            std::string_view name, text;
            keyOf(lines_[at], name, text);
            if (text.size() >= 2 && isQuote(text.front()) && text.back() == text.front())
                text = text.substr(1, text.size() - 2);
            value = std::string(text);
        }
    }
    // One byte is left for the terminator: with bufferSize 4, "abc" stays whole and "abcd" is cut
    // to "abc".
    if (bufferSize > 0 && value.size() >= bufferSize)
        value = std::string(vorm::text::utf8Prefix(value, bufferSize - 1));
    return value;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string stored = valueAsWritten(value);
    const std::string line = std::string(trim(key)) + "=" + stored;
    std::size_t header = findSection(section);
    if (header == std::string::npos) {
        lines_.push_back("[" + std::string(trim(section)) + "]");
        lines_.push_back(line);
        return;
    }
    const std::size_t at = findKey(header, key);
    if (at != std::string::npos) {
        std::string_view name, old;
        keyOf(lines_[at], name, old);
        // Keeps the key's spelling from the file. The new line is built in full before the
        // assignment replaces the text that name points into.
        lines_[at] = std::string(name) + "=" + stored;
        return;
    }
    // After the section's last line that is not blank.
    std::size_t insertAt = header + 1;
    // With "[A]", "x=1", "" and "[B]", insertAt ends at 2, so the new key goes above the blank
    // line that separates the sections.
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        std::string_view name;
        if (sectionOf(lines_[i], name)) break;
        if (!trim(lines_[i]).empty()) insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

std::string IniFile::text() const {
    std::string text(bom_ ? Utf8Bom : std::string_view());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || endsWithLineEnd_) text += lineEnd_;
    }
    return text;
}

bool IniFile::save(const std::string& path) const {
    // The temporary file lies in the same folder because rename cannot move a file across file
    // systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file readable by its owner only, hence fchmod. The fsync comes before
    // the rename so that a crash cannot leave the new name on unwritten data.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, text()) && ::fsync(fd) == 0;
    // Closed in a statement of its own, so the descriptor is released after a failed write too.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, as the
    // new file is already in place.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace zorvpdu
