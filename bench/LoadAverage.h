#pragma once
// The system's load averages over 1, 5 and 15 minutes as /proc/loadavg gives them, printed beside
// every benchmark's figures.

#include <fstream>
#include <string>

inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}
