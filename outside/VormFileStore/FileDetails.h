#pragma once
// The name of a stored file: a pair (name, category).
#include <string>

namespace Vorm::Fs {

class FileDetails {
public:
    FileDetails() = default;
    FileDetails(std::string name, std::string category) : name_(std::move(name)), category_(std::move(category)) {}
    virtual ~FileDetails() = default;
    FileDetails(const FileDetails&) = default;
    FileDetails& operator=(const FileDetails&) = default;

    const std::string& Name() const { return name_; }
    const std::string& Category() const { return category_; }

    // Ordered by name, then category.
    bool operator<(const FileDetails& other) const {
        return name_ != other.name_ ? name_ < other.name_ : category_ < other.category_;
    }
    bool operator==(const FileDetails& other) const { return name_ == other.name_ && category_ == other.category_; }

private:
    std::string name_;
    std::string category_;
};

}  // namespace Vorm::Fs
