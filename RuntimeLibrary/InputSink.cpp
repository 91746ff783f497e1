/*
 * Ties an input stream to the shared buffer it reads from.
 */
#include "RuntimeLibrary/InputSink.h"

namespace Vorm::DDP {

InputSink::InputSink(std::shared_ptr<membuf> content) : std::istream(content.get()), m_content(std::move(content)) {}

InputSink::~InputSink() = default;

}  // namespace Vorm::DDP
