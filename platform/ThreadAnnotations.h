#pragma once

// Clang's thread-safety attributes, so the compiler checks which lock guards which member and
// which functions expect it held (-Wthread-safety). Other compilers see nothing. Use them with
// tw::Mutex and tw::MutexLock (platform/Mutex.h): libstdc++'s std::mutex carries no attributes.
#if defined(__clang__)
#define TW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TW_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define TW_CAPABILITY(name) TW_THREAD_ANNOTATION(capability(name))
// An RAII type that holds a lock for its lifetime.
#define TW_SCOPED_CAPABILITY TW_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define TW_GUARDED_BY(lock) TW_THREAD_ANNOTATION(guarded_by(lock))
// A function called with the lock held, which it leaves held.
#define TW_REQUIRES(...) TW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TW_ACQUIRE(...) TW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TW_RELEASE(...) TW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TW_ACQUIRE_SHARED(...) TW_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TW_RELEASE_SHARED(...) TW_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
