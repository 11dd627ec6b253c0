#include <cstdio>

int main() {
    std::printf("QZBLECore %s\n", QZBLE_VERSION);
    return 0;
}
