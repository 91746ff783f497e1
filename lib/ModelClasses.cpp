#include "lib/ModelClasses.h"

#include "lib/Serialisable.h"

void RegisterModelClasses(ClassRegistry& /*registry*/) {}
