// Answers of the reflector's parts that are not built yet: each refuses
// plainly, so that the driver's request fails instead of waiting.
#include "k2uwindow.h"

// ---- Logins and change notifications ----
BOOL k2uReflector::OnLoginDlg(PlvServerMap* Map)
{
    Response()->Status = K2USTATUS_NOT_SUPPORTED;
    return TRUE;
}

BOOL k2uReflector::RespondToSmAuthChallenge(const PlvServerMap* Map, const char* HttpMessage)
{
    Response()->Status = K2USTATUS_NOT_SUPPORTED;
    return TRUE;
}

BOOL k2uReflector::ProcessChangeNotification(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
    return TRUE;
}

PlvLogonInfoList* k2uWindow::GetLogonInfoList()
{
    return &m_logonInfos;
}

// ---- Events, progress dialogs, deferred check-ins and alerts ----
void k2uWindow::HandleEvent(ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map)
{
}

void k2uWindow::OnProcessTerminated(ULONGLONG ProcessId)
{
}

void k2uWindow::RemoveChangeNotification(const PlvServerMap* Map, const PlvK2UCheckin* Job)
{
}

void k2uWindow::CreatePendingProgressDialogs()
{
}

void PlvChangeNotificationList::PollAll()
{
}

// ---- Driver queries and name services ----
WCHAR k2uWindow::FindDriveOfServer(const PlvServerMap* Map, const WCHAR* Share)
{
    return 0;
}

BOOL k2uWindow::IsDriveMappedTo(WCHAR Letter, const PlvServerMap* Map, const WCHAR* Share)
{
    return FALSE;
}

HRESULT k2uWindow::ReportChange(BYTE* Record)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::EnumerateCustomClasses(IServer* Server, ULONG ClassNumber, ULONG BaseClass, WString& Name)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::QueryFileInfoEa(const WCHAR* Path, ULONG* Attributes, ULONG* Value48, ULONG* Value44,
                                   ULONG* Value40)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::CacheFsPath(ULONG Value, ULONG SecondValue, const WCHAR* Path, const WCHAR* Text,
                               const BYTE* ItemRecord, ULONG Kind)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::CacheControl(ULONG Value, const WCHAR* Name, BYTE** Out)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::GetMrxParam(ULONG Number, ULONG* Value, const WCHAR* Name)
{
    return E_NOTIMPL;
}

HRESULT k2uWindow::QueryDriverState(ULONG Value, const WCHAR* Name)
{
    return E_NOTIMPL;
}

const WCHAR* k2uWindow::ClassNameOfType(WString& Out, ULONG MapHandle, ULONG Class, ULONG Base)
{
    Out.Clear();
    return Out.GetText();
}

const WCHAR* k2uWindow::ClassNameFromServer(WString& Out, IServer* Server, ULONG Class, ULONG Base)
{
    Out.Clear();
    return Out.GetText();
}

BOOL k2uWindow::TestConnection(const PlvServerMap* Map)
{
    return FALSE;
}

// ---- Later: check-ins and offline changes ----
BOOL k2uReflector::RunCheckinDialog(const PlvServerMap* Map, const PlvK2UCheckin* Request, ULONG StatusHint)
{
    Response()->Status = K2USTATUS_CANCELLED;
    return TRUE;
}

void k2uWindow::OnOfflineChange(const PlvServerMap* Map, const PlvK2UEvent* Event)
{
}
