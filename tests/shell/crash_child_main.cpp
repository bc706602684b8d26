// A program that installs the crash capture for the folder it is given and then crashes
// with SIGSEGV, for the crash capture's tests.
#include "shell/CrashCapture.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2 || !CrashCapture::install(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
        return 2;
    }
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
