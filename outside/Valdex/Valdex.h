#pragma once
// The value library: values, JSON, parameter access and the library's version record.
#include "platform/Valdex/COtxValue.h"
#include "platform/Valdex/OtxJson.h"
#include "platform/Valdex/OtxParameters.h"
#include "platform/Valdex/ValdexVersion.h"
