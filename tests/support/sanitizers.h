// What the tests need to know of the sanitizer a build runs under, where it
// changes what a test can observe.
#ifndef QUVELORA_TESTS_SUPPORT_SANITIZERS_H
#define QUVELORA_TESTS_SUPPORT_SANITIZERS_H

// QV_SIGNALS_DEFERRED: ThreadSanitizer's runtime holds a signal back while
// the process waits in some system calls (a read from a FIFO among them) and
// runs the handler only at its next intercepted call, so a command it
// instruments cannot answer a signal while it waits for input.
// QV_ADDRESS_SANITIZER: AddressSanitizer's leak check at exit reads /proc.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_SIGNALS_DEFERRED 1
#endif
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QV_SIGNALS_DEFERRED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#endif

#endif
