// The producer of the suite's stream factory, made known to the file store's builder during
// static initialisation. The library is linked whole, so this object is never dropped.
#include "platform/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/KydStreamFactory.h"

namespace Vorm::Fs {
namespace {

StreamFactoryProducer<KydStreamFactory> producer("VURODED");

}  // namespace
}  // namespace Vorm::Fs
