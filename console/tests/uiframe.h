// A frame for the tests of what the console shows: it keeps the log lines
// it is given, its window is the test's, the server-map store is the real
// one registered in the test's root, and the start-up delay is the test's
// to set.
#pragma once

#include "console/baseframe.h"
#include "lvservermap.h"
#include "support/wstring.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

class UiFrame : public DriveUiBaseFrame {
public:
    HWND Window = NULL;
    // The delay: configured seconds (-1 indefinite) and seconds elapsed.
    int DelaySeconds = 30;
    int Elapsed = 0;
    std::vector<int> DelaysSet;

    std::vector<std::u16string> Lines()
    {
        std::lock_guard<std::mutex> Guard(LinesLock);
        return Logged;
    }
    bool Logs(const std::u16string& Text)
    {
        for (auto& L : Lines())
            if (L.find(Text) != std::u16string::npos)
                return true;
        return false;
    }

    HWND GetWindowHandle() override { return Window; }
    void Alert(const WCHAR*, const WCHAR*, const BYTE*) override {}
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void LogText(DWORD, const WCHAR* Text) override { Keep(Text); }
    void LogFormat(DWORD, const WCHAR* Format, ...) override
    {
        va_list Arguments;
        va_start(Arguments, Format);
        WString Line;
        Line.FormatV(Format, Arguments);
        va_end(Arguments);
        Keep(Line.GetText());
    }
    void LogTextDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    void LogHexDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    HRESULT AddServerSpecialFolders(IServer*) override { return E_NOTIMPL; }
    int OpenServerItem(IServer*, BOOL, const WCHAR*) override { return 0; }
    BOOL OnCopyData(HWND, const COPYDATASTRUCT*) override { return FALSE; }
    HRESULT UpdateMrxParam(ULONG, ULONG, ULONG, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT GetMrxParam(ULONG, ULONG*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT ToggleMrxParam(ULONG) override { return E_NOTIMPL; }
    HRESULT MrxCreateFileMap(const PlvFileMap*) override { return E_NOTIMPL; }
    HRESULT MrxCreateFolderMap(const PlvFolderMap*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMap(const PlvServerMap*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateClassSchema(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMapFlags(IServer*, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT MrxClearCredCache(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxCacheFsPath(IServer*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT DecryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT EncryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT MrxLoadSysCred(WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetCustomClassName(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
    HRESULT RefreshServerMapSettings(IServer*) override { return S_OK; }
    HRESULT GetAccountNames(WCHAR*, ULONG, WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT FindServerMapByName(const char*, IServer**) override { return E_NOTIMPL; }
    int FindConnectedDriveLetter(const WCHAR*, const WCHAR*, ULONG) override { return 0; }
    int GetDriveState(WCHAR) override { return 0; }
    HRESULT BuildServerMapRecord(IServer*, PlvServerMap*) override { return E_NOTIMPL; }
    HRESULT CreateServerStoreObject(IStore** Out) override
    {
        return CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Out);
    }
    int OnStartup(int) override { return 0; }
    void OnShutdown() override {}
    void DeferDriveMount(IServer*, ULONG) override {}
    void RemoveDeferredMount(IServer*) override {}
    HRESULT QueryLVAutoLogin(IServer*) override { return E_NOTIMPL; }
    void ExportSslCertificates() override {}
    int GetServerCertMap(IServer*) override { return 1; }
    void EnableSkipSSLCertVerifyOption(BOOL) override {}
    const WCHAR* GetUserSidString() override { return NULL; }
    HRESULT EnsureDriveMount(IServer*) override { return E_NOTIMPL; }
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
    void Lock() override {}
    void Unlock() override {}

    std::mutex DelayLock;

private:
    void Keep(const WCHAR* Text)
    {
        std::lock_guard<std::mutex> Guard(LinesLock);
        Logged.push_back(Text != NULL ? Text : u"");
    }
    std::mutex LinesLock;
    std::vector<std::u16string> Logged;
};
