// The alert about a check-in the driver could not do, shown on a thread of
// its own. When the driver left a work copy of the document in the user's
// temporary folder, the alert offers to save it on a local drive with the
// standard save dialog, whose events refuse the drive's own folders.
#pragma once

#include "support/wstring.h"

#include "shell/filedialog.h"

#include "netdrv/mrx/inc/plvmrxio.h"

class ProtoFrame;

// The alert's texts.
constexpr UINT K2UTEXT_UNKNOWNERROR = 204;
constexpr UINT K2UTEXT_CHECKINFAILURE = 205;
constexpr UINT K2UTEXT_OFFERRESCUE = 206;
constexpr UINT K2UTEXT_COPYFAILED = 207;
constexpr UINT K2UTEXT_ALLFILES = 223;
constexpr UINT K2UTEXT_ALLPATTERN = 224;
constexpr UINT K2UTEXT_NOTONDRIVE = 225;
// Change-code bit: show the alert without asking and offer the save at once.
constexpr ULONG K2UEVT_CODE_SAVE_AT_ONCE = 0x2;

class PlvCheckinFailureAlertUI {
public:
    // Keeps a copy of the event (its head and path).
    PlvCheckinFailureAlertUI(ProtoFrame* host, const PlvK2UEvent* event);
    ~PlvCheckinFailureAlertUI();
    PlvCheckinFailureAlertUI(const PlvCheckinFailureAlertUI&) = delete;
    PlvCheckinFailureAlertUI& operator=(const PlvCheckinFailureAlertUI&) = delete;

    // Runs the alert on a new thread, which tells the host when it is done
    // (RemoveModelessDialog, which deletes the object); FALSE when no
    // thread could start, and the caller still owns the object.
    BOOL Start();
    // The thread's body: the alert, the save when asked, then the host is told.
    void Run();
    // The work copy's path when the file is there.
    BOOL FindWork(WString& path);
    // Moves (or copies) the work copy to where the person chooses: 1 when
    // saved, 0 when the person cancelled.
    int SaveAs(const WCHAR* workPath);

    WString ServerName;
    WString Destination;    // the parent's handle text
    WString FileName;
    ProtoFrame* Host;
    PlvK2UEvent* Event;     // LocalAlloc copy

private:
    // Reads the server's display name and the parent's class name from the
    // server-map store.
    void ReadServer(WString& className);
    int Box(const WCHAR* text, UINT type);
    HANDLE m_thread;
};

// The save dialog for Path (in: the proposed name; out: the chosen file,
// MAX_PATH characters): S_OK for a choice, else the dialog's result.
HRESULT ShowSaveFailedCheckinDialog(WCHAR* path);
// The friendly name of the extension's class ("txt" without a dot); FALSE
// when the registry gives none.
BOOL BuildSaveFileTypes(const WCHAR* extension, WString& friendlyName);
// Whether the path is a folder of the drive: "\\PLV@..." or a remote drive
// letter that a map of the server-map store has.
BOOL IsPlvUncFolder(const WCHAR* path);
BOOL IsMappedDriveLetter(WCHAR letter);

// The save dialog's events: a folder of the drive is refused.
class CDialogEventHandler : public IFileDialogEvents {
public:
    CDialogEventHandler() : m_references(1) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT OnFileOk(IFileDialog* pfd) override;
    HRESULT OnFolderChanging(IFileDialog* pfd, IShellItem* psiFolder) override;
    HRESULT OnFolderChange(IFileDialog* pfd) override;
    HRESULT OnSelectionChange(IFileDialog* pfd) override;
    HRESULT OnShareViolation(IFileDialog* pfd, IShellItem* psi, FDE_SHAREVIOLATION_RESPONSE* pResponse) override;
    HRESULT OnTypeChange(IFileDialog* pfd) override;
    HRESULT OnOverwrite(IFileDialog* pfd, IShellItem* psi, FDE_OVERWRITE_RESPONSE* pResponse) override;

private:
    virtual ~CDialogEventHandler() = default;
    LONG m_references;
};
