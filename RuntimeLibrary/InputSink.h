#pragma once
// Input stream over the in-memory bytes of one DDP entry; keeps its buffer alive.
#include <istream>
#include <memory>

#include "RuntimeLibrary/membuf.h"

namespace Vorm::DDP {

class InputSink : public std::istream {
public:
    explicit InputSink(std::shared_ptr<membuf> content);
    ~InputSink() override;

    // The bytes the stream reads.
    const std::shared_ptr<membuf>& Content() const { return m_content; }

    InputSink(const InputSink&) = delete;
    InputSink& operator=(const InputSink&) = delete;

private:
    std::shared_ptr<membuf> m_content;
};

}  // namespace Vorm::DDP
