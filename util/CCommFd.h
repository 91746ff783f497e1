#pragma once
// Channel over a pair of descriptors: standard input and output of an extension process, or the
// pipe ends of an extension child. The channel neither opens, duplicates nor changes the mode of
// the descriptors; it owns them and closes them at disconnect or destruction.
#include "util/CComm.h"

namespace VormUtil {

class CCommFd : public CComm {
public:
    CCommFd(int32_t readDescriptor, int32_t writeDescriptor);
    ~CCommFd() override;
};

}  // namespace VormUtil
