#pragma once
// Whether a shared object whose file name begins with `name` ("libpoppler") is mapped into this
// process: what a start or a first use has loaded.

#include <fstream>
#include <string>

inline bool isMapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + name) != std::string::npos)
            return true;
    return false;
}
