// The frame of the command-line operations: writes to a text console
// instead of the log window, and has no window, tray or start-up of its
// own. It lives for one operation on the entry's stack.
#pragma once

#include "console/baseframe.h"
#include "console/drivewindow.h"
#include "console/mrxman.h"

#include <memory>

// The process runs as the local system account (root counts as it here).
bool DriveUi_IsSystemAccount();

// Implements the frame interface for a process that has just a text console, so code written
// against ProtoFrame runs unchanged inside a command-line operation. What is not overridden here,
// such as the program flags, the folders, the administrator checks, the link and the mutex, comes
// from DriveUiBaseFrame. ProtoFrame's destructor is protected and not virtual, so the object
// cannot be deleted through a ProtoFrame pointer: whoever creates it must destroy it under a type
// that allows it.
class DriveUiConsole : public DriveUiBaseFrame {
public:
    // Takes a factory instead of a finished control part because the part is built from a
    // ProtoFrame pointer, which does not exist before this object does.
    explicit DriveUiConsole(const std::function<std::unique_ptr<DriveUiControlPart>(ProtoFrame*)>& MakeControl);
    ~DriveUiConsole();

    // The parent's console, else one of its own; the standard streams unbuffered on it.
    void AttachConsoleStreams();
    void DetachConsoleStreams();
    // Lends the part and keeps ownership: the pointer dies with the frame, so a caller must
    // neither delete it nor hold it beyond the operation.
    DriveUiControlPart* GetControl() { return Control.get(); }

    HWND GetWindowHandle() override;
    void Alert(const WCHAR* Text, const WCHAR* Caption, const BYTE* Record) override;
    int ShowMessage(const WCHAR* Text, UINT Type) override;
    void LogText(DWORD Event, const WCHAR* Text) override;
    // The compiler does not check the variable arguments against Format. Text for %s goes in as a
    // plain WCHAR pointer, so pass GetText() or c_str() and not the string object itself.
    void LogFormat(DWORD Event, const WCHAR* Format, ...) override;
    void LogTextDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) override;
    void LogHexDump(DWORD Event, const WCHAR* Label, const void* Bytes, ULONG Length, ULONG Lines) override;
    HRESULT AddServerSpecialFolders(IServer* Server) override;
    int OpenServerItem(IServer* Server, BOOL KeepRefresh, const WCHAR* Path) override;
    BOOL OnCopyData(HWND Sender, const COPYDATASTRUCT* Data) override;
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) override;
    HRESULT GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text) override;
    HRESULT ToggleMrxParam(ULONG Id) override;
    HRESULT MrxCreateFileMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) override;
    HRESULT MrxCreateFolderMap(ULONG MapHandle, const WCHAR* Object, const WCHAR* Name) override;
    HRESULT MrxUpdateServerMap(IServer* Server) override;
    HRESULT MrxUpdateClassSchema(IServer* Server) override;
    HRESULT MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                    BOOL WithToken) override;
    HRESULT MrxClearCredCache(IServer* Server) override;
    HRESULT MrxCacheFsPath(IServer* Server, IDispatch* Item, BOOL Orphan, const WCHAR* HandlePath,
                           const WCHAR* NamePath, const WCHAR* DisplayName) override;
    HRESULT DecryptText(const WCHAR* Text, WString& Out) override;
    HRESULT EncryptText(const WCHAR* Text, WString& Out) override;
    HRESULT MrxLoadSysCred(WCHAR* Buffer, ULONG Count) override;
    HRESULT GetCustomClassName(IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name) override;
    HRESULT RefreshServerMapSettings(IServer* Server) override;
    HRESULT GetAccountNames(WCHAR* Domain, ULONG DomainCount, WCHAR* Name, ULONG NameCount) override;
    HRESULT FindServerMapByName(const char* Name, IServer** Out) override;
    int FindConnectedDriveLetter(const WCHAR* Server, const WCHAR* Share, ULONG Flags) override;
    int GetDriveState(WCHAR Letter) override;
    HRESULT FillServerMapRecord(IServer* Server, PlvServerMap* Out) override;
    HRESULT CreateServerStoreObject(IStore** Out) override;
    int OnStartup(int Argument) override;
    void OnShutdown() override;
    void DeferDriveMount(IServer* Server, ULONG Code) override;
    void RemoveDeferredMount(IServer* Server) override;
    BOOL IsDriveMountDeferred(IServer* Server) override;
    void MoveServerToOfflineList(ULONG ServerHandle) override;
    HRESULT QueryLVAutoLogin(LogonRecord* Record) override;
    void ExportSslCertificates() override;
    int GetServerCertMap(IServer* Server) override;
    void EnableSkipSSLCertVerifyOption(BOOL Enable) override;
    const WCHAR* GetUserSidString() override;
    HRESULT EnsureDriveMount(IStore* Store, IServer* Server, int* Letter) override;
    BOOL GetStartDelayStatus(int* SecondsLeft, int* SecondsElapsed) override;
    int GetStartDelaySeconds() override;
    void SetStartDelay(int Seconds) override;
    void Lock() override;
    void Unlock() override;

private:
    void Print(const WCHAR* Text);
    // Encrypt picks the direction; Text and Out have the same form as in DecryptText and
    // EncryptText.
    HRESULT TextCall(const WCHAR* Text, WString& Out, BOOL Encrypt);

    // Members are destroyed in reverse order of declaration, so Control goes first while Mrx still
    // stands. Keep Mrx above Control, or a part that reaches the driver through this frame while
    // it is being destroyed would find Mrx already gone.
    MrxMan Mrx;
    std::unique_ptr<DriveUiControlPart> Control;
    // 0 when attached to the parent's console, else AllocConsole's result.
    BOOL OwnConsole;
};
