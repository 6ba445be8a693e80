// A request's test on the HTTP client's ground: the access data, an owner
// that hears the request's events and a recording error report.
#pragma once

#include "clienttesting.h"
#include "requesttesting.h"

#include "support/comptr.h"

#include <memory>

class RequestTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        Settings->Silent = 1;
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        Source = std::make_unique<TestEventSource>(Owner.Window, Access.Get(), Settings.Get());
        Sink = std::make_unique<RecordingSink>(Source.get());
        Report = LvComPtr_Make<RecordingReport>();
        Settings->put_ErrorReportObject(Report.Get());
    }
    void TearDown() override
    {
        Settings->put_ErrorReportObject(NULL);
        Report.Reset();
        Sink.reset();
        Source.reset();
        Access.Reset();
        HttpClientTest::TearDown();
    }
    // Pumps until the owner heard the completion.
    void RunRequest()
    {
        ULONGLONG Deadline = GetTickCount64() + 10000;
        MSG Message;
        while (Sink->Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
    }

    LvComPtr<CLVAccessData> Access;
    std::unique_ptr<TestEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
    LvComPtr<RecordingReport> Report;
};
