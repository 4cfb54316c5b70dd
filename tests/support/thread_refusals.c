/* Linked into the test program, this pthread_create stands in front of the C library's
   (std::thread reaches it through the dynamic linker) and refuses threads on request. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

#include "support/thread_refusals.h"

static atomic_int threadsLeft = -1;

void refuseThreadsAfter(int n) { atomic_store(&threadsLeft, n); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create real = 0;
  if (!real) real = (Create)dlsym(RTLD_NEXT, "pthread_create");
  int left = atomic_load(&threadsLeft);
  while (left >= 0) {
    if (left == 0) return EAGAIN;
    if (atomic_compare_exchange_weak(&threadsLeft, &left, left - 1)) break;
  }
  return real(thread, attr, start, arg);
}
