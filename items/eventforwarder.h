// The message-only window on the caller's thread of a background task:
// the worker copy posts its Close and Terminate to it, and it fires them
// on the caller's item, so that the caller's sinks run on its own thread.
#pragma once

#include "items/itemobj.h"

#include "support/mywnd.h"

// The messages of a worker copy's events (wParam and lParam the two
// recorded values unless said otherwise).
constexpr UINT ItemMsgCancelRoute = 1224;    // the gateway client's CancelWindow and CancelCode
constexpr UINT ItemMsgOpen = 1225;
constexpr UINT ItemMsgConnect = 1226;
constexpr UINT ItemMsgConnectComplete = 1227;
constexpr UINT ItemMsgSend = 1228;
constexpr UINT ItemMsgReceive = 1229;
constexpr UINT ItemMsgClose = 1230;
constexpr UINT ItemMsgTerminate = 1231;      // the status and the item's HandleNum

class EventForwarder : public CMyWnd {
public:
    // The item is referenced for the forwarder's lifetime.
    explicit EventForwarder(CItemObj* callerItem);
    ~EventForwarder() override;

    // A window of the class "LVCLIENT.MSGWND" (registered once per
    // process), WS_CHILD of the parent (HWND_MESSAGE for a task's).
    BOOL Create(HWND Parent, UINT Id) override;
    void Destroy() override;
    // Close and Terminate fire on the caller's item; nothing else is taken.
    BOOL OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT& Result) override;
    BOOL OnCreate() override;
    void OnClose() override;
    void OnDestroy() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR Id) override;

private:
    static LRESULT WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);

    HWND m_parent;
    CItemObj* m_item;
};
