#pragma once
// Threads refused as when the system's limits are reached: this test program's
// pthread_create starts only so many more threads, then fails with EAGAIN.
#ifdef __cplusplus
extern "C" {
#endif

// From now on start at most `n` threads; -1 starts every one asked for.
void refuseThreadsAfter(int n);

#ifdef __cplusplus
}
#endif
