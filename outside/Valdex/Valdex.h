#pragma once
// The value library: values, JSON, parameter access and the library's version record.
#include "outside/Valdex/COtxValue.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/OtxParameters.h"
#include "outside/Valdex/ValdexVersion.h"
