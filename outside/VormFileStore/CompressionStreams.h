#pragma once
// gzip streams (GzipTransform.h).
#include "outside/VormFileStore/FilterInputStream.h"
#include "outside/VormFileStore/FilterOutputStream.h"

namespace Vorm::Fs {

// Reading yields the source compressed.
class DeflatingInputStream : public FilterInputStream {
public:
    explicit DeflatingInputStream(InputStreamPtr source);
};

// Bytes written reach the target compressed.
class DeflatingOutputStream : public FilterOutputStream {
public:
    explicit DeflatingOutputStream(OutputStreamPtr target);
};

// Reading yields the compressed source decompressed.
class InflatingInputStream : public FilterInputStream {
public:
    explicit InflatingInputStream(InputStreamPtr source);
};

// Compressed bytes written reach the target decompressed.
class InflatingOutputStream : public FilterOutputStream {
public:
    explicit InflatingOutputStream(OutputStreamPtr target);
};

}  // namespace Vorm::Fs
