#pragma once
// gzip on zlib. Deflate writes one gzip member, large input deflated on several threads (the bytes
// do not depend on them). Inflate reads gzip (one or more members, as the gzip tool writes them)
// or zlib data; input that ends before the end of a member is an error, never a short result.
#include "outside/VormFileStore/ByteTransform.h"

namespace Vorm::Fs {

ByteTransformPtr MakeDeflateTransform();
ByteTransformPtr MakeInflateTransform();

}  // namespace Vorm::Fs
