// <windows.h> as the program includes it: without the rarely used parts
// (and without winsock.h, so that winsock2.h may follow), and without the
// min and max macros, which would break std::min and std::max.  Windows
// only; include it instead of <windows.h>.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
