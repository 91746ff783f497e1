/*
 * Builds the gzip streams by giving the filter base classes a deflate or inflate transform of
 * their own. The base chosen decides whether data is transformed while being read or while being
 * written.
 */
#include "outside/VormFileStore/CompressionStreams.h"

#include "outside/VormFileStore/GzipTransform.h"

namespace Vorm::Fs {

DeflatingInputStream::DeflatingInputStream(InputStreamPtr source)
    : FilterInputStream(std::move(source), MakeDeflateTransform()) {}

DeflatingOutputStream::DeflatingOutputStream(OutputStreamPtr target)
    : FilterOutputStream(std::move(target), MakeDeflateTransform()) {}

InflatingInputStream::InflatingInputStream(InputStreamPtr source)
    : FilterInputStream(std::move(source), MakeInflateTransform()) {}

InflatingOutputStream::InflatingOutputStream(OutputStreamPtr target)
    : FilterOutputStream(std::move(target), MakeInflateTransform()) {}

}  // namespace Vorm::Fs
