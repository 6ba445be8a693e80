// The bulk download: a list of server items (documents, mail messages and
// whole collection trees) copied into a local folder, every collection a
// folder, every document a file, every mail message a folder of its own;
// the versions downloader also stores every version of a document beside
// it when the settings' CopyAllVersions is on. The task runs as a chain of
// requests: each step starts one download and returns, the download's
// completion continues the walk.
//
// Every local name made from a server title is one safe component, and
// every path is built from the download root and checked to stay below it
// without passing a link; the process's current directory is never
// changed (the task keeps its own current folder).
#pragma once

#include "gateway/tasks/docenum.h"
#include "gateway/tasks/lvenumtask.h"

#include "support/filelog.h"

#include <string>

class CLvObject;
class CLvUser;

// A name cut so that folder, separator and name make at most 259
// characters, its extension kept; FALSE when not even that fits.
BOOL LocalPath_FitName(const std::u16string& folder, std::u16string& name);
class CProgressLog2;
struct INameConflictResolver;

class CDocEnumDownloader : public CLvEnumTask {
public:
    // Task state codes.
    static constexpr int StateDocument = 3;
    static constexpr int StateFolder = 4;

    // The progress dialog's title is the file load status (2476).
    CDocEnumDownloader(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner, CGatewaySettings* settings);
    ~CDocEnumDownloader() override;

    // Keeps the download root (its full form, upper-cased) and fills the
    // starting items; 0 when either fails.
    virtual int SetItems(const WCHAR* root, const BYTE* items, int count, BOOL nameOption);
    // 1 when the first request is running, 0 when nothing had to be
    // fetched, else a negative status; after 1 the owner hears one
    // OnComplete when the whole download ends.
    virtual int Start(const WCHAR* serverUrl, int type, int number, BOOL prompt);
    virtual void InitProgressTexts();
    // Makes and enters the folder of a collection (number ParentEntry:
    // goes back to the parent folder); 0 or a status.
    virtual int EnterCollection(const WCHAR* name, int type, DWORD number);
    // Walks on until a request runs (1), the walk ends (0) or fails.
    virtual int Walk();
    virtual int DownloadItem(int kind, DWORD number, const WCHAR* name, int size, int version);
    // The settings' File for the running request.
    virtual void SetResultPath(int version);
    virtual void LeaveItem(int version);
    virtual CProgressLog* MakeProgressLog();

    void OnStart(LONG startInfo) override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnProgress(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int status, int code) override;
    // Passed on to the owner.
    void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                  LONG reserved) override;
    void OnClosed(int status, int code) override;
    void OnStatusValues(LONG value1, LONG value2) override;

    const std::u16string& DownloadRoot() const { return m_root; }
    const std::u16string& CurrentFolder() const { return m_current; }
    const WCHAR* LocalPath() const { return m_localPath; }

protected:
    // A download's end: progress, the handled item, a mail message's file,
    // the file's times; the status it leaves.
    int CompleteDownload(int status, int* code);
    // On with the walk after a success; the end otherwise or when all is done.
    void Continue(int status, int code);
    // The whole task's end, reported once; nothing of the task may be
    // touched after it.
    virtual void End(int status, int code);
    // The next starting items until one starts a request: 1, 0 when none
    // is left, or a failure.
    int ProcessStartItems();
    // The local path of a document or mail message in the current folder.
    int BuildLocalPath(const WCHAR* name, int kind, DWORD number);
    // LVOSTR_SUCCESS to download, LVOSTR_E_SKIP when the local file stays,
    // or the status that ends the task.
    int DecideExisting(const WCHAR* name);
    // The resolver's answer about the local path now in work.
    int AskLocalName(INameConflictResolver* resolver, LONG* result);
    // The resolver's rename of the local file: the user's new name in the
    // current folder, asked about again; result is the answer that then
    // decides.
    int RenameLocalFile(INameConflictResolver* resolver, LONG* result);
    // A new name from the resolver's rename of an item of that type and
    // name; LVOSTR_E_CANCEL when the user gives none.
    int AskNewName(int type, const WCHAR* name, std::u16string& newName);
    // Enters a collection's folder just made or found there.
    int EnterFolder(const std::u16string& folder, BOOL created, int type, DWORD number);
    // The walk's item now current, for versions to fetch again.
    void KeepCurrent(int kind, DWORD number, int type, int size, DWORD time);
    // Shows the error box of a folder that cannot be entered; its answer
    // (IDRETRY only for a drive that is not ready).
    int ShowNotAccessible(const WCHAR* path, DWORD error);
    int TellLevels();

    std::u16string m_root;
    std::u16string m_current;
    std::u16string m_remotePath;
    // The walk's name of the document or mail message in work.
    std::u16string m_itemName;
    WCHAR m_localPath[520];
    CDocListEnum m_startItems;
    CDocEnum* m_walk = NULL;
    CProgressLog* m_ownProgress = NULL;
    DWORD m_number = 0, m_time = 0;
    int m_type = 0, m_kind = 0, m_size = 0;
    BOOL m_prompt = FALSE, m_replaceAll = FALSE, m_checkModified = TRUE, m_keepClassNames = FALSE;
    BOOL m_nameOption = FALSE;
    // A downloaded mail message made into its message file (its parts'
    // folder then removed).
    BOOL m_buildMailFile = TRUE;
    // The file-creation log's lock, made once for the task's records.
    CFileLogMutex m_fileLogLock;
};

class CDocEnumVersionsDownloader : public CDocEnumDownloader {
public:
    CDocEnumVersionsDownloader(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner,
                               CGatewaySettings* settings);
    ~CDocEnumVersionsDownloader() override;

    int Walk() override;
    int DownloadItem(int kind, DWORD number, const WCHAR* name, int size, int version) override;
    void LeaveItem(int version) override;

    BOOL versionsOn;

protected:
    // The name of a version file; the replicator names its own.
    virtual void FormatVersionName(int version, const WCHAR* name, WString& out);
    // The document's version list, sorted.
    int ListVersions(DWORD number);
    // The local path of a version file, beside the document.
    int BuildVersionPath(int version);
    void ReleaseVersions();

    IDispatch* m_versions = NULL;    // counted; the item library's enumerator
    IDispatch* m_version = NULL;     // counted; the version being fetched
    int m_versionsLeft = 0, m_nextVersion = 0, m_currentVersion = 0;
    // The document whose versions are fetched.
    int m_docKind = 0, m_docSize = 0;
    DWORD m_docNumber = 0;
    std::u16string m_docName, m_docPath;
};
