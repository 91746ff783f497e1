// The producer of the suite's stream factory, made known to the file store's builder during
// static initialisation. The library is linked whole, so this object is never dropped.
// KydStreamFactoryTag is an inline variable defined (by the include) before the producer in this
// file, so it is initialised first.
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/KydStreamFactory.h"

namespace Vorm::Fs {
namespace {

StreamFactoryProducer<KydStreamFactory> producer(KydStreamFactoryTag);

}  // namespace
}  // namespace Vorm::Fs
