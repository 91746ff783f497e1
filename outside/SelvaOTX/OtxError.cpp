#include "outside/SelvaOTX/OtxError.h"

namespace selvaotx::detail {
namespace {

const COtxValue& key(int which) {
    static const COtxValue keys[] = {COtxString("type"), COtxString("qualifier"), COtxString("text")};
    return keys[which];
}

const std::string& field(const COtxValue& exception, int which) {
    static const std::string none;
    if (exception.Type() != OTX::MapType) return none;
    const auto& map = exception.Map();
    auto it = map.find(key(which));
    return it != map.end() && it->second.Type() == OTX::StringType ? it->second.String() : none;
}

}  // namespace

bool isCoreException(const std::string& name) {
    using namespace ExceptionNames;
    return name == Any || name == User || name == OutOfBounds || name == TypeMismatch || name == Arithmetic ||
           name == InvalidReference;
}

bool isSelvaException(const std::string& name) {
    using namespace ExceptionNames;
    return name == Host || name == DiagCom || name == Flash || name == Persistence;
}

COtxValue makeException(const std::string& type, const std::string& qualifier, const std::string& text) {
    return COtxMap({{key(0), COtxString(type)}, {key(1), COtxString(qualifier)}, {key(2), COtxString(text)}});
}

const std::string& exceptionType(const COtxValue& exception) { return field(exception, 0); }
const std::string& exceptionQualifier(const COtxValue& exception) { return field(exception, 1); }
const std::string& exceptionText(const COtxValue& exception) { return field(exception, 2); }

bool catches(const std::string& catchType, const std::string& type) {
    return catchType == ExceptionNames::Any || catchType == type;
}

void throwOtx(const std::string& type, const std::string& qualifier, const std::string& text) {
    throw OtxThrow{makeException(type, qualifier, text), {}};
}

}  // namespace selvaotx::detail
