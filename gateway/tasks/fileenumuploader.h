// The bulk upload of local files and folders into a collection: each
// chosen entry is walked (a worker thread hands its items over one at a
// time), each item is checked for a name conflict when asked, every
// folder becomes a new collection (or an existing one of its name is
// entered) before its contents are walked, every file is uploaded as a new
// document (or as a new version of the document of its name), one request
// at a time; at the end the changed collections are announced and their
// directory caches cleared.
//
// A path of 260 characters or more cannot be walked: it is left out,
// shown in the progress text and told to the owner (OnStatus with text
// 2499, OnClosed with LVOSTR_E_SKIP and ERROR_FILENAME_EXCED_RANGE), the
// rest of the tree is still sent, and the task then ends with
// LVOSTR_PARTIALSUCCESS instead of success.
#pragma once

#include "gateway/tasks/changeditems.h"
#include "gateway/tasks/fileenum.h"
#include "gateway/tasks/lvenumtask.h"

class CFileEnumUploader : public CLvEnumTask {
public:
    CFileEnumUploader(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner, CGatewaySettings* settings);
    ~CFileEnumUploader() override;

    // typeWord (when not 0): the file item type in the low half, the folder
    // item type in the high half. The entries from count packed records;
    // their count, 0 when the list cannot be made.
    DWORD Prepare(DWORD typeWord, DWORD count, BYTE* first);
    // flags: the low half asks the user on a name conflict, 0x10000 and
    // above always makes new documents. LVOSTR_INPROG while it runs,
    // LVOSTR_SUCCESS when there was nothing to send, else the failure (no
    // OnComplete follows then).
    int Run(const WCHAR* serverUrl, int type, int number, DWORD flags);

    // The collection the walk last went into.
    int GetTargetType() override { return (short)folderType; }
    int GetTargetNumber() override { return currentNumber; }

    // The pending request's events, passed on to the owner.
    void OnStart(LONG startInfo) override;
    void OnConnected() override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnProgress(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int status, int code) override;
    void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                  LONG reserved) override;
    void OnClosed(int status, int code) override;
    void OnStatusValues(LONG value1, LONG value2) override;

    CFileListEnum entries;
    CChangedCollections changedCollections;
    // Every item with its size and state; only for whole-upload progress.
    CFileSystemItems* items = NULL;
    WString rememberedComment;
    CFileEnum* walk = NULL;
    DWORD userKey = 0;
    int currentType = 0, currentNumber = 0;
    int entryBaseType = 0;
    WORD folderType = 2, fileType = 3;
    int entryItemType = 0;
    LONG askFlags = 0, replaceAll = 0;
    DWORD perFileProgress = 0;
    double totalBytes = 0, bytesDone = 0;
    DWORD filesDone = 0;
    // Paths left out as too long.
    DWORD skippedPaths = 0;
    // The size of the file in work.
    DWORD fileSize = 0;

protected:
    struct EntryTexts {
        const WCHAR* Title;
        const WCHAR* Summary;
        const WCHAR* Description;
        const WCHAR* Keywords;
    };
    // The task's state: what the pending request is.
    static constexpr int PendingNone = 0, PendingFile = 1, PendingFolder = 2;

    void SetupProgressTexts();
    int CollectItems();
    int NextEntry();
    int ItemStep(const EntryTexts* texts);
    // The walk's new too-long paths reported.
    void ReportTooLong();
    // The name conflict of the item in the current target: LVOSTR_SUCCESS
    // with *existing the object met (0: none), or the status that stops.
    int CheckConflict(const WCHAR* path, BOOL isFile, int* existing, WString& comment);
    int StartNewFile(const WCHAR* path, const WCHAR* name, const WCHAR* title, const WCHAR* comment,
                     const EntryTexts* texts);
    int StartNewFolder(const WCHAR* title, const WCHAR* comment, const EntryTexts* texts);
    int StartVersion(const WCHAR* path, const WCHAR* title, const WCHAR* comment, int document);
    // The item in work (of that type and path) marked, and counted done.
    void MarkItem(int type, const WCHAR* path);
    void ItemDone();
    // The clean-up of the end and the owner told; the task may be gone after.
    void EndTask(int status, int code);

    size_t m_reportedTooLong = 0;
};
