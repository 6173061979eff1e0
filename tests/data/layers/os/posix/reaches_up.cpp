// A file of a side folder of os/ that reaches above os/: the check covers folders inside a layer too. Its
// include of the layer below is allowed and must not be reported.
#include "settings/sett.h"
#include "shell_link/shell_link.h"
