// A process that owns a named mutex for a test: it takes the mutex the given
// number of times, says "held", then follows its input: "release" gives one
// take back and answers "released"; at the end of its input it exits without
// releasing what it still owns.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/NamedMutex.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: named_mutex_holder NAME TAKES\n";
        return 2;
    }
    ZorPlatform::CNamedMutex mutex;
    if (mutex.Open(argv[1]) != ZorPlatform::ERROR_SUCCESS)
        return 1;
    for (int takes = std::atoi(argv[2]); takes > 0; --takes) {
        if (!ZorPlatform::IsTaken(mutex.Acquire(ZorPlatform::INFINITE)))
            return 1;
    }
    std::cout << "held" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "release")
            std::cout << (mutex.Release() == ZorPlatform::ERROR_SUCCESS ? "released" : "not owner") << std::endl;
    }
    return 0;
}
