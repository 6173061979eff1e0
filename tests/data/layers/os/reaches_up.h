#pragma once
// A header of the OS layer that reaches above it: the layer check must refuse both includes.
#include <QString>

#include "filing/filing.h"
#include "os/platform.h"
