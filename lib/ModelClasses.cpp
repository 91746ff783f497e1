#include "lib/ModelClasses.h"

#include "lib/CComParamData.h"
#include "lib/Serialisable.h"

void RegisterModelClasses(ClassRegistry& registry) {
    registry.Register<CComParamData>(CComParamData::ClassId);
}
