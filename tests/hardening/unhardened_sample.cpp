// A program linked without any hardening, so that the hardening test can
// show that its checks fail where they should.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    char name[64];
    std::strncpy(name, argc > 0 ? argv[0] : "", sizeof name - 1);
    name[sizeof name - 1] = '\0';
    std::printf("%s\n", name);
    return 0;
}
