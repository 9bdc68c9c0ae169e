#pragma once
// General routines shared by the engine and the windows.
#include "shell/MaskRoutines.h"
#include "shell/NumberRoutines.h"
#include "shell/PathRoutines.h"
#include "shell/StringList.h"
#include "shell/StringRoutines.h"
