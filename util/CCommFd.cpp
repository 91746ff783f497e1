/*
 * Runs the inherited channel over two given descriptors and disconnects on destruction.
 */
#include "util/CCommFd.h"

namespace VormUtil {

CCommFd::CCommFd(int32_t readDescriptor, int32_t writeDescriptor) : CComm(readDescriptor, writeDescriptor) {}

CCommFd::~CCommFd() {
    if (isConnected()) disconnectSteps();
}

}  // namespace VormUtil
