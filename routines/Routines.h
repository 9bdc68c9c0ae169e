#pragma once
// General routines shared by the engine and the windows.
#include "routines/MaskRoutines.h"
#include "routines/NumberRoutines.h"
#include "routines/PathRoutines.h"
#include "routines/StringList.h"
#include "routines/StringRoutines.h"
