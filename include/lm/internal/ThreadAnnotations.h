// Not part of the plug-in interface: installed because the SDK headers use it; plug-ins should not.
//
// Clang's thread-safety annotations, so that the compiler checks the locking rules of the module
// and of the SDK templates (-Wthread-safety). On other compilers every macro expands to nothing.
// The LM_ prefix keeps them clear of a host's or plug-in's own macros of the same purpose.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define LM_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef LM_THREAD_ANNOTATION
#define LM_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex wrapper).
#define LM_CAPABILITY(name) LM_THREAD_ANNOTATION(capability(name))
// An RAII type that holds a lock for its lifetime.
#define LM_SCOPED_CAPABILITY LM_THREAD_ANNOTATION(scoped_lockable)
// A member that is read and written only with the lock held.
#define LM_GUARDED_BY(lock) LM_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose target is read and written only with the lock held.
#define LM_PT_GUARDED_BY(lock) LM_THREAD_ANNOTATION(pt_guarded_by(lock))
// Lock order: this lock is taken before / after the named ones.
#define LM_ACQUIRED_BEFORE(...) LM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define LM_ACQUIRED_AFTER(...) LM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the locks on entry, and they are still held on return.
#define LM_REQUIRES(...) LM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define LM_EXCLUDES(...) LM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes / releases the locks (no argument: the object itself).
#define LM_ACQUIRE(...) LM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LM_RELEASE(...) LM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the locks when it returns `result`.
#define LM_TRY_ACQUIRE(...) LM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function checks at run time that the lock is held.
#define LM_ASSERT_CAPABILITY(lock) LM_THREAD_ANNOTATION(assert_capability(lock))
// The function returns a reference to the lock.
#define LM_RETURN_CAPABILITY(lock) LM_THREAD_ANNOTATION(lock_returned(lock))
// Turns the checks off for one function; always next to a line that says why.
#define LM_NO_THREAD_SAFETY_ANALYSIS LM_THREAD_ANNOTATION(no_thread_safety_analysis)
