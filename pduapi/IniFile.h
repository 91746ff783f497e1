#pragma once
// A small ini file with the profile semantics of the Windows API: "[Section]" lines and
// "Key=Value" lines; section and key names compare without case and without surrounding blanks;
// a value loses its surrounding blanks and one pair of matching quotes; the first matching section
// and key count; other lines (comments, blanks) are kept as they are when the file is written.
// A UTF-8 byte-order mark at the start is skipped when read and kept when written.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvpdu {

class IniFile {
public:
    // The lines of the file; an empty ini when it cannot be read.
    static IniFile load(const std::string& path);
    // The lines of a file's text.
    static IniFile parse(std::string text);

    // The value of the key, else the default; cut to at most bufferSize - 1 bytes as a profile read
    // into a buffer of that size is, never inside a UTF-8 character; bufferSize 0 keeps it whole.
    std::string get(std::string_view section, std::string_view key, std::string_view fallback,
                    std::size_t bufferSize) const;
    // Sets the key's value, adding the section at the end of the file and the key at the end of
    // its section when missing; the value is quoted where get would otherwise read back another.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Writes the file atomically (a temporary file beside it, fsync, rename); false on failure,
    // which leaves the old file untouched.
    bool save(const std::string& path) const;
    std::string text() const;

private:
    // Index of the section header, or npos.
    std::size_t findSection(std::string_view section) const;
    // Index of the key line in the section starting at header, or npos.
    std::size_t findKey(std::size_t header, std::string_view key) const;

    std::vector<std::string> lines_;
    std::string lineEnd_ = "\n";
    bool endsWithLineEnd_ = true;
    bool bom_ = false;
};

}  // namespace zorvpdu
