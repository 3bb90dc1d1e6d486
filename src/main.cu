// Banner program: links the whole library, prints one line, makes no runtime call.
#include <rozizade3.hpp>

#include <cstdio>

int main() {
    std::printf("ROZIZADE3: Cuda Library Tests.\n");
    return 0;
}
