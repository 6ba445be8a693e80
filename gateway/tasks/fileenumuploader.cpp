// The bulk upload's steps: the entries and their walks, the conflict check
// of each item, the request for each folder and file, the completion that
// runs the next step, the progress shown, and the end.
#include "gateway/tasks/fileenumuploader.h"

#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/itemuploaders.h"
#include "gateway/tasks/listcollection.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/lvuser.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"

#include <new>

namespace {

constexpr LONG AskUser = 0x01;
// A remembered "replace all" of the settings: the user is asked no more.
constexpr LONG ReplaceAllChosen = 0x20;
constexpr DWORD RememberedDecision = 0x1;
// The flags of a version upload onto a conflicting document.
constexpr DWORD VersionUploadFlags = 0x40004;
constexpr int UploadNewVersion = 4;
// The access data's interface flag of the XML forms.
constexpr DWORD Capability_Xml = 0x10;
// What the owner hears of an item left out.
constexpr UINT ObjectTransferText = 2463;
// Codes the owner gets beside LVOSTR_E_SKIP to tell why an item was left out; PathTooLong also
// goes with a partial success at the end.
constexpr int AlreadyExists = 183;
constexpr int PathTooLong = 206;
constexpr UINT PathTooLongText = 2499;
// The item's properties that the entry's texts fill.
constexpr DWORD CoreSummary = 0x4;
constexpr DWORD CoreDescription = 0x8;
constexpr DWORD CoreKeywords = 0x10;

BOOL Empty(const WCHAR* text) { return text == NULL || text[0] == 0; }

}  // namespace

CFileEnumUploader::CFileEnumUploader(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner,
                                     CGatewaySettings* settings)
    : CLvEnumTask(accessData, user, owner, settings)
{
    // A value of 0, the default, means one progress for the whole upload, which needs the item
    // list CollectItems makes.
    perFileProgress = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"ShowProgressPerFile", 0);
}

CFileEnumUploader::~CFileEnumUploader()
{
    // Deleting the walk stops its worker and waits for it, so this may block until the worker's
    // next hand-over.
    delete walk;
    delete items;
}

// The low word is the type of new files, the high word that of new folders: 0x00C80003 gives 3 and
// 200. A zero word leaves both as they are. 0 comes back for a failed list as for an empty one.
DWORD CFileEnumUploader::Prepare(DWORD typeWord, DWORD count, BYTE* first)
{
    if (typeWord != 0) {
        fileType = (WORD)(typeWord & 0xFFFF);
        folderType = (WORD)(typeWord >> 16);
    }
    if (!entries.Fill(count, first))
        return 0;
    return entries.Reset();
}

// LVOSTR_INPROG means that a request is on its way and OnComplete carries the task on. Any other
// status is final and returned here, without EndTask.
int CFileEnumUploader::Run(const WCHAR* serverUrl, int type, int number, DWORD flags)
{
    int Status = Begin(serverUrl, type, number);
    if (Status != LVOSTR_SUCCESS)
        return Status;
    SetupProgressTexts();
    // Flags of 0 give askFlags 0 and replaceAll 1, flags of 1 set AskUser as well, and 0x10000
    // clears both, so that ItemStep checks for no conflict at all. 0x10001 asks with replaceAll 0.
    askFlags = (flags & 0xFFFF) != 0 ? AskUser : 0;
    replaceAll = flags < 0x10000 ? 1 : 0;
    // A remembered decision overrides the caller's flags. AskUser goes, but replaceAll is 1, so
    // ItemStep still checks each new item for a conflict.
    if ((settings->AutoVersionCommentFlags & RememberedDecision) != 0) {
        askFlags = ReplaceAllChosen;
        replaceAll = 1;
        rememberedComment.Assign(WString_Text(settings->AutoVersionComment));
    }
    userKey = accessData->GetUserKey();
    // The overall progress needs the total size before the first byte goes out, so the trees are
    // walked here first and again by NextEntry.
    if (progressDialog != NULL && perFileProgress == 0) {
        Status = CollectItems();
        if (Status != LVOSTR_SUCCESS)
            return Status;
    }
    DirCache_DeleteUserFile(type, number, userKey, WString_Text(this->serverUrl));
    entries.Reset();
    currentType = type;
    currentNumber = number;
    Status = NextEntry();
    if (Status == LVOSTR_SUCCESS) {
        // Nothing was sent; what was entered is announced all the same.
        changedCollections.AddItem(targetType, targetNumber);
        changedCollections.Announce(WString_Text(this->serverUrl));
        if (skippedPaths != 0)
            Status = LVOSTR_PARTIALSUCCESS;
    }
    return Status;
}

void CFileEnumUploader::SetupProgressTexts()
{
    if (progressDialog == NULL)
        return;
    progressDialog->SetCaptionLine1(2425);
    progressDialog->SetCaptionLine2(2426);
    WString Host = ServerHost();
    progressDialog->SetItemTarget(2392, targetType, targetNumber, WString_Text(Host));
}

// Walks the entries as NextEntry will, but sends nothing: each folder's contents get the target
// the folder itself had.
int CFileEnumUploader::CollectItems()
{
    delete items;
    items = new (std::nothrow) CFileSystemItems;
    if (items == NULL)
        return LVOSTR_E_SYSRES;
    entries.Reset();
    const WCHAR *Title, *Summary, *Description, *Keywords;
    int Base, Type, Number, ParentType, ParentNumber;
    for (const WCHAR* Path; (Path = entries.Next(&Title, &Summary, &Description, &Keywords, &Base, &Type, &Number,
                                                 &ParentType, &ParentNumber)) != NULL;) {
        // The target is the entry's own server item if it has one, else its parent, else the
        // upload's target. Number 0 with parent number 30 gives 30. NextEntry chooses the same
        // way.
        CFileEnum Walk(Number != 0 ? Type : ParentNumber != 0 ? ParentType : targetType,
                       Number != 0 ? Number : ParentNumber != 0 ? ParentNumber : targetNumber, Path, Number != 0);
        if (!Walk.Start(WString_Text(settings->FileFilter)))
            return LVOSTR_E_SYSRES;
        DWORD Size = 0;
        BOOL IsFile = FALSE;
        int ItemType = 0, ItemNumber = 0;
        for (const WCHAR* Item; (Item = Walk.GetNext(&Size, &IsFile, &ItemType, &ItemNumber)) != NULL;) {
            LvComPtr<CFileSystemItem> Entry;
            Entry.Attach(new (std::nothrow) CFileSystemItem(IsFile ? fileType : folderType, ItemNumber, Size, Item));
            // Running short of memory ends the collecting but not the upload, since the list only
            // serves the progress. The walk's destructor stops its worker.
            if (!Entry || FAILED(items->Add(Entry.Get())))
                return LVOSTR_SUCCESS;
            if (IsFile)
                totalBytes += Size;
            // Without this answer the next GetNext would wait forever.
            Walk.Continue(ItemType, ItemNumber);
        }
        if (Walk.Result() != 0)
            return Walk.Result();
    }
    return LVOSTR_SUCCESS;
}

// Starts one walk after another until a step sends something or fails. An entry with nothing to
// send falls through to the next one, and LVOSTR_SUCCESS means that the list is used up.
int CFileEnumUploader::NextEntry()
{
    for (;;) {
        delete walk;
        walk = NULL;
        m_reportedTooLong = 0;
        const WCHAR *Title, *Summary, *Description, *Keywords;
        int Base, Type, Number, ParentType, ParentNumber;
        const WCHAR* Path =
            entries.Next(&Title, &Summary, &Description, &Keywords, &Base, &Type, &Number, &ParentType, &ParentNumber);
        if (Path == NULL)
            return LVOSTR_SUCCESS;
        int WalkType, WalkNumber;
        // An entry with a number of its own exists on the server: its root folder is skipped and
        // the contents go straight into it. Its base type later decides between new items and a
        // new version.
        if (Number != 0) {
            WalkType = Type;
            WalkNumber = Number;
            entryBaseType = Base;
        } else {
            entryBaseType = ItemClassCollection;
            WalkType = ParentNumber != 0 ? ParentType : targetType;
            WalkNumber = ParentNumber != 0 ? ParentNumber : targetNumber;
        }
        walk = new (std::nothrow) CFileEnum(WalkType, WalkNumber, Path, Number != 0);
        if (walk == NULL || !walk->Start(WString_Text(settings->FileFilter)))
            return LVOSTR_E_SYSRES;
        currentType = WalkType;
        currentNumber = WalkNumber;
        entryItemType = Type;
        // The texts point into the entry list and go to the first step alone; later steps come
        // from OnComplete with NULL.
        EntryTexts Texts = {Title, Summary, Description, Keywords};
        int Status = ItemStep(&Texts);
        // Only the entry's first item takes the entry's item type.
        entryItemType = 0;
        if (Status != LVOSTR_SUCCESS)
            return Status;
    }
}

void CFileEnumUploader::ReportTooLong()
{
    // Called right after GetNext, when the worker waits or has ended and so adds no path. The kept
    // index makes sure that each path is told once.
    const std::vector<std::u16string>& Skipped = walk->TooLongPaths();
    for (; m_reportedTooLong < Skipped.size(); m_reportedTooLong++) {
        const WCHAR* Path = Skipped[m_reportedTooLong].c_str();
        skippedPaths++;
        if (progressDialog != NULL)
            progressDialog->FormatStatusText(PathTooLongText, Path);
        if (owner != NULL) {
            owner->OnStatus(CMDID_UPLOAD, PathTooLongText, Path, (DWORD)currentNumber, currentType, entryBaseType);
            owner->OnClosed(LVOSTR_E_SKIP, PathTooLong);
        }
    }
}

int CFileEnumUploader::CheckConflict(const WCHAR* path, BOOL isFile, int* existing, WString& comment)
{
    *existing = 0;
    CLvUser User(accessData, settings);
    CQuietAdviseSink Listener(this);
    CLvListCollection Listing(&Listener, &User);
    Listing.showStatus = FALSE;
    // This blocks until the current collection's listing is complete; a failed one becomes
    // LVOSTR_E_FAIL, which ends the task.
    if (Listing.WaitForCompletion(currentNumber, currentType) != LVOSTR_SUCCESS)
        return LVOSTR_E_FAIL;
    return Listing.CheckNameConflict(path, isFile, existing, comment, &askFlags, &replaceAll);
}

void CFileEnumUploader::MarkItem(int type, const WCHAR* path)
{
    if (items == NULL)
        return;
    items->Reset();
    BOOL Marked = FALSE;
    for (LvComPtr<CFileSystemItem> Item; items->Next(Item.Put()) == S_OK;) {
        // The first waiting match is taken. If two entries name the same path, the second upload
        // marks the second record, as the first is no longer waiting.
        if (!Marked && Item->type == type && Item->state == CFileSystemItem::Waiting &&
            _wcsicmp(WString_Text(Item->path), path) == 0) {
            Item->state = CFileSystemItem::Uploading;
            Marked = TRUE;
        }
    }
}

// No path is needed, because one item at most is under way. Without a marked item nothing changes.
void CFileEnumUploader::ItemDone()
{
    if (items == NULL)
        return;
    items->Reset();
    BOOL Counted = FALSE;
    for (LvComPtr<CFileSystemItem> Item; items->Next(Item.Put()) == S_OK;) {
        if (!Counted && Item->state == CFileSystemItem::Uploading) {
            Item->state = CFileSystemItem::Done;
            Counted = TRUE;
            if (Item->type == fileType) {
                bytesDone += Item->size;
                filesDone++;
            }
        }
    }
}

int CFileEnumUploader::StartNewFile(const WCHAR* path, const WCHAR* name, const WCHAR* title, const WCHAR* comment,
                                    const EntryTexts* texts)
{
    // Set before sending, because OnTransfer and OnComplete choose their path by it.
    state = PendingFile;
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())) || !Item)
        return LVOSTR_E_SYSRES;
    // An entry that is a document on the server is sent as its next version: both types become 4
    // and the current number is the document's own. Otherwise the base type is 3 and the type
    // fileType.
    BOOL Version = entryBaseType == ItemClassFile;
    int BaseType = Version ? UploadNewVersion : ItemClassFile;
    int Class = Version ? UploadNewVersion : fileType;
    ItemLibrary_PutLong(Item.Get(), u"BaseTypeNum", BaseType);
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", Class);
    ItemLibrary_PutLong(Item.Get(), u"ParentTypeNum", currentType);
    ItemLibrary_PutLong(Item.Get(), u"ParentHandleNum", currentNumber);
    ItemLibrary_PutText(Item.Get(), u"Name", name);
    // The entry's own title for its item; otherwise the file's name.
    ItemLibrary_PutText(Item.Get(), u"Title", title);
    // Collects the bits of the texts that are present: a comment and keywords give 0x4 | 0x10 =
    // 0x14. Empty texts are neither stored nor flagged.
    DWORD Core = 0;
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
        DWORD Bit;
    } Texts[] = {{u"Summary", comment, CoreSummary},
                 {u"Description", texts != NULL ? texts->Description : NULL, CoreDescription},
                 {u"Keywords", texts != NULL ? texts->Keywords : NULL, CoreKeywords}};
    for (const auto& Text : Texts)
        if (!Empty(Text.Value)) {
            ItemLibrary_PutText(Item.Get(), Text.Name, Text.Value);
            Core |= Text.Bit;
        }
    ItemRequestContext Context{accessData, this, settings, &request};
    CLvObject* Started = NULL;
    int Status = CreateItemUploader(Context, Item.Get(), path, WString_Text(serverUrl), currentType, currentNumber,
                                    BaseType, Class, Core, 0, TRUE, &Started, NULL);
    request = Status == LVOSTR_INPROG ? Started : NULL;
    return Status;
}

int CFileEnumUploader::StartNewFolder(const WCHAR* title, const WCHAR* comment, const EntryTexts* texts)
{
    state = PendingFolder;
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())) || !Item)
        return LVOSTR_E_SYSRES;
    ItemLibrary_PutLong(Item.Get(), u"BaseTypeNum", ItemClassCollection);
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", entryItemType != 0 ? entryItemType : folderType);
    ItemLibrary_PutLong(Item.Get(), u"ParentTypeNum", currentType);
    ItemLibrary_PutLong(Item.Get(), u"Parent", currentNumber);
    ItemLibrary_PutLong(Item.Get(), u"ParentHandleNum", currentNumber);
    ItemLibrary_PutText(Item.Get(), u"Title", title);
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
    } Texts[] = {{u"Summary", comment},
                 {u"Description", texts != NULL ? texts->Description : NULL},
                 {u"Keywords", texts != NULL ? texts->Keywords : NULL}};
    for (const auto& Text : Texts)
        if (!Empty(Text.Value))
            ItemLibrary_PutText(Item.Get(), Text.Name, Text.Value);
    DWORD Core = (DWORD)ItemLibrary_GetIdMask(Item.Get(), u"CorePropIds", FALSE);
    ItemRequestContext Context{accessData, this, settings, &request};
    CLvObject* Started = NULL;
    int Status = CreateContainerCreator(Context, Item.Get(), Core, 0, WString_Text(serverUrl), &Started, NULL);
    request = Status == LVOSTR_INPROG ? Started : NULL;
    return Status;
}

int CFileEnumUploader::StartVersion(const WCHAR* path, const WCHAR* title, const WCHAR* comment, int document)
{
    state = PendingFile;
    auto* Upload = new (std::nothrow) CLvObjFileUploader(accessData, this, settings);
    if (Upload == NULL)
        return LVOSTR_E_SYSRES;
    Upload->showStatus = FALSE;
    // The flag picks the form. The version form takes no title, the other takes both title and
    // comment.
    BOOL Filled = (accessData->flags & Capability_Xml) != 0
                      ? Upload->SetVersionUploadFields(comment, ItemClassFile, document, path, NULL, NULL)
                      : Upload->SetUploadFields(TRUE, ItemClassFile, document, path, title, comment, NULL);
    if (!Filled) {
        delete Upload;
        return LVOSTR_E_SYSRES;
    }
    // Its completion may come while it is being sent.
    request = Upload;
    int Status = Upload->Execute(WString_Text(serverUrl), ItemClassFile, document, VersionUploadFlags);
    // Request is cleared before the object goes, so that no stale pointer stays behind. Whatever
    // the status was, the caller sees LVOSTR_E_SYSRES.
    if (Status != LVOSTR_INPROG) {
        request = NULL;
        delete Upload;
        return LVOSTR_E_SYSRES;
    }
    return Status;
}

// Runs through the walk until one item needs a request, and returns that request's status. Skipped
// files and folders that already exist are dealt with inside the loop. LVOSTR_SUCCESS means that
// the walk is over.
int CFileEnumUploader::ItemStep(const EntryTexts* texts)
{
    for (;;) {
        // Answers the previous item with the current target, which OnComplete or the branch for
        // existing folders has set to the folder's collection. Before the first item it does
        // nothing.
        walk->Continue(currentType, currentNumber);
        DWORD Size = 0;
        BOOL IsFile = FALSE;
        int ItemType = 0, ItemNumber = 0;
        const WCHAR* Next = walk->GetNext(&Size, &IsFile, &ItemType, &ItemNumber);
        ReportTooLong();
        if (Next == NULL)
            break;
        // The item goes where the walk says: its folder's collection.
        currentType = ItemType;
        currentNumber = ItemNumber;
        WString Path;
        if (!Path.Assign(Next))
            return LVOSTR_E_SYSRES;
        const WCHAR* Name = Path_FileName(Path.GetText());
        fileSize = IsFile ? Size : 0;
        const WCHAR* Title = texts != NULL && !Empty(texts->Title) ? texts->Title : Name;
        MarkItem(IsFile ? fileType : folderType, Path.GetText());
        WString Comment;
        // A remembered comment wins over the entry's summary, which only the entry's first item
        // has.
        Comment.Assign(!rememberedComment.IsEmpty() ? rememberedComment.GetText()
                                                    : texts != NULL ? texts->Summary : NULL);
        int Existing = 0;
        // An entry that replaces a document needs no search by name. With AskUser and replaceAll
        // both off, Existing stays 0 and the item is sent as new.
        if (entryBaseType == ItemClassCollection && ((askFlags & AskUser) != 0 || replaceAll != 0)) {
            BOOL HadComment = !Comment.IsEmpty();
            int Decision = CheckConflict(Path.GetText(), IsFile, &Existing, Comment);
            // A file left out counts as finished, and the loop moves on without a request. Its
            // size joins the bytes done, so the overall progress can still reach its end.
            if (Decision == LVOSTR_E_SKIP && IsFile) {
                ItemDone();
                if (owner != NULL) {
                    owner->OnStatus(CMDID_UPLOAD, ObjectTransferText, Title, (DWORD)currentNumber, currentType,
                                    entryBaseType);
                    owner->OnClosed(LVOSTR_E_SKIP, AlreadyExists);
                }
                texts = NULL;
                continue;
            }
            // For a folder a skip means something else: a new collection is started, and the
            // existing one is not used.
            if (Decision == LVOSTR_E_SKIP)
                Existing = 0;
            else if (Decision != LVOSTR_SUCCESS)
                return Decision;
            // The first comment that the check brings in is kept for later items. HadComment stops
            // an entry's own summary from being kept in this way.
            if (replaceAll != 0) {
                if (Comment.IsEmpty())
                    Comment.Assign(WString_Text(rememberedComment));
                else if (!HadComment)
                    rememberedComment.Assign(Comment.GetText());
            }
        }
        if (progressDialog != NULL)
            progressDialog->SetSecondLine(Name);
        int Status;
        if (Existing == 0)
            Status = IsFile ? StartNewFile(Path.GetText(), Name, Title, WString_Text(Comment), texts)
                            : StartNewFolder(Title, WString_Text(Comment), texts);
        else if (IsFile)
            Status = StartVersion(Path.GetText(), Title, WString_Text(Comment), Existing);
        else {
            // The folder's contents go into the collection of its name.
            currentType = ItemClassCollection;
            // No request is needed: the next Continue gives the walker this number, say 51, and
            // the folder's contents are sent there.
            currentNumber = Existing;
            changedCollections.AddItem(ItemClassCollection, Existing);
            handledItems.AddItem(ItemClassCollection, Existing);
            DirCache_DeleteUserFile(ItemClassCollection, Existing, userKey, WString_Text(serverUrl));
            ItemDone();
            texts = NULL;
            continue;
        }
        return Status;
    }
    // A walk that failed is shown, but the function still reports success, so NextEntry goes on
    // with the other entries.
    if (walk->Result() != 0 && settings->NoErrorDialog == 0) {
        settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
        WString Text;
        Text.FormatResource(2494, walk->Result());
        MessageBoxW(NULL, Text.GetText(), NULL, MB_OK | MB_ICONWARNING | MB_TOPMOST);
    }
    return LVOSTR_SUCCESS;
}

void CFileEnumUploader::OnComplete(int status, int code)
{
    CLvObject* Finished = request;
    int Kind = state;
    request = NULL;
    if (Finished != NULL && status == LVOSTR_SUCCESS) {
        if (Kind == PendingFolder) {
            // The folder's contents go into the new collection.
            currentType = Finished->resultType;
            currentNumber = Finished->resultNumber;
            if (currentType != 0) {
                changedCollections.AddItem(currentType, currentNumber);
                handledItems.AddItem(currentType, currentNumber);
            }
        } else if (Kind == PendingFile && Finished->resultType != 0) {
            handledItems.AddItem(Finished->resultType, Finished->resultNumber);
        }
    }
    delete Finished;
    state = PendingNone;
    ItemDone();
    int Next = status;
    // Each completion starts the next step, first in the same walk, then in the next entry. On
    // LVOSTR_INPROG another completion will follow; otherwise the task ends below.
    if (status == LVOSTR_SUCCESS) {
        Next = ItemStep(NULL);
        if (Next == LVOSTR_SUCCESS)
            Next = NextEntry();
        if (Next == LVOSTR_INPROG)
            return;
        // A step that cannot go on ends the task with its own status: the
        // request that finished before it succeeded.
        if (Next != LVOSTR_SUCCESS)
            code = 0;
    }
    EndTask(Next, code);
}

void CFileEnumUploader::EndTask(int status, int code)
{
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(2489);
    changedCollections.AddItem(targetType, targetNumber);
    changedCollections.Announce(WString_Text(serverUrl));
    // Only a success is turned into a partial one; a real failure keeps its status and code.
    if (status == LVOSTR_SUCCESS && skippedPaths != 0) {
        status = LVOSTR_PARTIALSUCCESS;
        code = PathTooLong;
    }
    resultType = GetTargetType();
    resultNumber = GetTargetNumber();
    this->status = status;
    Finish(status, code);
}

void CFileEnumUploader::OnStart(LONG startInfo)
{
    if (progressDialog != NULL) {
        WString Host = ServerHost();
        progressDialog->FormatStatusText(2538, WString_Text(Host));
    }
    CLvEnumTask::OnStart(startInfo);
}

void CFileEnumUploader::OnConnected()
{
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(2535);
    CLvEnumTask::OnConnected();
}

void CFileEnumUploader::OnTransfer(LONG total, LONG done, LONG* cancel)
{
    if (progressDialog != NULL && state == PendingFile) {
        // The overall bar is used only if the items were collected; otherwise each file has a bar
        // of its own in bytes.
        BOOL Whole = perFileProgress == 0 && items != NULL;
        if (done == 0) {
            progressDialog->StartProgress(total, Whole ? 1 : 0);
        } else {
            ULONGLONG Position = (ULONGLONG)done;
            if (Whole) {
                // The body holds the form around the file: only the file's
                // share of what was sent counts, so the bar never passes 100.
                double Sent = total > 0 ? (double)done * fileSize / total : 0;
                // A file of 1000 bytes in a body of 1250, half sent, counts 500. With 2000 bytes
                // done before and 5000 in all, that gives 2500 * 100 / 5000 = 50. An empty total
                // gives 0.
                Position = totalBytes > 0 ? (ULONGLONG)((Sent + bytesDone) * 100 / totalBytes) : 0;
            }
            progressDialog->ReportBytes(Position);
            // Kilobytes are rounded up: 1 byte shows 1 and 2500 bytes show 3.
            if (done < total)
                progressDialog->FormatStatusText(2539, (int)((done + 1023) / 1024));
            else
                progressDialog->SetStatusTextById(2541);
        }
    } else if (progressDialog != NULL && state == PendingFolder && done == 0) {
        progressDialog->SetStatusTextById(2540);
    }
    CLvEnumTask::OnTransfer(total, done, cancel);
}

void CFileEnumUploader::OnProgress(LONG total, LONG done, LONG* cancel)
{
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(2542);
    CLvEnumTask::OnProgress(total, done, cancel);
}

// This task is the sink of its requests, so what they report is handed to the owner unchanged.
void CFileEnumUploader::OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber,
                                 LONG itemType, LONG reserved)
{
    if (owner != NULL)
        owner->OnStatus(commandId, actionTextId, name, handleNumber, itemType, reserved);
}

void CFileEnumUploader::OnClosed(int status, int code)
{
    if (owner != NULL)
        owner->OnClosed(status, code);
}

void CFileEnumUploader::OnStatusValues(LONG value1, LONG value2)
{
    if (owner != NULL)
        owner->OnStatusValues(value1, value2);
}
