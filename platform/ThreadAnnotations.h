// Clang thread-safety annotations. They document lock discipline in the types
// and are checked by a clang -Wthread-safety pass; GCC builds ignore them.
#pragma once

#if defined(__clang__)
#define HUB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HUB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HUB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HUB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HUB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HUB_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) HUB_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) HUB_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) HUB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) HUB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HUB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) HUB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS HUB_THREAD_ANNOTATION(no_thread_safety_analysis)
