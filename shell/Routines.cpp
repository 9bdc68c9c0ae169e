#include "shell/Routines.h"
