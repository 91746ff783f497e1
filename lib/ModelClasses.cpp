/*
 * Enters three data model classes in the given registry, each under the ClassId that it declares
 * itself.
 */
#include "lib/ModelClasses.h"

#include "lib/CComParamData.h"
#include "lib/CURDataItem.h"
#include "lib/Serialisable.h"

void RegisterModelClasses(ClassRegistry& registry) {
    registry.Register<CComParamData>(CComParamData::ClassId);
    registry.Register<CURDataItem>(CURDataItem::ClassId);
    registry.Register<CURTableData>(CURTableData::ClassId);
}
