// A bounded wait for a condition that another thread or process brings
// about, for tests that would otherwise sleep for a while and hope.
#pragma once

#include <chrono>
#include <thread>

// Waits up to Seconds (real time) until Holds() is true, looking again
// every few milliseconds; whether it came true.
template <typename Condition>
bool PlvTest_WaitFor(Condition Holds, double Seconds = 10)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Holds()) {
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
