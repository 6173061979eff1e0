#pragma once
// A header of the shortcut format, the lowest layer, that reaches into the OS layer above it and into Qt:
// the layer check must refuse both includes.
#include <QString>

#include "os/codepage.h"
