// The test reflector plvk2utest (PLV_REFLECTOR), run as other processes
// against the driver loaded in-process once the test started its
// control-device server.
#pragma once

#include "devstate.h"
#include "pool.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/wait.h>

class PlvReflectors {
public:
    // Starts plvk2utest with Args on the control device under Root, as As
    // when given; the index of the program.
    size_t Start(const std::string& Root, std::vector<std::string> Args, const passwd* As = nullptr)
    {
        Args.insert(Args.begin(), PLV_REFLECTOR);
        m_programs.push_back(std::make_unique<PlvClientProgram>());
        EXPECT_TRUE(m_programs.back()->Start(Args, {"PLV_ROOT=" + Root}, As != nullptr ? (int)As->pw_uid : -1,
                                             As != nullptr ? (int)As->pw_gid : -1));
        return m_programs.size() - 1;
    }
    // Its output once it ended, and its exit status.
    std::string Finish(size_t Index, int* Exit)
    {
        int Status;
        std::string Out = m_programs[Index]->Finish(&Status);
        *Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        return Out;
    }
    // Ends the programs still running.
    void Clear() { m_programs.clear(); }

    // The calls parked on the driver, by any program.
    static ULONG ParkedCount()
    {
        ExAcquireFastMutex(&PlvDevice->K2uQueueLock);
        ULONG Count = List_Count(&PlvDevice->K2uParked);
        ExReleaseFastMutex(&PlvDevice->K2uQueueLock);
        return Count;
    }
    // Waits up to ten seconds for Count parked calls.
    static bool AwaitParked(ULONG Count)
    {
        for (int i = 0; i < 1000 && ParkedCount() < Count; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ParkedCount() >= Count;
    }

    // The key the driver gives User's requests.
    static std::string KeyOf(const passwd* User)
    {
        std::string Key = User->pw_name;
        for (char& c : Key)
            c = (char)toupper((unsigned char)c);
        return Key;
    }

private:
    std::vector<std::unique_ptr<PlvClientProgram>> m_programs;
};
