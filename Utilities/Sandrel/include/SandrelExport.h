// Symbol export control for the Sandrel library.
//
// Everything in the library is hidden by default; only declarations marked
// SANDREL_API are visible to programs that link the shared library. Define
// SANDREL_STATIC when building or using the static library.
#pragma once

#if defined(SANDREL_STATIC)
#define SANDREL_API
#elif defined(_WIN32)
#if defined(SANDREL_BUILDING_LIBRARY)
#define SANDREL_API __declspec(dllexport)
#else
#define SANDREL_API __declspec(dllimport)
#endif
#else
#define SANDREL_API __attribute__((visibility("default")))
#endif
