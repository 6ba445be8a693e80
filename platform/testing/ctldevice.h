// A control device \\.\PLVMRXDN of the test's own, for code that calls the
// driver: served on the test root's control socket as the host serves the
// driver's, it keeps each call's code, input and output room and answers
// with the next queued status and bytes (all of them, or the caller's
// room), or with what the test's handler gives. One at a time.
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class PlvTestControlDevice {
public:
    struct Call {
        ULONG Code;
        std::string In;
        ULONG OutLength;
    };
    struct Answer {
        NTSTATUS Status;
        std::string Out;
    };

    PlvTestControlDevice() = default;
    ~PlvTestControlDevice() { Stop(); }
    PlvTestControlDevice(const PlvTestControlDevice&) = delete;
    PlvTestControlDevice& operator=(const PlvTestControlDevice&) = delete;

    // Creates the device and its link and serves the control socket.
    bool Start();
    void Stop();

    void Queue(const std::string& Out, NTSTATUS Status = STATUS_SUCCESS);
    // Answers every call while set; the queue is not read then.
    void SetHandler(std::function<Answer(const Call&)> Handler);
    std::vector<Call> Calls();
    void ClearCalls();

    // Bound to the dispatch routine, which has no context of its own.
    Answer Take(const Call& C);

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
    std::deque<Answer> m_answers;
    std::function<Answer(const Call&)> m_handler;
    void* m_device = nullptr;
    bool m_serving = false;
};
