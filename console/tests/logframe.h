// A frame for the console's component tests: the base frame's flags and
// folders, every log line kept as text, the data folder and the elevated
// re-run as the test sets them, and the start-up and shutdown counted.
#pragma once

#include "console/baseframe.h"

#include "support/wstring.h"

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Stands in for the console's main frame where no window or driver is wanted. The four log calls
// end in Add, which stores the text under LinesLock, and Log and Logged read it back under the
// same lock. DataFolder and Elevate are inputs a test sets before running the code, while
// Elevations, Offline and the two counters are results it reads afterwards. The remaining
// overrides answer at once with a fixed value, usually E_NOTIMPL or zero.
class LogFrame : public DriveUiBaseFrame {
public:
    HWND GetWindowHandle() override { return NULL; }
    void Alert(const WCHAR*, const WCHAR*, const BYTE*) override {}
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void LogText(DWORD, const WCHAR* Text) override { Add(Text); }
    // The arguments are expanded here, so tests search for the finished text and not for the
    // format string. Add copies the text, which is why Line may go out of scope afterwards.
    void LogFormat(DWORD, const WCHAR* Format, ...) override
    {
        va_list Arguments;
        va_start(Arguments, Format);
        WString Line;
        Line.FormatV(Format, Arguments);
        va_end(Arguments);
        Add(Line.GetText());
    }
    // Just the label is kept: the log shows that a dump took place, not the bytes in it.
    void LogTextDump(DWORD, const WCHAR* Label, const void*, ULONG, ULONG) override { Add(Label); }
    void LogHexDump(DWORD, const WCHAR* Label, const void*, ULONG, ULONG) override { Add(Label); }
    BOOL GetDataFolder(WString& Out) override
    {
        // An empty DataFolder counts as not set and leaves the answer to the base class.
        return DataFolder.empty() ? DriveUiBaseFrame::GetDataFolder(Out) : Out.Assign(DataFolder.c_str());
    }
    BOOL RunElevated(const WCHAR* Parameters) override
    {
        // Recorded before Elevate runs, so a refused elevation is listed too. Parameters must not
        // be NULL, since a string is built from it.
        Elevations.push_back(Parameters);
        return Elevate ? Elevate(Parameters) : FALSE;
    }
    // Returns the count after adding: 1 for the first start-up, 2 for the second.
    int OnStartup(int) override { return ++Startups; }
    void OnShutdown() override { Shutdowns++; }
    HRESULT AddServerSpecialFolders(IServer*) override { return E_NOTIMPL; }
    int OpenServerItem(IServer*, BOOL, const WCHAR*) override { return 0; }
    BOOL OnCopyData(HWND, const COPYDATASTRUCT*) override { return FALSE; }
    HRESULT UpdateMrxParam(ULONG, ULONG, ULONG, const void*) override { return E_NOTIMPL; }
    HRESULT GetMrxParam(ULONG, ULONG*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT ToggleMrxParam(ULONG) override { return E_NOTIMPL; }
    HRESULT MrxCreateFileMap(ULONG, const WCHAR*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT MrxCreateFolderMap(ULONG, const WCHAR*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMap(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateClassSchema(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMapFlags(IServer*, ULONG, ULONG, ULONG, ULONG*, BOOL) override { return E_NOTIMPL; }
    HRESULT MrxClearCredCache(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxCacheFsPath(IServer*, IDispatch*, BOOL, const WCHAR*, const WCHAR*, const WCHAR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT DecryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT EncryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT MrxLoadSysCred(WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetCustomClassName(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
    HRESULT RefreshServerMapSettings(IServer*) override { return S_OK; }
    HRESULT GetAccountNames(WCHAR*, ULONG, WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT FindServerMapByName(const char*, IServer**) override { return E_NOTIMPL; }
    int FindConnectedDriveLetter(const WCHAR*, const WCHAR*, ULONG) override { return 0; }
    int GetDriveState(WCHAR) override { return 0; }
    HRESULT FillServerMapRecord(IServer*, PlvServerMap*) override { return E_NOTIMPL; }
    HRESULT CreateServerStoreObject(IStore**) override { return E_NOTIMPL; }
    void DeferDriveMount(IServer*, ULONG) override {}
    void RemoveDeferredMount(IServer*) override {}
    BOOL IsDriveMountDeferred(IServer*) override { return FALSE; }
    void MoveServerToOfflineList(ULONG ServerHandle) override { Offline.push_back(ServerHandle); }
    HRESULT QueryLVAutoLogin(LogonRecord*) override { return E_NOTIMPL; }
    void ExportSslCertificates() override {}
    int GetServerCertMap(IServer*) override { return 1; }
    void EnableSkipSSLCertVerifyOption(BOOL) override {}
    const WCHAR* GetUserSidString() override { return NULL; }
    HRESULT EnsureDriveMount(IStore*, IServer*, int*) override { return E_NOTIMPL; }
    BOOL GetStartDelayStatus(int*, int*) override { return TRUE; }
    int GetStartDelaySeconds() override { return 0; }
    void SetStartDelay(int) override {}
    void Lock() override {}
    void Unlock() override {}

    // Every line so far, one a line.
    std::string Log()
    {
        std::lock_guard<std::mutex> Guard(LinesLock);
        std::string All;
        // Each UTF-16 unit is cut down to one char. ASCII text survives unchanged, but an umlaut
        // becomes a single byte and not UTF-8, so searches should keep to ASCII.
        for (const std::u16string& L : Lines)
            All += std::string(L.begin(), L.end()) + "\n";
        return All;
    }
    // The added newline ties the match to the end of a line, not to its start: "successful"
    // matches the line "Login successful", while "Login" alone does not.
    bool Logged(const std::string& Line) { return Log().find(Line + "\n") != std::string::npos; }

    std::u16string DataFolder;
    // While this is empty, RunElevated reports FALSE.
    std::function<BOOL(const WCHAR*)> Elevate;
    std::vector<std::u16string> Elevations;
    // The servers moved to the offline list.
    std::vector<ULONG> Offline;
    int Startups = 0;
    int Shutdowns = 0;

private:
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with
    // LinesLock held.
    void Add(const WCHAR* Text)
    {
        std::lock_guard<std::mutex> Guard(LinesLock);
        // A NULL text is stored as an empty line, so the call still leaves a trace in the log.
        Lines.emplace_back(Text != NULL ? Text : u"");
    }
    // Guards Lines alone; the frame's own Lock and Unlock do nothing here.
    std::mutex LinesLock;
    std::vector<std::u16string> Lines;
};
