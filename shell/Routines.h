#pragma once
// General routines shared by the engine and the windows.
