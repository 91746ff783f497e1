/*
 * Wraps Q_INIT_RESOURCE in a global function, since the macro fails inside a namespace.
 */
#include "testapp/KestrinResources.h"

#include <QtGlobal>

void initKestrinResources() { Q_INIT_RESOURCE(Kestrin); }
