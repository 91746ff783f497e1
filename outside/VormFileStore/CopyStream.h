#pragma once
// Copying the rest of an input stream into an output stream.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "outside/VormFileStore/ByteTransform.h"

namespace Vorm::Fs {

// Copies until the input ends; returns the number of bytes copied. Throws std::runtime_error when
// reading or writing fails (a stream with badbit in its exception mask throws its own error).
int64_t CopyStream(std::istream& input, std::ostream& output, size_t bufferSize);

// The same through a transform: returns the number of bytes written to the output.
int64_t CopyTransformed(std::istream& input, std::ostream& output, ByteTransform& transform);

}  // namespace Vorm::Fs
