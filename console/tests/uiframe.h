// A frame for the tests of what the console shows: the component tests'
// frame (log lines kept) whose window is the test's, whose server-map store
// is the real one registered in the test's root, and whose start-up delay
// is the test's to set.
#pragma once

#include "console/tests/logframe.h"
#include "lvservermap.h"

#include <mutex>
#include <vector>

class UiFrame : public LogFrame {
public:
    HWND Window = NULL;
    // The delay: configured seconds (-1 indefinite) and seconds elapsed, under DelayLock.
    int DelaySeconds = 30;
    int Elapsed = 0;
    std::vector<int> DelaysSet;
    std::mutex DelayLock;

    HWND GetWindowHandle() override { return Window; }
    HRESULT CreateServerStoreObject(IStore** Out) override
    {
        return CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Out);
    }
    BOOL GetStartDelayStatus(int* SecondsLeft, int* SecondsElapsed) override
    {
        std::lock_guard<std::mutex> Guard(DelayLock);
        *SecondsElapsed = Elapsed;
        if (DelaySeconds < 0) {
            *SecondsLeft = -1;
            return FALSE;
        }
        *SecondsLeft = DelaySeconds > Elapsed ? DelaySeconds - Elapsed : 0;
        return *SecondsLeft == 0;
    }
    int GetStartDelaySeconds() override
    {
        std::lock_guard<std::mutex> Guard(DelayLock);
        return DelaySeconds;
    }
    void SetStartDelay(int Seconds) override
    {
        std::lock_guard<std::mutex> Guard(DelayLock);
        DelaySeconds = Seconds;
        DelaysSet.push_back(Seconds);
    }
};
