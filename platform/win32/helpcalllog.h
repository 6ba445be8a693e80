// The calls a headless help viewer was asked to make, kept for the tests that
// read them; each viewer clears its own log at the platform reset.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

template <typename Call>
class Win32HelpCallLog {
public:
    void Record(Call call)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_calls.clear();
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
};
