// The parts of a compound item on their way to the server: the content a
// helper prepared, made the local file the upload sends, and the owner's
// list of parts handed from one holder to another.
#include "items/clientprops.h"
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemhierarchy.h"
#include "items/itemoperations.h"
#include "items/itemlock.h"
#include "items/itemobj.h"
#include "items/itempersist.h"
#include "items/pathtests.h"
#include "items/itemstatus.h"
#include "items/localworkfile.h"
#include "items/memorystreamonfile.h"

#include "support/comptr.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

// Goes out of m_options together with m_contentsObject in PrepareContentUpload: once the stream
// has been released, the flag no longer describes anything.
constexpr DWORD OptStreamOpenedHere = 0x20000000;
// Copies of a stream into a file go in blocks of this size.
constexpr ULONG CopyBlock = 64 * 1024;

// Both separators count, so "a/b\c.txt" gives "c.txt". A path without a separator comes back
// whole, and one that ends in a separator gives an empty name, which the callers have to test for.
std::u16string LastComponent(const std::u16string& path)
{
    size_t At = path.find_last_of(u"\\/");
    return At == std::u16string::npos ? path : path.substr(At + 1);
}

// The stream from its start into a new file.
HRESULT WriteStreamToFile(IStream* stream, const std::u16string& path)
{
    LARGE_INTEGER Zero = {};
    // The stream may have been read before; without the seek the file would hold only what follows
    // the current position.
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (FAILED(Hr))
        return Hr;
    // CREATE_ALWAYS empties a file that is already there, and the share mode of 0 keeps others
    // from opening it while it is half written.
    HANDLE File = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    std::string Block(CopyBlock, '\0');
    for (;;) {
        ULONG Read = 0;
        Hr = stream->Read(Block.data(), CopyBlock, &Read);
        // The end is known by a read of zero bytes and not by a short block. 150000 bytes arrive,
        // for a stream that fills its blocks, as 65536, 65536 and 18928, and the fourth read gives
        // 0.
        if (FAILED(Hr) || Read == 0)
            break;
        DWORD Written = 0;
        // A write that takes fewer bytes than it was given, as on a full disk, counts as a failure
        // too, so a truncated file is not sent as if it were whole.
        if (!WriteFile(File, Block.data(), Read, &Written, NULL) || Written != Read) {
            Hr = E_FAIL;
            break;
        }
    }
    // The close has to come before the delete: this handle shares nothing, so DeleteFileW would be
    // refused while it is open.
    CloseHandle(File);
    if (FAILED(Hr))
        DeleteFileW(path.c_str());
    // The last Read may answer S_FALSE, which is no failure; callers get plain S_OK for it.
    return FAILED(Hr) ? Hr : S_OK;
}

// Base types whose content travels as a file.
bool HasContentFile(LONG base) { return base == 3 || base == 4 || base == 11 || base == 12 || base == 18; }

}  // namespace

// Three roads lead to an upload. Base types without a content file get their text as the
// description; a held stream is written to a work file; otherwise an existing local file or
// m_contentsPath is used. When content cannot be opened or the work file cannot be made, the
// result is S_FALSE with the reason in *status, so a caller must look at more than FAILED.
HRESULT CItemObj::PrepareContentUpload(bool temporary, LONG* status)
{
    *status = 0;
    LONG Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    // An item without a base type is judged by its own type; HasContentFile would otherwise see 0
    // and send a file's content as a description.
    if (Base == 0)
        Base = LvItemNumber(this, &CItemObj::get_TypeNum);
    LvComPtr<IStream> Held;
    // An object that does not offer IStream leaves Held empty, and the item is then treated as one
    // that has only file names.
    if (m_contentsObject != NULL)
        m_contentsObject->QueryInterface(IID_IStream, Held.PutVoid());
    std::u16string Local = LvLocalFileOf(this);
    std::u16string ContentFile = m_contentsPath.IsEmpty() ? u"" : m_contentsPath.Get();
    if (!HasContentFile(Base)) {
        // Items without a file keep their content as their description.
        WString Text;
        // Stays a failure when there is neither a stream nor a path, so that case ends in
        // LVOSTR_E_OPENFILE as an unreadable file does.
        HRESULT Hr = E_FAIL;
        if (Held) {
            Hr = Text.ReadTextStream(Held.Get());
        } else {
            // The local file wins over m_contentsPath here, the same order as in the file roads
            // further down.
            const std::u16string& Path = !Local.empty() ? Local : ContentFile;
            LvComPtr<items::CMemoryStreamOnFile> File;
            File.Attach(Path.empty() ? NULL : new (std::nothrow) items::CMemoryStreamOnFile());
            if (File && SUCCEEDED(File->Open(Path.c_str(), items::StreamFileRead)))
                Hr = Text.ReadTextStream(File.Get());
        }
        Held.Reset();
        if (FAILED(Hr)) {
            *status = LVOSTR_E_OPENFILE;
            return S_FALSE;
        }
        // An empty text is still written, as an empty string and not as NULL, so a description
        // from before does not survive content that is now empty.
        return PutStringProp(this, Text.IsEmpty() ? u"" : Text.GetText(), ItemPropDescription);
    }
    if (Held) {
        // The prepared content goes into a work file of the library's own:
        // the caller's local file (a page whose links were just rewritten
        // for the server, say) keeps what it holds.
        std::u16string Name = LastComponent(!Local.empty() ? Local : ContentFile);
        // Only the bare name stands in the property when MakeLocalWorkFile runs, not the caller's
        // folder. The path is then read back with LvLocalFileOf, and an empty one counts as a
        // failure.
        HRESULT Hr = PutStringProp(this, Name.empty() ? NULL : Name.c_str(), ItemPropName);
        if (SUCCEEDED(Hr))
            Hr = MakeLocalWorkFile(this, false);
        std::u16string Work = LvLocalFileOf(this);
        if (SUCCEEDED(Hr))
            Hr = Work.empty() ? E_FAIL : WriteStreamToFile(Held.Get(), Work);
        Held.Reset();
        if (FAILED(Hr)) {
            // The caller's own local name goes back on failure. m_contentsObject is still held at
            // this point, so the preparation can be tried again.
            PutStringProp(this, Local.empty() ? NULL : Local.c_str(), ItemPropName);
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
        // The work file goes with the item, whatever the caller asked of
        // its own files.
        (void)temporary;
        m_options |= ItemOptAutoDelete;
        // The stream is let go only after the work file is complete. A second call then finds no
        // stream and takes the local file road, where the work file already exists.
        m_contentsObject->Release();
        m_contentsObject = NULL;
        m_options &= ~OptStreamOpenedHere;
        return S_OK;
    }
    if (LvFileExists(Local.c_str()))
        return S_OK;
    if (!LvFileExists(ContentFile.c_str())) {
        *status = LVOSTR_E_OPENFILE;
        return S_FALSE;
    }
    // The content path becomes the local file itself, without a copy, so the upload reads the
    // caller's file in place.
    return PutStringProp(this, ContentFile.c_str(), ItemPropName);
}

// NULL stands both for a missing owner and for a list that FromList does not give;
// UploadCompoundParts takes it as having no parts.
CEnumObj* CItemObj::GetContentsOwnerList() const
{
    CItemObj* Owner = GetContentsOwner();
    return Owner != NULL ? CEnumObj::FromList(Owner->m_childList) : NULL;
}

// Hands the owner's child list to the caller. m_childList is cleared without a Release, so the
// reference it held passes to the caller, who has to release it. A second call returns NULL until
// the owner gets a new list.
IUnknown* CItemObj::TakeContainerFlag()
{
    CItemObj* Owner = GetContentsOwner();
    if (Owner == NULL || Owner->m_childList == NULL)
        return NULL;
    // The lock covers the detach and the clearing of the member together, so code that walks the
    // list under the same lock does not meet a half-moved one.
    LvItemLockHolder Lock;
    IUnknown* Taken = Owner->m_childList;
    CEnumObj::FromList(Taken)->DetachOwner();
    Owner->m_childList = NULL;
    return Taken;
}

namespace {

constexpr DWORD OptInnerCall = 0x800;          // the item is inside another item's operation
constexpr DWORD OptPrivate = 0x800000;         // the item is private
constexpr DWORD OptMailItem = 0x1000000;       // a mail message stored with its parts
constexpr DWORD ModeBackground = 0x2000000;
// The two bits 0x10000 and 0x1, which are ModeSilentErrors and ModeListening, set in one step on
// the container.
constexpr DWORD ModeSilentPart = 0x10001;
// The complement is 0x02800000: a part takes over the item's mode without ModeBackground
// (0x2000000) and without the bit 0x800000. UploadCompoundPart reads the part's result right after
// LVUpload, so a part must not go off into the background.
constexpr DWORD PartModeKept = 0xFD7FFFFF;
constexpr DWORD ModeSilentErrors = 0x10000;
constexpr DWORD ModeListening = 0x1;
constexpr LONG CollectionType = 2;
constexpr UINT MailContainerTitle = 6854;
constexpr UINT ContainerTitle = 6857;

// The item's display name, else its validated file name.
std::u16string ShownName(CItemObj* item)
{
    WString Title;
    GetStringProp(item, ItemPropTitle, Title);
    if (!Title.IsEmpty())
        return Title.GetText();
    return LvItemText(item, &CItemObj::get_ValidatedFileName);
}

// Type and handle together name an item on the server. UploadCompoundPart creates the container as
// long as this is false, and NULL counts as not there.
bool HasTypeAndHandle(CItemObj* item)
{
    return item != NULL && LvItemNumber(item, &CItemObj::get_TypeNum) != 0 &&
           LvItemNumber(item, &CItemObj::get_HandleNum) != 0;
}

// A part the server knows already takes the identity of the container's
// child that holds the same file.
void TakeKnownIdentity(CItemObj* container, CItemObj* part)
{
    CEnumObj* Children = CEnumObj::FromList(container->m_childList);
    if (Children == NULL)
        return;
    // Only file names are compared, without regard to case: a part at "C:\new\Pic.PNG" matches a
    // child at "D:\old\pic.png".
    std::u16string Own = LastComponent(LvLocalFileOf(part));
    LvItemLockHolder Lock;
    for (CItemObj* Child = Children->FirstLive(); Child != NULL; Child = Children->NextLive(Child)) {
        // A part without a local file matches nothing; without this test it would take the
        // identity of the first child that has no file either.
        if (Own.empty() || !LvEqualNoCase(LastComponent(LvLocalFileOf(Child)), Own))
            continue;
        part->put_BaseTypeNum(LvItemNumber(Child, &CItemObj::get_BaseTypeNum));
        part->put_TypeNum(LvItemNumber(Child, &CItemObj::get_TypeNum));
        part->put_HandleNum(LvItemNumber(Child, &CItemObj::get_HandleNum));
        // The first match wins, and later children with the same file name are not looked at.
        // Without a match the part keeps its handle of 0.
        return;
    }
}

}  // namespace

// Creates the container on the server from the item already in m_compoundContainer, whose title
// and folder name are kept, or from a new bound item. It stays in m_compoundContainer also when
// LVCreate fails, so the next attempt uses the same object again.
HRESULT CItemObj::CreateCompoundContainer(LONG* status)
{
    *status = 0;
    std::u16string Title, Name;
    if (m_compoundContainer != NULL) {
        m_compoundContainer->m_gatewayMode = (m_compoundContainer->m_gatewayMode & ~ModeBackground) | ModeSilentPart;
        WString Text;
        GetStringProp(m_compoundContainer, ItemPropTitle, Text);
        Title = Text.IsEmpty() ? u"" : Text.GetText();
        Name = LvLocalFileOf(m_compoundContainer);
    }
    // The new container lies beside the item.
    LONG ParentType = LvItemNumber(this, &CItemObj::get_ParentTypeNum);
    LONG Parent = LvItemNumber(this, &CItemObj::get_ParentHandleNum);
    // The container is placed by the item's own parent, so an item whose parent type or handle is
    // unknown cannot have one.
    if (ParentType == 0 || Parent == 0) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (Title.empty()) {
        WString Made;
        if (!Made.FormatResource((m_options & OptMailItem) ? MailContainerTitle : ContainerTitle, ShownName(this).c_str()))
            return E_OUTOFMEMORY;
        Title = Made.GetText();
    }
    if (m_compoundContainer == NULL) {
        CItemObj* Made = NULL;
        HRESULT Hr = LvNewBoundItem(this, &Made);
        if (FAILED(Hr))
            return Hr;
        m_compoundContainer = Made;    // the item holds the reference
    }
    CItemObj* Container = m_compoundContainer;
    // Set for a container that was there before as well: its old parent is replaced by the item's
    // present one.
    Container->put_TypeNum(CollectionType);
    Container->put_ParentTypeNum(ParentType);
    Container->put_ParentHandleNum(Parent);
    LvPutItemText(Container, &CItemObj::put_Title, Title);
    // The container's local file is the folder of the parts, not a file
    // the creation would send.
    PutStringProp(Container, NULL, ItemPropName);
    if (m_options & OptPrivate) {
        VARIANT_BOOL Private = VARIANT_FALSE;
        get_IsPrivate(&Private);
        Container->put_IsPrivate(Private);
        Container->m_options |= OptPrivate;
    }
    HRESULT Hr = Container->LVCreate(status);
    // The folder name goes back before the result is looked at, so a failed creation does not lose
    // it.
    if (!Name.empty())
        PutStringProp(Container, Name.c_str(), ItemPropName);
    // A nonzero status counts as a failure even beside S_OK. It is turned into S_FALSE because the
    // callers go on only when they see S_OK.
    if (Hr != S_OK || *status != 0) {
        CopyErrorState(Container, this);
        return Hr != S_OK ? Hr : S_FALSE;
    }
    return S_OK;
}

// Sends one part, lending it the item's server binding, status object and mode for the time of the
// upload. A missing or empty part counts as done.
HRESULT CItemObj::UploadCompoundPart(CItemObj* part, LONG* status)
{
    *status = 0;
    if (part == NULL || IsEmptyItem(part))
        return S_OK;
    if (LvItemNumber(part, &CItemObj::get_HandleNum) == 0) {
        // The container is made when the first part without a handle needs it; later parts find
        // its type and handle and share it.
        if (!HasTypeAndHandle(m_compoundContainer)) {
            HRESULT Hr = CreateCompoundContainer(status);
            if (Hr != S_OK)
                return Hr;
        }
        part->put_ParentTypeNum(LvItemNumber(m_compoundContainer, &CItemObj::get_TypeNum));
        part->put_ParentHandleNum(LvItemNumber(m_compoundContainer, &CItemObj::get_HandleNum));
        TakeKnownIdentity(m_compoundContainer, part);
    } else if (m_options & OptInnerCall) {
        return S_OK;
    }
    // A part that has a map id or a gateway of its own keeps that binding.
    if (part->m_serverMapId == 0 && part->m_gateway == NULL)
        CopyServerBinding(this, static_cast<IItemObj*>(part));
    DWORD Mode = part->m_gatewayMode;
    IUnknown* Status = part->m_statusObject;
    // This reference keeps the part's own status object alive while the item's is shared with it.
    // It goes back into m_statusObject after the upload, so it is not released separately.
    if (Status != NULL)
        Status->AddRef();
    ShareStatusObjects(this, part);
    part->m_gatewayMode = (m_gatewayMode & PartModeKept) | ModeSilentErrors;
    if (m_statusObject == NULL)
        part->m_gatewayMode |= ModeListening;
    if (m_options & OptPrivate)
        part->put_IsPrivate(VARIANT_TRUE);
    SetClientPropText(part, u"ShowInOutlookClient", u"0");
    // Type 3 is only the fallback: TakeKnownIdentity may already have given the part the type of
    // the matching child.
    if (LvItemNumber(part, &CItemObj::get_TypeNum) == 0)
        part->put_TypeNum(3);
    HRESULT Hr = part->LVUpload(status);
    // Mode and status object are restored before the result is tested, so a failed part does not
    // keep the lent ones.
    part->m_gatewayMode = Mode;
    if (part->m_statusObject != NULL)
        part->m_statusObject->Release();
    part->m_statusObject = Status;
    if (Hr != S_OK || *status != 0) {
        CopyErrorState(part, this);
        return Hr != S_OK ? Hr : S_FALSE;
    }
    return S_OK;
}

// Sends the first contents item and then the owner's list. The list is not started unless the
// first item ended with S_OK.
HRESULT CItemObj::FindCompoundPart(LONG* status)
{
    *status = 0;
    CItemObj* Source = GetFirstContentsItem();
    if (Source != NULL) {
        HRESULT Hr = UploadCompoundPart(Source, status);
        if (Hr != S_OK)
            return Hr;
    }
    return UploadCompoundParts(status);
}

HRESULT CItemObj::UploadCompoundParts(LONG* status)
{
    *status = 0;
    CEnumObj* Parts = GetContentsOwnerList();
    std::vector<LvComPtr<CItemObj>> Held;
    if (Parts != NULL) {
        // The lock is held only while references are gathered. The uploads run after it is
        // released, and the references keep the parts alive should the list change meanwhile.
        LvItemLockHolder Lock;
        for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part))
            Held.push_back(LvComPtr<CItemObj>(Part));
    }
    HRESULT Hr = S_OK;
    for (LvComPtr<CItemObj>& Part : Held) {
        // After the first failure the remaining parts are only released. Calling
        // UploadCompoundPart again would set *status to 0 and lose the reason.
        if (Hr == S_OK)
            Hr = UploadCompoundPart(Part.Get(), status);
        Part.Reset();
    }
    return Hr;
}
