#pragma once
// The POSIX calls that the shared tests use, for mingw. Included ahead of every Windows test
// source.

// localtime_r and gmtime_r, which mingw declares on request.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

// mkdtemp, which mingw lacks.
#ifdef __cplusplus
extern "C" {
#endif
char* mkdtemp(char* pattern);
#ifdef __cplusplus
}
#endif
