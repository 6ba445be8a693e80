#include "console/ballooncommands.h"

#include "console/classnames.h"
#include "console/serverstorebyhandle.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/records/itemhandle.h"

namespace {

void ShowProperties(ProtoFrame* Frame, const BalloonCommand& Command)
{
    ULONG Type = MapClassNumber(Frame, Command.ServerHandle, Command.ClassNumber);
    ServerStoreByHandle2 Store(Command.ServerHandle, Type, Command.ObjectNumber, Frame);
    LPITEMIDLIST List = NULL, Child = NULL;
    if (FAILED(Store.Logon()) || FAILED(Store.ParseDisplayName(&List, &Child))) {
        WString Text;
        Text.FormatResource(ServerStoreFailureText(Store.m_status));
        Frame->ShowMessage(Text.GetText(), MB_TASKMODAL);
        return;
    }
    LPITEMIDLIST Whole = Child != NULL ? ILCombine(List, Child) : List;
    SHELLEXECUTEINFOW Info = {sizeof Info};
    Info.fMask = SEE_MASK_INVOKEIDLIST;
    Info.lpVerb = u"properties";
    Info.lpIDList = Whole;
    Info.nShow = SW_SHOW;
    Info.hwnd = Frame->GetWindowHandle();
    DWORD Result = ShellExecuteExW(&Info) ? 0 : GetLastError();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ShellExecuteEx(properties): RES=%d", Result);
    if (Whole != List)
        ILFree(Whole);
    ILFree(List);
    ILFree(Child);
}

// The session of the balloon's item: its map, its handle's number and type.
void CheckinSession(ProtoFrame* Frame, PlvEditSessions& Sessions, const BalloonCommand& Command)
{
    if (Sessions.Load(Frame) == 0)
        return;
    for (int i = 0; i < Sessions.GetCount(); i++) {
        PlvEditSession* Session = NULL;
        if (Sessions.GetAt(i, &Session) != S_OK) {
            MessageBeep(MB_OK);
            return;
        }
        int Type = ItemClassNone, Number = -1;
        std::u16string Handle = Session->HandleText();
        LVXITEM_StringHandle_ParseClass({Handle.c_str(), FALSE, FALSE}, &Type, &Number, NULL);
        if (Session->Record().MapHandle != Command.ServerHandle || (DWORD)Number != Command.ObjectNumber ||
            (DWORD)Type != Command.ClassNumber)
            continue;
        HRESULT Hr = Session->Checkin();
        Frame->LogFormat(DRVUILOG_PROGRAM, u"PlvEditSession.Checkin returned %X for '%s'", Hr,
                         Session->Title().c_str());
        return;
    }
}

}

void RunBalloonCommand(ProtoFrame* Frame, PlvEditSessions& Sessions, const BalloonCommand& Command)
{
    if (Command.Kind == BalloonProperties)
        ShowProperties(Frame, Command);
    else if (Command.Kind == BalloonCheckin)
        CheckinSession(Frame, Sessions, Command);
}
