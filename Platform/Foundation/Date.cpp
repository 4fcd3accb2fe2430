/*
 * Reads the system clock as fractional seconds since its epoch.
 */
#include "Platform/Foundation/Date.h"

#include <chrono>

Date Date::now()
{
    using namespace std::chrono;
    return { duration<double>(system_clock::now().time_since_epoch()).count() };
}
