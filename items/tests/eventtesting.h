// What the frame and task tests share: a DItemObjEvents sink and a status
// UI that record what reaches them and on which thread, and the modules a
// request frame needs registered in the test's root.
#pragma once

#include "items/itemobj.h"

#include "support/comptr.h"
#include "support/dispatchroot.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// One event as a sink or status UI saw it.
struct SeenEvent {
    std::string Name;
    std::vector<LONG> Values;
    DWORD Thread;
};

class EventLog {
public:
    void Add(const std::string& name, std::vector<LONG> values)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        m_events.push_back({name, std::move(values), GetCurrentThreadId()});
    }
    std::vector<SeenEvent> Events()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_events;
    }
    // The first event of that name; NULL when none came.
    bool Find(const std::string& name, SeenEvent* found)
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        for (const SeenEvent& E : m_events)
            if (E.Name == name) {
                *found = E;
                return true;
            }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<SeenEvent> m_events;
};

// Records each DItemObjEvents call with its arguments in source order (a
// by-reference Cancel as its value); sets Cancel on Send when asked.
class RecordingSink : public MyIDispatchEventSinkImpl<DItemObjEvents, DIID_DItemObjEvents> {
public:
    EventLog Log;
    bool CancelOnSend = false;

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        static const char* const Names[] = {"", "Open", "Connect", "ConnectComplete", "Send", "Receive", "Close",
                                            "Terminate"};
        std::vector<LONG> Values;
        for (UINT K = params->cArgs; K-- > 0;) {
            VARIANT& A = params->rgvarg[K];
            if (A.vt == (VT_BYREF | VT_BOOL)) {
                if (id == ITEMOBJEVENTS_DISPID_SEND && CancelOnSend)
                    *(VARIANT_BOOL*)A.byref = VARIANT_TRUE;
                Values.push_back(*(VARIANT_BOOL*)A.byref);
            } else {
                Values.push_back(A.vt == VT_I4 ? A.lVal : -9999);
            }
        }
        Log.Add(id >= 1 && id <= 7 ? Names[id] : "?", Values);
        return S_OK;
    }
};

// A status UI that records its calls; IsCanceled answers Canceled.
class RecordingStatusUI : public MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI> {
public:
    EventLog Log;
    LONG Context = 0;
    LONG Canceled = 0;
    std::vector<std::u16string> Texts;

    LONG IsCanceled() override { return Canceled; }
    LONG GetOwnerWindow() override { return 0; }
    LONG GetContext() override { return Context; }
    LONG OnOpen(IUnknown*) override { return Note("OnOpen", {}); }
    LONG OnConnect() override { return Note("OnConnect", {}); }
    LONG OnConnectComplete() override { return Note("OnConnectComplete", {}); }
    LONG OnSend(LONG total, LONG done) override { return Note("OnSend", {total, done}); }
    LONG OnReceive(LONG total, LONG done) override { return Note("OnReceive", {total, done}); }
    LONG OnClose() override { return Note("OnClose", {}); }
    LONG OnStatus(LONG code, LPCWSTR text) override
    {
        Texts.push_back(text != NULL ? text : u"");
        return Note("OnStatus", {code});
    }
    LONG SetGateway(IUnknown*) override { return 0; }

private:
    LONG Note(const std::string& name, std::vector<LONG> values)
    {
        Log.Add(name, std::move(values));
        return 0;
    }
};

// Advises a sink on a new point of the item; the cookie.
inline DWORD AdviseSink(CItemObj* item, IDispatch* sink)
{
    LvComPtr<IConnectionPoint> Point;
    EXPECT_EQ(item->FindConnectionPoint(DIID_DItemObjEvents, Point.Put()), S_OK);
    DWORD Cookie = 0;
    if (Point.Get() != NULL) {
        EXPECT_EQ(Point->Advise(sink, &Cookie), S_OK);
    }
    return Cookie;
}

// Registers the gateway and the outside objects' doubles (the error-report
// object among them) in the test's root.
inline void RegisterFrameModules()
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                               "LVGateway.dll", "PlvOutsideObjects.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
}
