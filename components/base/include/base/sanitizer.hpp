// Which sanitizer instruments this build, for the few places that must tell it what it cannot
// see on its own: memory the allocator keeps (AddressSanitizer) and orderings that run through
// uninstrumented libraries (ThreadSanitizer). GCC announces a sanitizer with __SANITIZE_*__,
// Clang through __has_feature; both macros below stay undefined in ordinary builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BASE_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define BASE_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASE_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define BASE_THREAD_SANITIZER 1
#endif
#endif
