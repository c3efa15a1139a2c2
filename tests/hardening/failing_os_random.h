// A stand-in for the library's operating-system random source, linked into
// the test that makes it fail: until armed it draws from the getrandom
// system call as the library's does; armed, it counts its draws and
// refuses the one asked for.
#ifndef QVTEST_HARDENING_FAILING_OS_RANDOM_H
#define QVTEST_HARDENING_FAILING_OS_RANDOM_H

namespace qvtest {

// refuse_random_draw makes draw `n` (1 for the next) from now on fail, and
// every one after it; each draw, refused or not, adds one to `*count`.
void refuse_random_draw(int n, int* count);

}  // namespace qvtest

#endif
