#pragma once
// The Win32 headers as this folder uses them: the W functions only, no min/max
// macros, and without the macros that would rename the port's own methods
// (IUserInterface::MessageBox) and our functions (FormatMessage) in some
// translation units and not in others. Include this before anything else.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>
#include <commctrl.h>

#undef MessageBox
#undef FormatMessage
#undef ERROR
