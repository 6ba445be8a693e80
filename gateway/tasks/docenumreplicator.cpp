/*
 * Relays items from a source server to a destination collection through local files, driven by the
 * walk it inherits from the bulk download. OnComplete is the hinge: m_uploading tells it whether a
 * download or an upload has just ended, and it either starts the upload or cleans up and continues
 * the walk. EnterCollection keeps destinationType and destinationNumber in step with the walk,
 * moving them down into a matched or newly made collection and back up through token files.
 * InitFromAccessData has to run before Start, which fails without a destination. End removes the
 * work folder and announces the changed collections before it finishes.
 */
#include "gateway/tasks/docenumreplicator.h"

#include "support/comreference.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/itemuploaders.h"
#include "gateway/objects/lvobjnonfile.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/base/lvostatus.h"
#include "gateway/tasks/listcollection.h"
#include "gateway/tasks/lvtaskcollcreate.h"
#include "gateway/tasks/lvtaskgetprops.h"
#include "gateway/objects/lvuser.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/treedeleter.h"

#include <new>

namespace {

constexpr UINT FileReplicationStatusText = 2477;
constexpr UINT ReplicatingText = 2485, PreparingNextText = 2487, ReplicationEndedText = 2488;
constexpr UINT CopyTitleText = 2923, NumberedCopyTitleText = 2924;
constexpr DWORD VersionUploadFlags = 0x40004;
// Two DWORDs; WriteToken and ReadToken both treat a shorter transfer as a failure.
constexpr DWORD TokenBytes = 8;
const WCHAR* const CreatorName = u"LVGateway";
// Every member of a listing, those linked in from elsewhere too.
constexpr LONG ListingMembers = 0x4E;
// The auto version comment's flag that makes it the comment of updates.
constexpr DWORD AutoCommentForUpdates = 0x10;
// The item's options while its properties are read from the source (on the
// destination's own server), and once it is to go to the destination.
constexpr LONG ReadOnSameServer = (LONG)0x80100000, BoundForDestination = 0x40100000;

// The class an item has at the destination: its own when every server
// knows it, else its base class.
int DestinationClass(int type, int baseType)
{
    // A range test: zero, a negative type and everything from ItemClassWeblog up give baseType. A
    // document whose class lies outside the range is therefore made as ItemClassFile, a collection
    // as ItemClassCollection.
    return type > 0 && type < ItemClassWeblog ? type : baseType;
}

}  // namespace

CDocEnumReplicator::CDocEnumReplicator(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner,
                                       CGatewaySettings* settings)
    : CDocEnumVersionsDownloader(accessData, user, owner, settings)
{
    progressTextId = FileReplicationStatusText;
    m_keepClassNames = TRUE;
    // The mail goes up from its downloaded parts, which a message file
    // would take away.
    m_buildMailFile = FALSE;
}

CDocEnumReplicator::~CDocEnumReplicator()
{
    // The cached listing goes first, before the access data and settings it was fetched with.
    DropChildren();
    Reference_Release(m_destinationSettings);
    Reference_Release(m_destination);
}

int CDocEnumReplicator::InitFromAccessData(int type, int number, CLVAccessData* destination,
                                           CGatewaySettings* destinationSettings)
{
    // The URL is copied before the references are exchanged, so a failed copy leaves the counted
    // pointers and the type and number as they were.
    if (destination == NULL || destinationSettings == NULL ||
        !m_destinationUrl.Assign(destination->GetCgiBaseUrl().c_str()))
        return 0;
    // A second start replaces the destination of the first.
    Reference_Replace(m_destination, destination);
    Reference_Replace(m_destinationSettings, destinationSettings);
    // Two pairs are kept: the first moves with the walk, while the start pair stays fixed for the
    // return to the top level and for the announcement in End.
    destinationType = m_startType = type;
    destinationNumber = m_startNumber = number;
    return 1;
}

int CDocEnumReplicator::Start(const WCHAR* url, int type, int number, BOOL flags)
{
    // With flags 0x00010000 the first item is renamed and the base class receives 0, since it gets
    // the low word alone.
    m_renameFirst = ((DWORD)flags >> 16) != 0;
    // Matching by title is on just when both settings are off; with either one set, each item goes
    // up as a new one even if its title exists.
    m_matchExisting = !settings->PromptOnUploadNameClash && !settings->UploadAlwaysAsNewDoc;
    int Started = m_destination == NULL ? LVOSTR_E_FAIL
                                        : CDocEnumVersionsDownloader::Start(url, type, number, (DWORD)flags & 0xFFFF);
    // A task that never ran leaves no work folder either.
    if (Started != LVOSTR_INPROG)
        RemoveWorkFolder();
    return Started;
}

void CDocEnumReplicator::FormatVersionName(int version, const WCHAR* name, WString& out)
{
    // Version 3 of plan.doc becomes "[V3]plan.doc"; the base class would put the document's handle
    // in the brackets too.
    out.Format(u"[V%d]%s", version, name);
}

// Stores the current destination pair in the folder, so SetDestination must have run for the new
// collection first. CREATE_NEW makes the call fail when a file of that name is there already,
// rather than overwrite it.
int CDocEnumReplicator::WriteToken(const std::u16string& folder)
{
    std::u16string Path = folder + u"\\" + TokenFileName;
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LVOSTR_E_CREATEFILE;
    // Number first, type second. ReadToken relies on this order and swaps the two for
    // SetDestination, which takes the type first.
    DWORD Token[2] = {(DWORD)destinationNumber, (DWORD)destinationType};
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, Token, TokenBytes, &Written, NULL) && Written == TokenBytes;
    CloseHandle(File);
    // Recorded as made by this system, so that the end removes it.
    LvsupModuleCore.Add(Path.c_str(), CreatorName, FALSE);
    return Ok ? LVOSTR_SUCCESS : LVOSTR_E_CREATEFILE;
}

// Restores the destination when the walk climbs back into a folder. On a missing or short file the
// current pair stays unchanged and the status goes back to the caller.
int CDocEnumReplicator::ReadToken(const std::u16string& folder)
{
    std::u16string Path = folder + u"\\" + TokenFileName;
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return LVOSTR_E_CREATEFILE;
    DWORD Token[2] = {};
    DWORD Read = 0;
    // ReadFile also reports success at the end of a file, so the byte count is what reveals a
    // truncated token.
    BOOL Ok = ReadFile(File, Token, TokenBytes, &Read, NULL) && Read == TokenBytes;
    CloseHandle(File);
    if (!Ok)
        return LVOSTR_E_CREATEFILE;
    SetDestination((int)Token[1], (int)Token[0]);
    return LVOSTR_SUCCESS;
}

// Searches the cached listing with a case-sensitive comparison, so "Plan" does not match "plan". A
// listing that fails gives FALSE as well, which callers treat like a title that is not there.
BOOL CDocEnumReplicator::FindDestinationMember(const WCHAR* title, int* type, int* baseType, int* number)
{
    *type = *baseType = *number = 0;
    // The destination collection is listed once, until the walk leaves it.
    if (m_children == NULL) {
        CLvUser Destination(m_destination, m_destinationSettings);
        CLvListCollection List(this, &Destination);
        // The setting belongs to a shared object, so it is put back before the status is looked
        // at, whether the listing worked or not.
        LONG SavedCache = m_destinationSettings->EnableCache;
        m_destinationSettings->EnableCache = 0;
        int Status = List.WaitForCompletion(destinationNumber, destinationType);
        m_destinationSettings->EnableCache = SavedCache;
        // A failure leaves m_children NULL, so the next call tries to list the collection again.
        if (Status != LVOSTR_SUCCESS || FAILED(List.StartEnumeration(ListingMembers, &m_children)))
            m_children = NULL;
        if (m_children == NULL)
            return FALSE;
    }
    ItemLibrary_ForEachItem(m_children, [&](IDispatch* item) {
        WString Title = ItemLibrary_GetText(item, u"Title");
        if (Title.IsEmpty() || wcscmp(Title.GetText(), title) != 0)
            return S_OK;
        *type = ItemLibrary_GetLong(item, u"TypeNum");
        *baseType = ItemLibrary_GetLong(item, u"BaseTypeNum");
        *number = ItemLibrary_GetLong(item, u"HandleNum");
        // A hit has filled all three results, and the abort code asks the enumeration to stop
        // there.
        return E_ABORT;
    });
    // The number is the sign of a hit: it was zeroed at the start and is set by a match alone.
    return *number != 0;
}

void CDocEnumReplicator::DropChildren()
{
    // Clearing the pointer makes a repeated call harmless and is what tells FindDestinationMember
    // to fetch a new listing.
    if (m_children != NULL)
        m_children->Release();
    m_children = NULL;
}

void CDocEnumReplicator::SetDestination(int type, int number)
{
    // The comparison must precede the assignments, because the listing describes the old pair.
    // Setting the same pair again keeps it and spares a request.
    if (type != destinationType || number != destinationNumber)
        DropChildren();
    destinationType = type;
    destinationNumber = number;
}

// One object serves twice: it is first filled with the source's properties, then re-aimed at the
// destination by overwriting its options, handle and parent. On failure *out stays NULL.
int CDocEnumReplicator::LoadSourceItem(int type, int baseType, DWORD number, IDispatch** out)
{
    *out = NULL;
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())) || !Item)
        return LVOSTR_E_SYSRES;
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", type);
    ItemLibrary_PutLong(Item.Get(), u"BaseTypeNum", baseType);
    ItemLibrary_PutLong(Item.Get(), u"HandleNum", (LONG)number);
    // The base URLs are compared without regard to case. The option has to be set before the read
    // below, as it governs that read; between two servers it is left unset.
    if (_wcsicmp(accessData->GetCgiBaseUrl().c_str(), WString_Text(m_destinationUrl)) == 0)
        ItemLibrary_PutLong(Item.Get(), u"Options", ReadOnSameServer);
    int Status;
    {
        // The block ends the reading task and its user before the item they worked on is turned
        // into a new one.
        CLvUser Source(accessData, settings);
        CLvTaskGetProps Read(this, &Source);
        Read.SetItem(Item.Get());
        Status = Read.WaitForCompletion((int)number, type);
    }
    if (Status != LVOSTR_SUCCESS)
        return Status;
    // From here on it is a new item below the current destination collection.
    ItemLibrary_PutLong(Item.Get(), u"Options", BoundForDestination);
    ItemLibrary_PutLong(Item.Get(), u"HandleNum", 0);
    ItemLibrary_PutLong(Item.Get(), u"ParentTypeNum", destinationType);
    ItemLibrary_PutLong(Item.Get(), u"Parent", destinationNumber);
    ItemLibrary_PutLong(Item.Get(), u"ParentHandleNum", destinationNumber);
    *out = Item.Detach();
    // Detach passes the reference on, so the caller must release the item.
    return LVOSTR_SUCCESS;
}

void CDocEnumReplicator::RenamedFirst(const WCHAR* title, WString& out)
{
    // Cleared before either way of finding a title, so that no later item is renamed even when the
    // client data supplies the name and returns early.
    m_renameFirst = FALSE;
    if (m_startItems.LastClientData(out))
        return;
    // For "Report" the tries are "Report - Kopieren", then "Report - Kopieren (2)", "(3)" and so
    // on. The loop also ends when the destination cannot be listed, since the search then finds
    // nothing.
    out.FormatResource(CopyTitleText, title);
    int Type, Base, Number;
    for (int Copy = 2; FindDestinationMember(out.GetText(), &Type, &Base, &Number); Copy++)
        out.FormatResource(NumberedCopyTitleText, title, Copy);
}

// The base class moves the walk first, and the tokens below are read from and written to m_current
// as it stands after that call. On the way down, the destination becomes either a collection of
// the same title or a new one.
int CDocEnumReplicator::EnterCollection(const WCHAR* name, int type, DWORD number)
{
    int Status = CDocEnumVersionsDownloader::EnterCollection(name, type, number);
    if (Status != LVOSTR_SUCCESS)
        return Status;
    if (number == CDocEnum::ParentEntry) {
        // Going up from depth 2 to 1 reads the token of the folder returned to. From 1 to 0 the
        // start pair is used instead, as no token is written for the top level.
        if (--depth <= 0) {
            depth = 0;
            SetDestination(m_startType, m_startNumber);
            return LVOSTR_SUCCESS;
        }
        return ReadToken(m_current);
    }
    // A workspace is not walked into, so nothing of it goes across.
    if (m_kind == ItemClassWorkspace)
        return LVOSTR_SUCCESS;
    // Counted before the rename test below, which recognises a top-level collection by depth 1.
    depth++;
    // The source collection's properties, for the collection made of it.
    LvComPtr<IDispatch> Item;
    Status = LoadSourceItem(type, ItemClassCollection, number, Item.Put());
    if (Status != LVOSTR_SUCCESS)
        return Status;
    WString Title;
    if (m_renameFirst && depth == 1) {
        RenamedFirst(name, Title);
        ItemLibrary_PutText(Item.Get(), u"Title", Title.GetText());
    } else {
        // The title read from the server wins; the walk's name fills in when that title is empty,
        // and is put into the item too so that the new collection has a title.
        Title.Assign(WString_Text(ItemLibrary_GetText(Item.Get(), u"Title")));
        if (Title.IsEmpty()) {
            Title.Assign(name);
            ItemLibrary_PutText(Item.Get(), u"Title", name);
        }
    }
    // From here name points into Title, which must therefore stay alive and unchanged to the end
    // of the method.
    name = Title.GetText();
    int FoundType, FoundBase, FoundNumber;
    // A document of the same title does not count as a match, because the type or base type must
    // be a collection. In that case a new collection is made next to it.
    if (m_matchExisting && FindDestinationMember(name, &FoundType, &FoundBase, &FoundNumber) &&
        (FoundBase == ItemClassCollection || FoundType == ItemClassCollection)) {
        // A collection of that title is used as it is.
        Item.Reset();
        SetDestination(FoundType, FoundNumber);
        WString Updated;
        Updated.Format(u"[UPDATED]:%s", name);
        changedCollections.AddItem(destinationType, destinationNumber);
        handledItems.Add(Updated.GetText(), destinationType, destinationNumber, 0);
        return WriteToken(m_current);
    }
    // The item still carries the source's class at this point, which the destination may not know.
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", DestinationClass(type, ItemClassCollection));
    int Made = 0, MadeType = 0;
    {
        CLvUser Destination(m_destination, m_destinationSettings);
        CLvTaskCollectionCreate Create(this, &Destination);
        Create.SetItem(Item.Get());
        Status = Create.WaitForCompletion(destinationNumber, destinationType);
        if (Status == LVOSTR_SUCCESS) {
            // A creation that reports no type is taken to have made a plain collection.
            MadeType = Create.resultType != 0 ? Create.resultType : ItemClassCollection;
            Made = Create.resultNumber;
        }
    }
    Item.Reset();
    if (Status != LVOSTR_SUCCESS)
        return Status;
    // Must come before the three steps below: they all record the current pair, and the token
    // would otherwise name the parent.
    SetDestination(MadeType, Made);
    changedCollections.AddItem(destinationType, destinationNumber);
    handledItems.Add(name, destinationType, destinationNumber, 0);
    return WriteToken(m_current);
}

// Chooses between two routes by m_uploadedDocument: nonzero adds a version to that document, zero
// creates a document. If the first file creates document 70, OnComplete stores 70 and the older
// versions that follow go up as versions of 70. request points to the uploader on return just when
// the status is LVOSTR_INPROG.
int CDocEnumReplicator::StartUpload()
{
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(ReplicatingText);
    ItemRequestContext Context{m_destination, this, m_destinationSettings, &request};
    CLvObject* Started = NULL;
    WString Title;
    // Kept in a variable because RenamedFirst clears m_renameFirst, and the new title is needed
    // again when the item is filled further down.
    BOOL Renamed = m_currentVersion == 0 && m_renameFirst && depth == 0;
    if (Renamed)
        RenamedFirst(m_itemName.c_str(), Title);
    else
        Title.Assign(m_itemName.c_str());
    // Only the document's first file looks for a match; its versions follow whatever that file
    // settled.
    if (m_currentVersion == 0 && m_matchExisting) {
        int FoundType, FoundBase, FoundNumber;
        if (FindDestinationMember(Title.GetText(), &FoundType, &FoundBase, &FoundNumber) &&
            (FoundBase == ItemClassFile || FoundType == ItemClassFile)) {
            // The destination's document of that title gets the content as a new version.
            m_uploadedDocument = FoundNumber;
            m_updated = TRUE;
        }
    }
    if (m_uploadedDocument != 0) {
        // A new version: of the document the destination held, or of the
        // one made from this document's first file.
        auto* Upload = new (std::nothrow) CLvObjFileUploader(m_destination, this, m_destinationSettings);
        if (Upload == NULL)
            return LVOSTR_E_SYSRES;
        Upload->showStatus = FALSE;
        WString Comment;
        // An older version gets its source number as comment, so version 3 carries "3". The
        // current content gets the configured comment if the 0x10 flag is set, else its origin:
        // document 45 ends in "View/File-45".
        if (m_currentVersion != 0)
            Comment.Format(u"%d", m_currentVersion);
        else if ((settings->AutoVersionCommentFlags & AutoCommentForUpdates) != 0)
            Comment.Assign(WString_Text(settings->AutoVersionComment));
        else
            Comment.Format(u"Content data copied from %sView/File-%d", accessData->GetCgiBaseUrl().c_str(),
                           (int)m_number);
        // request has not been set yet, so deleting the uploader is all the clean-up needed here.
        if (!Upload->SetVersionUploadFields(Comment.GetText(), ItemClassFile, m_uploadedDocument, m_localPath, NULL,
                                            m_itemName.c_str())) {
            delete Upload;
            return LVOSTR_E_SYSRES;
        }
        request = Upload;
        int Status = Upload->Execute(WString_Text(m_destinationUrl), ItemClassFile, m_uploadedDocument,
                                     VersionUploadFlags);
        // No completion will follow, so the uploader is deleted here, and request is cleared first
        // so that the walk does not go on with a dangling pointer.
        if (Status != LVOSTR_INPROG) {
            request = NULL;
            delete Upload;
        }
        return Status;
    }
    // The source document's properties go with its content.
    LvComPtr<IDispatch> Item;
    int Status = LoadSourceItem(m_type, ItemClassFile, m_number, Item.Put());
    if (Status != LVOSTR_SUCCESS)
        return Status;
    // The source's own title is kept unless this is the renamed first item or the title is empty.
    if (Renamed || ItemLibrary_GetText(Item.Get(), u"Title").IsEmpty())
        ItemLibrary_PutText(Item.Get(), u"Title", Title.GetText());
    if (ItemLibrary_GetText(Item.Get(), u"Filename").IsEmpty())
        ItemLibrary_PutText(Item.Get(), u"Filename", m_itemName.c_str());
    ItemLibrary_PutLong(Item.Get(), u"TypeNum", DestinationClass(m_type, ItemClassFile));
    // Both masks are taken after the last change to the item, so that they describe it as it is
    // sent.
    DWORD Core = (DWORD)ItemLibrary_GetIdMask(Item.Get(), u"CorePropIds", FALSE);
    DWORD Extra = (DWORD)ItemLibrary_GetIdMask(Item.Get(), u"PropIds", FALSE);
    Status = CreateItemUploader(Context, Item.Get(), m_localPath, WString_Text(m_destinationUrl), destinationType,
                                destinationNumber, ItemClassFile, ItemClassFile, Core, Extra, TRUE, &Started, NULL);
    request = Status == LVOSTR_INPROG ? Started : NULL;
    return Status;
}

int CDocEnumReplicator::StartMailUpload(IDispatch* mail, IDispatch* parts)
{
    // OnComplete passes on what the download left, which can be no item at all.
    if (mail == NULL)
        return LVOSTR_E_FAIL;
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(ReplicatingText);
    // A new message below the current destination collection.
    ItemLibrary_PutLong(mail, u"HandleNum", 0);
    ItemLibrary_PutLong(mail, u"ParentTypeNum", destinationType);
    ItemLibrary_PutLong(mail, u"Parent", destinationNumber);
    ItemLibrary_PutLong(mail, u"ParentHandleNum", destinationNumber);
    // Depth 0 means the message lies directly in the starting list; one inside a collection keeps
    // its title.
    if (m_renameFirst && depth == 0) {
        WString Title;
        RenamedFirst(m_itemName.c_str(), Title);
        ItemLibrary_PutText(mail, u"Title", Title.GetText());
    }
    DWORD Core = (DWORD)ItemLibrary_GetIdMask(mail, u"CorePropIds", FALSE);
    DWORD Extra = (DWORD)ItemLibrary_GetIdMask(mail, u"PropIds", FALSE);
    // No message file: the body came down as the item's property, the
    // native message and the attachments as its parts' files.
    ItemRequestContext Context{m_destination, this, m_destinationSettings, &request};
    CLvObject* Started = NULL;
    int Status = CreateMailMessageUploader(Context, mail, parts, Core, Extra, WString_Text(m_destinationUrl),
                                           destinationType, destinationNumber, ItemClassMailMessage,
                                           ItemClassMailMessage, NULL, NULL, &Started, NULL);
    request = Status == LVOSTR_INPROG ? Started : NULL;
    return Status;
}

// Called twice for each relayed document file or mail message. The first call ends the download
// and starts the upload; the second records the result, deletes the local copy and moves on. Items
// that are not uploaded, and failed downloads, pass through the first half straight to Continue.
void CDocEnumReplicator::OnComplete(int status, int code)
{
    if (!m_uploading) {
        BOOL Document = m_kind == ItemClassFile, Mail = m_kind == ItemClassMailMessage;
        LvComPtr<IDispatch> MailItem, Parts;
        if (Mail && status == LVOSTR_SUCCESS && request != NULL) {
            // Kept beyond the download request, which the download's end deletes.
            auto* Down = static_cast<CLvObjMailMessageDownloader*>(request);
            MailItem.Assign(Down->resultItem);
            Parts.Assign(Down->attachments);
        }
        // May replace both status and code, so whether to upload is decided from what it returns.
        status = CompleteDownload(status, &code);
        BOOL Upload = status == LVOSTR_SUCCESS && (Document || Mail);
        int Started = LVOSTR_E_FAIL;
        if (Upload) {
            // Reset for a new document only. For later versions the number must survive, as it
            // names the document they are added to.
            if (m_currentVersion == 0) {
                m_uploadedDocument = 0;
                m_updated = FALSE;
            }
            Started = Mail ? StartMailUpload(MailItem.Get(), Parts.Get()) : StartUpload();
        }
        MailItem.Reset();
        Parts.Reset();
        if (Upload) {
            if (Started == LVOSTR_INPROG) {
                m_uploading = TRUE;
                return;
            }
            // Success without a running upload would bring no second call to record a result, so
            // it is passed on as a failure.
            status = Started == LVOSTR_SUCCESS ? LVOSTR_E_FAIL : Started;
            code = 0;
        }
        Continue(status, code);
        return;
    }
    // Cleared at once, because Continue may start the next download, whose completion has to take
    // the first half again.
    m_uploading = FALSE;
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(PreparingNextText);
    if (status == LVOSTR_SUCCESS && request != NULL) {
        // For a matched document the number is already known, and for older versions it must not
        // change.
        if (m_currentVersion == 0 && !m_updated)
            m_uploadedDocument = request->resultNumber;
        WString Name;
        if (m_updated)
            Name.Format(u"[UPDATED]:%s", m_itemName.c_str());
        else
            Name.Assign(m_itemName.c_str());
        handledItems.Add(Name.GetText(), request->resultType, request->resultNumber, m_currentVersion);
    }
    // Deleted only now, after its result type and number have been read.
    delete request;
    request = NULL;
    // The local copy goes after a failed upload too.
    DeleteFileW(m_localPath);
    if (m_kind == ItemClassMailMessage)
        RemoveMailFolder();
    Continue(status, code);
}

void CDocEnumReplicator::RemoveMailFolder()
{
    const WCHAR* Inner = Path_FileName(m_localPath);
    // Without a folder part the length computed below would wrap around. Otherwise it leaves out
    // the backslash: for "C:\w\Mail\body.txt" the folder is "C:\w\Mail".
    if (Inner == m_localPath)
        return;
    std::u16string Folder(m_localPath, (size_t)(Inner - m_localPath - 1));
    int Failures = 0;
    DirectoryTreeDeleter().DeleteTree(m_current.c_str(), Folder.c_str(), &Failures, TRUE);
    // Windows removes a directory only when it is empty, so the folder stays if anything in it
    // could not be deleted.
    RemoveDirectoryW(Folder.c_str());
}

void CDocEnumReplicator::RemoveWorkFolder()
{
    // No root has been set up, so there is nothing to remove; Start can get here after an early
    // failure.
    if (m_root.empty())
        return;
    // Everything below it goes, the collections' token files too, without
    // following a link placed there.
    int Failures = 0;
    DirectoryTreeDeleter().DeleteTree(m_root.c_str(), m_root.c_str(), &Failures, TRUE);
    RemoveDirectoryW(m_root.c_str());
}

void CDocEnumReplicator::End(int status, int code)
{
    if (progressDialog != NULL)
        progressDialog->SetStatusTextById(ReplicationEndedText);
    RemoveWorkFolder();
    // The starting collection is announced even when everything went into collections below it.
    changedCollections.AddItem(m_startType, m_startNumber);
    changedCollections.Announce(WString_Text(m_destinationUrl));
    Finish(status, code);
}
