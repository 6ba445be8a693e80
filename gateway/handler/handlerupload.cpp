// The handler's upload of an item object: a document as a new document or
// a new version (with its renditions on servers from 3.0 on), a version into
// its document, a rendition into its version, a mail message with its parts,
// a collection from its local folder through the bulk upload task, and the
// files of a path list as a collection's new children, each built
// by the item uploaders and, unless the settings run asynchronously,
// waited for and its answer written back into the item and its parts.
// Failures before a request runs go to the error report under UPLOAD.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/tasks/bulklists.h"
#include "gateway/content/itemlibrary.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <new>

namespace {

// The item's parts an upload sends, and how the created items are matched
// to them and take their data.
constexpr LONG AttachedChildren = 0x20000000;
// Shares bit 0x20000000 with AttachedChildren and VersionList; all of these values go to
// EnumObjects through ObjectsOf.
constexpr LONG CompoundParts = 0x20002000;
constexpr LONG OwnRenditions = 14;
// This is OwnRenditions (0xE) with bit 0x20000000 added. FindUploadRenditions uses it twice, on
// the document for its versions and on the current version for its renditions.
constexpr LONG VersionList = 0x2000000E;
constexpr LONG CompareFiles = 257;
// Besides going to Compare, this value switches ApplyUploadResults to its rendition branch, so it
// must stay different from CompareFiles.
constexpr LONG CompareRenditions = 2048;
constexpr LONG CopyMailParts = 67118;
// Differs from CopyMailParts in bit 0x20 alone: 67118 - 67086 = 32.
constexpr LONG CopyChildren = 67086;
// As a bit mask, -35 has all bits set except 0x2 and 0x20, because 34 is 0x22 and -35 is its
// complement. MatchedExclusions, at -1, has all bits set.
constexpr LONG MatchedCoreExclusions = -35;
constexpr LONG MatchedExclusions = -1;
// Options bit of an item whose renditions stay home.
constexpr LONG NoRenditions = 0x4000000;
// Servers from 3.0 on take renditions.
constexpr DWORD RenditionVersion = 0x2FFFF;
// The remembered conflict decision: bit 0x1 keeps replacing, bit 0x2 is
// the replace-always answer of the last upload.
constexpr DWORD RememberedDecision = 0x1;
constexpr DWORD RememberedAskAgain = 0x2;

// What the handler reads of the item first.
struct UploadItem {
    // The pointer is borrowed from the caller of Upload and not released here. The numbers are
    // read once at the start and do not follow later changes to the item.
    IDispatch* Item;
    LONG Type, Handle, BaseType, ParentType, ParentHandle;
};

// Reports the failure with the item's title, then stores it as the handler's status and answers
// it. Both steps are needed so that the handler's status and the caller's Status agree, since no
// request will run to set them.
HRESULT Refuse(CGatewayHandler& handler, const UploadItem& item, int status, const WCHAR* text, LONG* Status)
{
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    handler.ReportHandlerError(CMDID_UPLOAD, status, text, WString_Text(Title));
    handler.status = status;
    return CGatewayHandler::Answer(status, Status);
}

// The path the upload names: the argument's text, or the item's Name
// (when an item is given).
WString FileArgument(const VARIANT& file, IDispatch* item)
{
    // An argument that is missing, empty or of another type falls through to the item's Name. With
    // a NULL item the result is empty then, which lets Upload test the argument alone.
    WString Path;
    if (file.vt == VT_BSTR && file.bstrVal != NULL && file.bstrVal[0] != 0)
        Path.Assign(file.bstrVal);
    else if (file.vt == (VT_BYREF | VT_BSTR) && file.pbstrVal != NULL && *file.pbstrVal != NULL &&
             (*file.pbstrVal)[0] != 0)
        Path.Assign(*file.pbstrVal);
    else if (item != NULL)
        Path.Assign(WString_Text(ItemLibrary_GetText(item, u"Name")));
    return Path;
}

// True for an existing path that is not a folder; a missing path gives INVALID_FILE_ATTRIBUTES and
// so false.
BOOL IsFile(const WCHAR* path)
{
    DWORD Attributes = GetFileAttributesW(path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// After the builder's start: the refusal of a request that did not start,
// else Status 0 and S_FALSE while it runs asynchronously, else its end
// awaited (S_OK) and, on success, the item updated.
template <typename Update>
HRESULT FinishUpload(CGatewayHandler& handler, int result, const WCHAR* failureText, const WCHAR* name,
                     LONG* Status, Update update)
{
    // EndStart turns the builder's result into a status. A nonzero one means that nothing is
    // running, so there is nothing to wait for and the item is left alone.
    LONG Started = 0;
    handler.EndStart(result, &Started);
    if (Started != 0) {
        handler.ReportHandlerError(CMDID_UPLOAD, Started, failureText, name);
        return CGatewayHandler::Answer(Started, Status);
    }
    LONG Final = handler.status;
    if (handler.IsHandlerBusy()) {
        // An asynchronous upload returns before its answer is known, so the update is not run here
        // and the item keeps its old handle.
        if (handler.settings->Asynchronous) {
            if (Status != NULL)
                *Status = 0;
            return S_FALSE;
        }
        handler.AwaitCompletion(&Final);
    }
    // The update reads what the answer left in the handler, such as replyHandle and resultObject,
    // so it has to come after the wait.
    if (Final == 0)
        update();
    if (Status != NULL)
        *Status = Final;
    // S_OK says that the upload ended, not that it succeeded; a failure of the request shows in
    // Status.
    return S_OK;
}

// A rendition's container: the version its parent object is, or the
// version above a parent of type 4.
BOOL RenditionContainer(IDispatch* item, int* type, int* number)
{
    // A version root is not itself the container, so the walk goes up one more level. It does so
    // once only: the parent found then is taken as it is.
    LvComPtr<IDispatch> Parent = ItemLibrary_GetObject(item, u"ParentItemObject");
    if (Parent && ItemLibrary_GetLong(Parent.Get(), u"TypeNum") == ItemClassFileVersionRoot)
        Parent = ItemLibrary_GetObject(Parent.Get(), u"ParentItemObject");
    if (!Parent)
        return FALSE;
    *type = ItemLibrary_GetLong(Parent.Get(), u"TypeNum");
    *number = ItemLibrary_GetLong(Parent.Get(), u"HandleNum");
    // A container needs both a class and a number; either one missing makes Upload refuse the
    // rendition.
    return *type != 0 && *number != 0;
}

// The item's objects of a kind (EnumObjects), or NULL.
LvComPtr<IDispatch> ObjectsOf(IDispatch* item, LONG flags)
{
    // A failed call or a result that is not an object gives an empty pointer, so callers treat
    // failure and an absent list alike.
    LvVariant List;
    LvComPtr<IDispatch> Objects;
    if (SUCCEEDED(ItemLibrary_Call(item, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(flags)}, List.Get())) &&
        List.Value.vt == VT_DISPATCH)
        Objects.Assign(List.Value.pdispVal);
    return Objects;
}

// An enumerator that holds items; it is released when it holds none.
LvComPtr<IDispatch> NonEmpty(LvComPtr<IDispatch> list)
{
    if (list && ItemLibrary_GetLong(list.Get(), u"Length") > 0)
        return list;
    return nullptr;
}

// Returning E_ABORT from the callback stops the enumeration after the first item. An empty list
// leaves the pointer empty.
LvComPtr<IDispatch> FirstOf(IDispatch* list)
{
    LvComPtr<IDispatch> First;
    ItemLibrary_ForEachItem(list, [&](IDispatch* item) {
        First.Assign(item);
        return E_ABORT;
    });
    return First;
}

// The renditions an upload sends: the compound parts when the first has
// renditions or a file of its own, else a document's current version's
// renditions; NULL for none.
LvComPtr<IDispatch> FindUploadRenditions(IDispatch* item, LONG baseType)
{
    // The item's own option wins over whatever renditions it holds, and the upload then goes on as
    // a single file.
    if (ItemLibrary_GetLong(item, u"Options") & NoRenditions)
        return nullptr;
    {
        LvComPtr<IDispatch> Parts = NonEmpty(ObjectsOf(item, CompoundParts));
        if (Parts) {
            LvComPtr<IDispatch> First = FirstOf(Parts.Get());
            LvComPtr<IDispatch> Own;
            if (First)
                Own = NonEmpty(ObjectsOf(First.Get(), OwnRenditions));
            // The first part decides for all. If it has neither renditions nor a name, the parts
            // are passed over and a document's current version is tried next.
            if (Own || (First && !ItemLibrary_GetText(First.Get(), u"Name").IsEmpty()))
                return Parts;
        }
    }
    // Looking through versions makes sense for documents alone; a version or a rendition ends here
    // without renditions.
    if (baseType != ItemClassFile)
        return nullptr;
    LvComPtr<IDispatch> Current;
    {
        LvComPtr<IDispatch> Versions = NonEmpty(ObjectsOf(item, VersionList));
        // The first entry of the version list is taken as the current version.
        if (Versions)
            Current = FirstOf(Versions.Get());
    }
    if (!Current)
        return nullptr;
    return NonEmpty(ObjectsOf(Current.Get(), VersionList));
}

// Returns 0 for a match, in the manner of a comparison.
LONG CompareItems(IDispatch* part, IDispatch* created, LONG flags)
{
    VARIANT Result;
    VariantInit(&Result);
    VARIANT Created;
    VariantInit(&Created);
    // Holds the pointer without a reference of its own, so this variant must not be cleared.
    Created.vt = VT_DISPATCH;
    Created.pdispVal = created;
    // Starts as different, so a part whose Compare fails or gives no number is not matched by
    // mistake.
    LONG Differs = 1;
    if (SUCCEEDED(ItemLibrary_Call(part, u"Compare", DISPATCH_METHOD, {Created, ItemLibrary_Long(flags)}, &Result)) &&
        SUCCEEDED(VariantChangeType(&Result, &Result, 0, VT_I4)))
        Differs = Result.lVal;
    VariantClear(&Result);
    return Differs;
}

// The answer's created items matched to the local parts; the handler's
// result list is released afterwards.
void ApplyUploadResults(CGatewayHandler& handler, IDispatch* parts, LONG compareFlags, LONG copyFlags)
{
    LvComPtr<IDispatch> Results;
    // An answer without a result list leaves Results empty, and the matching is skipped.
    if (handler.resultObject != NULL)
        handler.resultObject->QueryInterface(IID_IDispatch, Results.PutVoid());
    // For each created item the local parts are searched until one compares equal. The inner
    // E_ABORT ends the search for that item, and the outer S_OK goes on to the next created item.
    if (Results.Get() != NULL && parts != NULL)
        ItemLibrary_ForEachItem(Results.Get(), [&](IDispatch* created) {
            LONG Type = ItemLibrary_GetLong(created, u"TypeNum");
            BOOL Renditions = compareFlags == CompareRenditions;
            // A created version is the parent of the renditions, so its class and number go into
            // every part and no comparison is made.
            if (Renditions && Type == ItemClassVersion) {
                ItemLibrary_ForEachItem(parts, [&](IDispatch* part) {
                    ItemLibrary_PutLong(part, u"ParentTypeNum", Type);
                    ItemLibrary_PutLong(part, u"ParentHandleNum", ItemLibrary_GetLong(created, u"HandleNum"));
                    return S_OK;
                });
                return S_OK;
            }
            // In a rendition upload, created items of other classes have no local part to match.
            if (Renditions && Type != ItemClassRendition)
                return S_OK;
            ItemLibrary_ForEachItem(parts, [&](IDispatch* part) {
                if (CompareItems(part, created, compareFlags) != 0)
                    return S_OK;
                if (Renditions) {
                    // A matched rendition takes the handle alone; copyFlags is not used in this
                    // branch.
                    ItemLibrary_PutText(part, u"Handle", WString_Text(ItemLibrary_GetText(created, u"Handle")));
                } else {
                    // The exclusion masks are set on the part before CopyTo writes into it; the
                    // order matters if the copy is to see them.
                    ItemLibrary_PutLong(part, u"ExcludedCoreProps", MatchedCoreExclusions);
                    ItemLibrary_PutLong(part, u"ExcludedProps", MatchedExclusions);
                    VARIANT Part;
                    VariantInit(&Part);
                    Part.vt = VT_DISPATCH;
                    Part.pdispVal = part;
                    VARIANT Refused;
                    VariantInit(&Refused);
                    ItemLibrary_Call(created, u"CopyTo", DISPATCH_METHOD, {Part, ItemLibrary_Long(copyFlags)},
                                     &Refused);
                    VariantClear(&Refused);
                }
                return E_ABORT;
            });
            return S_OK;
        });
    // The local reference goes first, then the handler's own. Setting the field to NULL keeps a
    // later upload from matching against this answer or releasing it twice.
    Results.Reset();
    if (handler.resultObject != NULL)
        handler.resultObject->Release();
    handler.resultObject = NULL;
}

// Must run after a successful answer, since replyHandle holds the number the server gave. The item
// is also marked as not locked.
void MarkStored(CGatewayHandler& handler, IDispatch* item)
{
    ItemLibrary_PutLong(item, u"HandleNum", handler.replyHandle);
    VARIANT Unlocked;
    VariantInit(&Unlocked);
    Unlocked.vt = VT_BOOL;
    Unlocked.boolVal = VARIANT_FALSE;
    ItemLibrary_Put(item, u"IsLocked", Unlocked);
}

// A mail message and its parts into its parent.
HRESULT UploadMail(CGatewayHandler& handler, const UploadItem& item, LONG core, LONG extra, const VARIANT& file,
                   LONG* Status)
{
    WString Path = FileArgument(file, item.Item);
    // Kept until the upload has ended, because the update matches the created items against these
    // same parts.
    LvComPtr<IDispatch> Parts = ObjectsOf(item.Item, AttachedChildren);
    std::u16string Base = handler.UrlBase();
    // The builder captures locals by reference, among them Path and Base, so these must outlive
    // the start of the request. An empty path is passed as NULL.
    int Result = handler.StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Request = NULL;
        return CreateMailMessageUploader(context, item.Item, Parts.Get(), (DWORD)core, (DWORD)extra, Base.c_str(),
                                         item.ParentType, item.ParentHandle, ItemClassMailMessage,
                                         ItemClassMailMessage, Path.IsEmpty() ? NULL : Path.GetText(), NULL,
                                         &Request, NULL);
    });
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    HRESULT Hr = FinishUpload(handler, Result, u"MAIL UPLOAD INITIALIZATION FAILURE", WString_Text(Title), Status,
                              [&]() {
                                  // The message gets its new number first, then its parts take
                                  // their data from the answer.
                                  ItemLibrary_PutLong(item.Item, u"HandleNum", handler.replyHandle);
                                  ApplyUploadResults(handler, Parts.Get(), CompareFiles, CopyMailParts);
                              });
    return Hr;
}

// The files a path list names, as new children of the collection.
HRESULT UploadPaths(CGatewayHandler& handler, const UploadItem& item, const VARIANT& file, LONG* Status)
{
    WString Text = FileArgument(file, item.Item);
    WCHAR* Split = NULL;
    int Count = 0;
    std::vector<std::u16string> Paths;
    LvBstr Whole(Text.GetText());
    int Listed = Whole.Get() != NULL ? SplitQuotedList(Whole.Get(), &Split, &Count) : LVOSTR_E_SYSRES;
    // Split holds the entries NUL-ended and back to back. With "a.txt" and "b.txt" the first
    // starts at 0 and the second at 5 + 1 = 6. A failed split leaves Listed nonzero and the loop
    // does not run.
    for (int Index = 0, At = 0; Listed == 0 && Index < Count; Index++) {
        std::u16string Entry = Split + At;
        At += (int)Entry.size() + 1;
        DWORD Attributes = GetFileAttributesW(Entry.c_str());
        BOOL Folder = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder or a wildcard is expanded, through the settings' file filter, only when it is
        // the sole entry. In a longer list each entry is taken as it stands, so a wildcard there
        // fails the check below.
        if (Count == 1 && (Folder || Entry.find_first_of(u"*?") != std::u16string::npos)) {
            Listed = ExpandLocalPaths(Entry.c_str(), WString_Text(handler.settings->FileFilter), Paths);
        } else {
            Paths.push_back(Entry);
        }
    }
    free(Split);
    // A path that names nothing makes the list unusable.
    for (const std::u16string& Path : Paths)
        if (Listed == 0 && GetFileAttributesW(Path.c_str()) == INVALID_FILE_ATTRIBUTES)
            Listed = LVOSTR_E_BADSEL;
    // Any failure so far, and an expansion that found nothing, is answered as LVOSTR_E_BADSEL.
    if (Listed != 0 || Paths.empty())
        return CGatewayHandler::Answer(LVOSTR_E_BADSEL, Status);
    BYTE* Records = NULL;
    DWORD Size = 0;
    // Makes one record for each path in the same order, which the loop below relies on when it
    // uses Index for both. The buffer is released with free.
    int Built = BuildItemInfoList((int)Paths.size(), Paths, FALSE, &Records, &Size);
    if (Built != 0)
        return CGatewayHandler::Answer(Built, Status);
    LvComPtr<IDispatch> Children = ObjectsOf(item.Item, AttachedChildren);
    int Files = 0, Folders = 0;
    // Each record starts with its own size in 4 bytes. With sizes 120 and 80, At runs 0, 120, 200
    // and the loop ends at Size 200.
    for (DWORD At = 0, Index = 0; Children && At + 4 <= Size; Index++) {
        DWORD RecordSize = Lvx_Get32(Records + At);
        // A size under 4 could keep the walk from moving on, and one beyond the remaining bytes
        // would lead past the buffer.
        if (RecordSize < 4 || RecordSize > Size - At)
            break;
        DWORD Attributes = GetFileAttributesW(Paths[Index].c_str());
        BOOL IsFile = (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        // The class is written into the record before the record is handed to the new child, so
        // that the child takes it over.
        Lvx_Put16(Records + At + LvxAtClass, (WORD)(IsFile ? ItemClassFile : ItemClassCollection));
        (IsFile ? Files : Folders)++;
        LvVariant Made;
        LvVariant Record;
        LONG Refused = 0;
        // The child is created empty in the collection's list and then filled from the record.
        // SetRecord runs only if both the object and the variant form of the record were made.
        if (SUCCEEDED(ItemLibrary_Call(Children.Get(), u"newItem", DISPATCH_METHOD, {}, Made.Get())) &&
            Made.Value.vt == VT_DISPATCH && Made.Value.pdispVal != NULL &&
            SUCCEEDED(LvxInfoBlock_ToVariant(Records + At, Record.Get())))
            ItemLibrary_SetRecord(Made.Value.pdispVal, Record.Value, &Refused);
        Record.Reset();
        Made.Reset();
        At += RecordSize;
    }
    free(Records);
    // The first test that holds decides. One folder among the paths refuses the whole list with
    // LVOSTR_E_NOTIMPL, even when there are files beside it.
    int Refusal = !Children      ? LVOSTR_E_SYSRES
                  : Folders != 0 ? LVOSTR_E_NOTIMPL
                  : Files == 0   ? LVOSTR_E_BADSEL
                                 : 0;
    if (Refusal != 0)
        return CGatewayHandler::Answer(Refusal, Status);
    // The bulk form's own record names the folder of the first file.
    std::u16string Folder = Paths[0].substr(0, Paths[0].rfind(u'\\'));
    std::u16string Base = handler.UrlBase();
    int Result = handler.StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Request = NULL;
        return CreateBulkItemUploader(context, item.Item, Children.Get(), Base.c_str(), Folder.c_str(), item.Type,
                                      &Request, NULL);
    });
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    HRESULT Hr = FinishUpload(handler, Result, u"MAIL UPLOAD INITIALIZATION FAILURE", WString_Text(Title), Status,
                              [&]() {
                                  ApplyUploadResults(handler, Children.Get(), CompareFiles, CopyChildren);
                                  VARIANT Parent;
                                  VariantInit(&Parent);
                                  Parent.vt = VT_DISPATCH;
                                  Parent.pdispVal = item.Item;
                                  // Children are tied to the local collection object after the
                                  // copy from the answer, so this link is the last value written.
                                  ItemLibrary_ForEachItem(Children.Get(), [&](IDispatch* child) {
                                      ItemLibrary_Put(child, u"ParentItemObject", Parent);
                                      return S_OK;
                                  });
                              });
    return Hr;
}

// A document with its renditions into its container.
HRESULT UploadRenditions(CGatewayHandler& handler, const UploadItem& item, LONG core, LONG extra, IDispatch* parts,
                         const VARIANT& file, int containerType, int containerNumber, int objectClass, LONG* Status)
{
    // The document's own file is optional here: an empty path goes to the builder as NULL.
    WString Path = FileArgument(file, item.Item);
    std::u16string Base = handler.UrlBase();
    int Result = handler.StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Request = NULL;
        return CreateRenditionUploader(context, item.Item, parts, Path.IsEmpty() ? NULL : Path.GetText(),
                                       (DWORD)core, (DWORD)extra, Base.c_str(), containerType, containerNumber,
                                       ItemClassFile, objectClass, FALSE, &Request, NULL);
    });
    WString Title = ItemLibrary_GetText(item.Item, u"Title");
    return FinishUpload(handler, Result, u"RENDITIONS UPLOAD INITIALIZATION FAILURE", WString_Text(Title), Status,
                        [&]() {
                            // The document itself takes replyHandle; its renditions are then
                            // matched one by one. The copy flags are 0 because the rendition
                            // branch copies nothing but handles.
                            MarkStored(handler, item.Item);
                            ApplyUploadResults(handler, parts, CompareRenditions, 0);
                        });
}

// The single file of a document, version or rendition into its container.
HRESULT UploadFile(CGatewayHandler& handler, const UploadItem& item, LONG core, LONG extra, const VARIANT& file,
                   int containerType, int containerNumber, int objectClass, LONG* Status)
{
    WString Path = FileArgument(file, item.Item);
    // The major version sits above the low 16 bits: 2.x is at most 0x2FFFF, and 3.0 is 0x30000 and
    // passes.
    if (handler.accessData->versionNumber > RenditionVersion) {
        LvComPtr<IDispatch> Renditions = FindUploadRenditions(item.Item, item.BaseType);
        if (Renditions)
            return UploadRenditions(handler, item, core, extra, Renditions.Get(), file, containerType,
                                    containerNumber, objectClass, Status);
    }
    // Checked after the rendition branch, since a document with renditions may come without a file
    // of its own.
    if (Path.IsEmpty() || !IsFile(Path.GetText()))
        return Refuse(handler, item, LVOSTR_E_BADPARAM, u"FILENAME INVALID OR MISSING", Status);
    std::u16string Base = handler.UrlBase();
    int Result = handler.StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Request = NULL;
        return CreateItemUploader(context, item.Item, Path.GetText(), Base.c_str(), containerType, containerNumber,
                                  ItemClassFile, objectClass, (DWORD)core, (DWORD)extra, FALSE, &Request, NULL);
    });
    // A single file has no parts to match, so the item itself is all there is to update.
    return FinishUpload(handler, Result, u"FILE UPLOAD INITIALIZATION FAILURE", Path.GetText(), Status,
                        [&]() { MarkStored(handler, item.Item); });
}

// A collection from the local folder its Name holds: a new one as one
// item into its parent, an existing one receiving the folder's files.
HRESULT UploadFolder(CGatewayHandler& handler, const UploadItem& item, LONG* Status)
{
    WString Folder = ItemLibrary_GetText(item.Item, u"Name");
    // An empty Name is not passed to GetFileAttributesW but counted as a missing folder at once.
    DWORD Attributes = Folder.IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Folder.GetText());
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Refuse(handler, item, LVOSTR_E_BADPARAM, u"PATHNAME NOT SPECIFIED IN ITEMOBJ", Status);
    std::vector<BYTE> List;
    LONG Count = 1;
    int Type = item.ParentType, Number = item.ParentHandle;
    // An item without a server number is a new collection: it goes as one record into its parent.
    // With a number, the collection itself becomes the target and the folder's files are the
    // records.
    BOOL OneItem = item.Handle == 0;
    if (OneItem) {
        BYTE* Record = NULL;
        if (FAILED(LvxInfo_FromItemObject(item.Item, &Record)))
            return Refuse(handler, item, LVOSTR_E_PARSEDATA, u"CSTR TO LVXINFO CONVERSION FAILURE", Status);
        // The record is copied into List so that it can be freed right away. This buffer needs
        // GlobalFree, while the one from BuildItemInfoList below needs free.
        List.assign(Record, Record + LvxInfoBlock_Size(Record));
        GlobalFree(Record);
    } else {
        std::vector<std::u16string> Paths;
        int Expanded = ExpandLocalPaths(Folder.GetText(), WString_Text(handler.settings->FileFilter), Paths);
        if (Expanded != 0)
            return Refuse(handler, item, Expanded, u"INVALID DIRECTORY FOR ITEM LIST", Status);
        BYTE* Records = NULL;
        DWORD Size = 0;
        int Built = BuildItemInfoList((int)Paths.size(), Paths, FALSE, &Records, &Size);
        if (Built != 0)
            return Refuse(handler, item, Built, u"CSTR TO LVXINFO CONVERSION FAILURE", Status);
        List.assign(Records, Records + Size);
        free(Records);
        // Must equal the number of records in List, which holds one for each expanded path.
        Count = (LONG)Paths.size();
        Type = item.Type != 0 ? item.Type : ItemClassCollection;
        Number = item.Handle;
    }
    // A replace-always answer of an earlier upload does not carry over.
    handler.settings->AutoVersionCommentFlags &= ~RememberedAskAgain;
    LONG Started = 0;
    HRESULT Hr = handler.StartBulkUpload(List, Count, NULL, NULL, NULL, Type, Number, &Started);
    // There is nothing to wait for when the start failed, when the task has already ended, or when
    // the settings run asynchronously. An asynchronous start returns S_FALSE, as FinishUpload
    // does.
    if (Started != 0 || !handler.IsHandlerBusy() || handler.settings->Asynchronous) {
        if (Status != NULL)
            *Status = Started;
        return Started == 0 && handler.settings->Asynchronous ? S_FALSE : Hr;
    }
    LONG Final = 0;
    Hr = handler.AwaitCompletion(&Final);
    if (OneItem && Final == 0) {
        // "count,handle,...": the new collection is the first handled item.
        std::u16string Handled = WString_Text(handler.handleList);
        size_t Comma = Handled.find(u',');
        size_t End = Comma == std::u16string::npos ? Comma : Handled.find(u',', Comma + 1);
        // In "1,abc,def" the commas are at 1 and 5, so the handle is the 5 - 1 - 1 = 3 characters
        // from 2 on, "abc". With a single comma the rest of the text is taken. A leading "0" means
        // that nothing was handled. The comma test comes first and so keeps Handled[0] off an
        // empty text.
        if (Comma != std::u16string::npos && Handled[0] != u'0')
            ItemLibrary_PutText(item.Item, u"Handle",
                                Handled.substr(Comma + 1, End == std::u16string::npos ? End : End - Comma - 1).c_str());
    }
    // Keeps bit 0x1 and clears all others, so 0x3 becomes 0x1: the choice to keep replacing lasts,
    // the answer of this upload does not.
    handler.settings->AutoVersionCommentFlags &= RememberedDecision;
    if (Status != NULL)
        *Status = Final;
    return Hr;
}

}  // namespace

// Reads the item's numbers once and picks the route by its base class, working out for the file
// routes which container receives the file and under which class. Failures are answered through
// Status, except an object without the item interface, which returns E_POINTER and leaves Status
// untouched.
HRESULT CGatewayHandler::Upload(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, VARIANT pFileName,
                                LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // Comes after the busy test, so a running request keeps its list, and before any upload, so
    // UploadFolder cannot read a handle left by an earlier one.
    handleList.Clear();
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    UploadItem Item{pItemDisp,
                    ItemLibrary_GetLong(pItemDisp, u"TypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"HandleNum"),
                    ItemLibrary_GetLong(pItemDisp, u"BaseTypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"ParentTypeNum"),
                    ItemLibrary_GetLong(pItemDisp, u"ParentHandleNum")};
    switch (Item.BaseType) {
    case ItemClassFile:
        // A document the server holds takes the file as its new version.
        if (Item.Handle != 0)
            return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, ItemClassFile, Item.Handle,
                              ItemClassFileVersionRoot, Status);
        // A new document goes into its parent under its own class, or as a plain file if it has
        // none.
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Item.ParentType, Item.ParentHandle,
                          Item.Type != 0 ? Item.Type : ItemClassFile, Status);
    case ItemClassFileVersionRoot:
        // A version has to name its document as parent under the same number: handle 12 needs
        // parent handle 12. Parents of the client or unknown class are refused as well.
        if (Item.ParentType == ItemClassLVClient || Item.ParentType == ItemClassUnknown ||
            Item.ParentHandle != Item.Handle)
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"VERSION CONTAINER NOT SPECIFIED", Status);
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Item.ParentType, Item.ParentHandle,
                          ItemClassFileVersionRoot, Status);
    case ItemClassRendition: {
        int Type = 0, Number = 0;
        // The container is looked up through the parent objects and not through the parent numbers
        // in Item.
        if (!RenditionContainer(pItemDisp, &Type, &Number))
            return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"INVALID CONTAINMENT FOR RENDITION", Status);
        return UploadFile(*this, Item, fPropIdsCore, fPropIds, pFileName, Type, Number, ItemClassRendition, Status);
    }
    case ItemClassMailMessage:
        return UploadMail(*this, Item, fPropIdsCore, fPropIds, pFileName, Status);
    case ItemClassCollection:
        // NULL in place of the item keeps its Name out of the test. Paths given by the caller are
        // added as children; without them the Name is taken as the local folder.
        if (!FileArgument(pFileName, NULL).IsEmpty())
            return UploadPaths(*this, Item, pFileName, Status);
        return UploadFolder(*this, Item, Status);
    default:
        return Refuse(*this, Item, LVOSTR_E_BADPARAM, u"UNSUPPORTED OBJECT TYPE", Status);
    }
}
