#pragma once
// Error of the XML helper: where the document failed and why.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorm::xml {

// what() is "source:line:column: message", or "source: message" when no position is known
// (line 0). The source is the file path, or the name given for a stream or memory buffer.
class XmlError : public std::runtime_error {
public:
    XmlError(const std::string& source, uint64_t line, uint64_t column, const std::string& message)
        : std::runtime_error(format(source, line, column, message)),
          source_(source),
          line_(line),
          column_(column),
          message_(message) {}

    const std::string& source() const { return source_; }
    uint64_t line() const { return line_; }
    uint64_t column() const { return column_; }
    const std::string& message() const { return message_; }

private:
    static std::string format(const std::string& source, uint64_t line, uint64_t column, const std::string& message) {
        if (line == 0) return source + ": " + message;
        return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
    }

    std::string source_;
    uint64_t line_;
    uint64_t column_;
    std::string message_;
};

}  // namespace vorm::xml
