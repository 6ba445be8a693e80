// LVLoadProps, LVLoadProps2 and LVSaveProps: the item's properties read
// from the server into its record by the masks its type and the flags
// choose, and written back, a user's changed password then used for a
// new logon and dropped from the record.
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemframe.h"
#include "items/itemloadprops.h"
#include "items/itemoperations.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemnotices.h"
#include "items/itemresults.h"
#include "items/itemschema.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/itemversion.h"
#include "items/nameconflict.h"
#include "items/parentsfile.h"
#include "items/taskrequests.h"
#include "items/uploadhelper.h"
#include "items/downloadhelpers.h"
#include "items/mailobj.h"
#include "items/tempfiles.h"
#include "items/versionrequests.h"

#include "gateway/objects/mailconverter.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <algorithm>
#include <string>
#include <vector>

// After a user item's save: its changed password logs on anew.
static HRESULT UpdateOwnPassword(CItemObj* item, LONG* status);

// The parent of that type and handle among the item's parents becomes
// its parent item: S_OK, S_FALSE when nothing was to be done, the
// HRESULT of ERROR_FILE_NOT_FOUND when none fits.
static HRESULT AttachParentByHandle(CItemObj* item, LONG type, LONG handle);

// The groups of the list whose members hold the item become its parents.
static HRESULT AttachContainingGroups(CItemObj* item, CEnumObj* list, LONG* status);

namespace {

// Flags of DoLoadProps.
constexpr LONG LoadPropNames = 0x1;
constexpr LONG LoadMarkOnly = 0x2;
constexpr LONG LoadEverything = 0x4;
constexpr LONG LoadNoPreloadMark = 0x10;
constexpr LONG LoadNamesAsCoreBits = 0x20;
// Either bit is enough to choose the task branch of LoadPropsFromServer; the request made there
// receives the flags and can tell the two apart.
constexpr LONG LoadTaskFlags = 0x100 | 0x200;
constexpr LONG LoadMailContent = 0x1000;

constexpr DWORD OptPreloadCustom = 0x100000;
constexpr DWORD OptChildrenLoaded = 0x800;
constexpr DWORD TaskModes = LvTaskModeWaited | LvTaskModeBackground;
// CopyTo: a version's record into its document item.
constexpr LONG CopyVersionRecord = 9742;
// Major version in the high word and minor in the low one, as TakeServerFacts splits them, so this
// is 3.0.
constexpr DWORD ParentsVersion = 0x30000;

// Listed property names that are the server's own bookkeeping.
const WCHAR* const UnloadableDavProperties[] = {
    u"rm_instance_handle", u"webdav_title",     u"locale",
    u"isroot",             u"resourcetype",     u"getclassificationdatalist",
    u"classificationdata", u"addemailattachmentstoset", u"isClassified",
    u"getrecordname",      u"getclassificationdata",    u"readyForDeclare",
    u"getrmpropertymap",
};

// One name for both uses: UpdateOwnPassword reads the password under it and DropPassword empties
// it.
const WCHAR PasswordProperty[] = u"password";

LONG NumberOf(CItemObj* item, HRESULT (CItemObj::*get)(LONG*)) { return LvItemNumber(item, get); }

// The load asks for its property masks with this VT_BOOL argument, while LVSaveProps passes a
// VT_I4 zero to the same getters.
VARIANT BoolArgument(bool value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BOOL;
    V.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

// The names of the reply's properties stored as empty custom properties,
// or as the core bits they stand for; the core mask they make.
HRESULT LoadPropNamesInto(CItemObj* item, IGatewayHandler* handler, LONG flags, LONG* core, LONG* status)
{
    LvComPtr<IXMLDOMNodeList> Names;
    HRESULT Hr = LvRequestPropNames(handler, item, Names.Put(), status);
    // The item's own operation status, when set, replaces the request's, and S_FALSE makes
    // LoadPropsFromServer stop with it.
    if (FAILED(Hr) || *status != 0 || Names.Get() == NULL) {
        *status = item->m_operationStatus != 0 ? item->m_operationStatus : *status;
        return S_FALSE;
    }
    DWORD Mask = 0;
    LONG Count = 0;
    Names->get_length(&Count);
    for (LONG At = 0; At < Count; At++) {
        LvComPtr<IXMLDOMNode> Node;
        LvBstr Name;
        if (FAILED(Names->get_item(At, Node.Put())) || !Node || FAILED(Node->get_nodeName(Name.Put())) ||
            Name.Get() == NULL)
            continue;
        std::u16string Text(Name.Get(), SysStringLen(Name.Get()));
        DWORD CoreBit = 0;
        // The names "children", "parent" and "acl" become bits instead of custom properties, but
        // only with LoadNamesAsCoreBits. "children" and "acl" together give 0x8800.
        if (flags & LoadNamesAsCoreBits)
            CoreBit = Text == u"children" ? 0x8000 : Text == u"parent" ? ItemPropParents : Text == u"acl" ? 0x800 : 0;
        if (CoreBit != 0) {
            Mask |= CoreBit;
        } else if (LvIsLoadableDavProperty(Text.c_str())) {
            LvBstr Stored(Text.c_str());
            LvVariant Empty;
            Empty.Value.vt = VT_BSTR;
            Empty.Value.bstrVal = SysAllocString(u"");
            // Bit 0x1 is set only once a name was really stored, so names that are not loadable or
            // could not be put leave it clear.
            if (SUCCEEDED(item->put_CustomProp(Stored.Get(), LvxTypeText, Empty.Value)))
                Mask |= 0x1;
        }
    }
    // Without LoadEverything the other 31 bits are all set, so the mask is 0xFFFFFFFE, or
    // 0xFFFFFFFF when custom names were stored. With LoadEverything only the bits found among the
    // names stay.
    if (!(flags & LoadEverything))
        Mask |= 0xFFFFFFFE;
    *core = (LONG)Mask;
    return S_OK;
}

// A version root's record becomes the record of its current version.
HRESULT LoadCurrentVersion(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    HRESULT Hr = LoadVersionList(item, handler, status);
    // The version list is the item's no longer: this call takes its reference.
    LvComPtr<IUnknown> Listed;
    // Attach takes over the reference without adding one, and the slot is emptied before any
    // return below, so it is released exactly once on each path.
    Listed.Attach(item->m_childList);
    item->m_childList = NULL;
    LvComPtr<IEnumObj> List;
    if (Listed) {
        Listed.As(IID_IEnumObj, &List);
        Listed.Reset();
    }
    if (FAILED(Hr) || *status != 0 || List.Get() == NULL) {
        *status = LVOSTR_E_FAIL;
        return S_FALSE;
    }
    LONG Wanted = NumberOf(item, &CItemObj::get_VersionNum);
    LvComPtr<CItemObj> Match;
    LvForEachListed(List.Get(), [&](IDispatch* listed) {
        CItemObj* Version = LvOwnItemOf(listed);
        // Returning false ends the walk at the first version that matches; an entry that is not
        // one of our own items is passed over.
        if (Version != NULL && NumberOf(Version, &CItemObj::get_VersionNum) == Wanted) {
            // Match keeps a reference of its own to the version it found.
            Match.Assign(Version);
            return false;
        }
        return true;
    });
    if (!Match) {
        *status = LVOSTR_E_FAIL;
        return S_FALSE;
    }
    // The version works in the item's gateway mode but without the waited and background bits,
    // since its properties are loaded within this call.
    Match->m_gatewayMode = item->m_gatewayMode & ~TaskModes;
    Hr = LoadVersionInfo(Match.Get(), handler, status);
    if (SUCCEEDED(Hr) && *status == 0) {
        LONG Length = NumberOf(item, &CItemObj::get_Length);
        // Number, type and length are put back after the load because the copy below writes this
        // record into the item, which should keep the length it had and the version number it was
        // asked for.
        Match->put_VersionNum(Wanted);
        Match->put_TypeNum(12);
        Match->put_Length(Length);
        if (NumberOf(Match.Get(), &CItemObj::get_ParentHandleNum) == 0)
            Match->put_ParentItemObject(static_cast<IItemObj*>(item));
        // The version carries the reduced mode, so the item's own is remembered and restored after
        // the copy, whether or not that succeeded.
        DWORD Mode = item->m_gatewayMode;
        LONG Copied = 0;
        Hr = Match->CopyTo(static_cast<IItemObj*>(item), CopyVersionRecord, &Copied);
        item->m_gatewayMode = Mode;
    }
    Match.Reset();
    return LvRequestResult(Hr, *status);
}

// What a Server item learns of its server with its properties.
void TakeServerFacts(CItemObj* item, IGatewayHandler* handler)
{
    DWORD Version = LvGatewayVersionNumber(handler);
    VARIANT Number;
    VariantInit(&Number);
    Number.vt = VT_I4;
    // High word major, low word minor: 0x50001 is stored as 5 and 1.
    Number.lVal = (LONG)(Version >> 16);
    PutCustomProp(item, 0, LvxTypeInteger, u"LVServer MajorVersion", &Number);
    Number.lVal = (LONG)(Version & 0xFFFF);
    PutCustomProp(item, 0, LvxTypeInteger, u"LVServer MinorVersion", &Number);
    LvBstr Token;
    LONG User = 0, Status = 0;
    if (SUCCEEDED(handler->GetAuthToken(Token.Put(), &User, &Status))) {
        LvVariant Text;
        Text.Value.vt = VT_BSTR;
        // Detach hands the string over to Text, which frees it, so Token must not free it as well.
        // A missing token is stored as an empty text.
        Text.Value.bstrVal = Token.Get() != NULL ? Token.Detach() : SysAllocString(u"");
        PutCustomProp(item, 0, LvxTypeString, u"LVServer AuthToken", &Text.Value);
    }
    DATE Time = 0;
    // A time that cannot be read leaves its field as it was and does not fail the load. The two
    // fields come from different clocks, the handler's LV time and its local time.
    if (SUCCEEDED(handler->get_LVTime(&Time)))
        item->put_TimeAccessed(Time);
    if (SUCCEEDED(handler->get_LocalTime(&Time)))
        item->put_TimeModified(Time);
}

// The groups of the user's parents file that hold the user become its
// parents.
void AttachGroupsFromParentsFile(CItemObj* item)
{
    WCHAR File[MAX_PATH];
    if (LvParentsCacheFile(item, File) == 0)
        return;
    LvComPtr<CEnumObj> Groups;
    if (FAILED(LvLoadParents(File, Groups.Put())) || !Groups)
        return;
    LONG Status = 0;
    // The status is dropped on purpose of the signature: this function returns nothing, so a
    // missing file or failed attachment does not change the result of the load.
    AttachContainingGroups(item, Groups.Get(), &Status);
}

// The server object's logon result as a status of the password save.
LONG LogonStatus(LONG result, IDispatch* server)
{
    switch (result) {
    case 0: {
        LvVariant Cached;
        if (FAILED(Dispatch_CallByName(server, u"CacheCredentials", DISPATCH_METHOD, {}, Cached.Put())))
            return LVOSTR_E_FAIL;
        // When the result does not convert to a number, its type stays something else and the next
        // line gives 0, which means success.
        VariantChangeType(&Cached.Value, &Cached.Value, 0, VT_I4);
        return Cached.Value.vt == VT_I4 ? Cached.Value.lVal : 0;
    }
    case 2:
        return -1;
    case 5:
        return 0;
    case -600:
    case -501:
        return LVOSTR_E_LOGIN;
    default:
        return LVOSTR_E_LOGIN_REFUSED;
    }
}

// The password of the item's record, which no later copy of the record is
// to carry.
void DropPassword(CItemObj* item)
{
    VARIANT Empty;
    // An empty variant takes the place of the text. LVSaveProps does this after the request for a
    // user item, whether the save succeeded or not.
    VariantInit(&Empty);
    PutCustomProp(item, 0, LvxTypeString, PasswordProperty, &Empty);
}

constexpr int MailExtensionChars = 8;
constexpr LONG ItemClassMailMessage = 19;
constexpr LONG MailFileOptions = 0x20000400;

// The message file of an item that has none: a file of the Cache folder
// named by the server map and the item, downloaded when it is not there.
HRESULT FetchMailFile(IGatewayHandler* handler, CItemObj* item, const WCHAR* extension, LONG* status)
{
    std::u16string Path;
    // With a server map the name is the same on each call, so a file fetched earlier is found
    // again. Without one a new name is made.
    LONG Map = LvItemNumber(item, &CItemObj::get_LVServerMapId);
    if (Map != 0) {
        // A missing or empty title is replaced by the item's handle, so the file name still tells
        // items apart.
        WString Title;
        if (GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty())
            Title.Assign(LvItemText(item, &CItemObj::get_Handle).c_str());
        // The title comes from the server: one component of the Cache folder.
        WCHAR Prefix[16];
        // The map number is written in hexadecimal: 26 gives "s1A_". Even eight digits take only
        // 11 characters with the terminator, so 16 are enough.
        swprintf_s(Prefix, 16, u"s%X_", (unsigned)Map);
        std::u16string Name = LvSafeComponent(Prefix + std::u16string(Title.IsEmpty() ? u"" : Title.GetText()) +
                                              extension);
        WCHAR Buffer[TempNameChars];
        if (LvCachePath(Buffer, Name.c_str()) == 0) {
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
        Path = Buffer;
        WCHAR Cache[TempNameChars];
        LvCachePath(Cache, u"");
        // A path as long as the buffer may have been cut short and is refused. The other two tests
        // keep the file directly in the Cache folder: the path must begin with it and have no
        // separator after it.
        if (Path.size() >= TempNameChars - 1 || Path.compare(0, wcslen(Cache), Cache) != 0 ||
            Path.find_first_of(u"\\/", wcslen(Cache)) != std::u16string::npos) {
            *status = LVOSTR_E_CREATEFILE;
            return S_FALSE;
        }
    } else {
        LvBstr Name;
        Name.Attach(LvNewItemListFileName(extension));
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Name.Get());
        Path = Name.Get();
    }
    // A file that is there already is used as it stands, without asking the server.
    if (GetFileAttributesW(Path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        WString Kept;
        bool HadLocal = GetStringProp(item, ItemPropName, Kept) == 0;
        // The download finds its target in the item's name property, so the path has to be stored
        // before the request.
        PutStringProp(item, Path.c_str(), ItemPropName);
        BeginGatewayRequest(handler, item);
        HRESULT Hr = LvGuardedRequest(status, [&]() {
            return handler->Download(0, static_cast<IItemObj*>(item), NULL, status);
        });
        EndGatewayRequest(item, handler);
        if (FAILED(Hr) || *status != 0) {
            // A failed download must not leave the item naming a file that did not arrive, so the
            // earlier name comes back, or none if there was none.
            PutStringProp(item, HadLocal && !Kept.IsEmpty() ? Kept.GetText() : NULL, ItemPropName);
            return FAILED(Hr) ? Hr : S_FALSE;
        }
    }
    // Needed when the file was found and no download ran: LoadMailMessageProps asks the item for
    // its local file right after this.
    return PutStringProp(item, Path.c_str(), ItemPropName);
}

// A message file of another kind, read by the outside mail converter.
HRESULT ReadMailFile(CItemObj* item, const std::u16string& path, LONG* status)
{
    LvComPtr<ILvMapiPropParser> Converter;
    if (FAILED(CoCreateInstance(CLSID_LvMailFileConverter, NULL, CLSCTX_INPROC_SERVER, IID_ILvMapiPropParser,
                                Converter.PutVoid())) ||
        !Converter) {
        *status = LVOSTR_E_LIBOPEN;
        return S_FALSE;
    }
    LONG Opened = 0;
    HRESULT Hr = Converter->Open(0, &Opened);
    // Open can fail in two ways, by its HRESULT or by its own code. The code goes into the status
    // below, and the file is read only when both are good.
    if (SUCCEEDED(Hr) && Opened == 0) {
        LvVariant Path;
        VARIANT Options;
        VariantInit(&Options);
        Path.Value.vt = VT_BSTR;
        Path.Value.bstrVal = SysAllocStringLen(path.data(), (UINT)path.size());
        Options.vt = VT_I4;
        Options.lVal = MailFileOptions;
        Hr = Path.Value.bstrVal != NULL
                 ? Converter->ReadMessageFile(Path.Value, static_cast<IItemObj*>(item), Options, status)
                 : E_OUTOFMEMORY;
    } else if (SUCCEEDED(Hr)) {
        *status = Opened;
    }
    // Close is called on every path once the converter exists, even when Open failed.
    Converter->Close();
    return LvRequestResult(Hr, *status);
}
}  // namespace

bool LvIsLoadableDavProperty(const WCHAR* name)
{
    for (const WCHAR* Unloadable : UnloadableDavProperties)
        if (_wcsicmp(name, Unloadable) == 0)
            return false;
    return true;
}

HRESULT CItemObj::LVLoadProps(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    return DoLoadProps(0, pRes);
}

HRESULT CItemObj::LVLoadProps2(VARIANT Flags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    // Any other variant type, a missing argument included, counts as flags 0, which is the same
    // load as LVLoadProps.
    LONG Value = Flags.vt == VT_I4 ? Flags.lVal : Flags.vt == VT_I2 ? Flags.iVal : 0;
    return DoLoadProps(Value, pRes);
}

// Does the checks that need no server, lets a task take the operation over if it will, and
// otherwise gets a handler and goes on to LoadPropsFromServer.
HRESULT CItemObj::DoLoadProps(LONG flags, LONG* status)
{
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *status = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    RaiseOpen();
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_I4;
    Argument.lVal = flags;
    HRESULT Tasked = S_OK;
    // True means that the task has dealt with the call, and its result is returned as it is; going
    // on would load a second time.
    if (LvTaskContext::RunOperationTask(this, LvTaskLoadProps, &Argument, ItemCaptionLoadProps, status, &Tasked))
        return Tasked;
    LONG Type = NumberOf(this, &CItemObj::get_TypeNum);
    // A message read from its own local file needs no object on the server.
    std::u16string Local = (flags & LoadMailContent) ? LvLocalFileOf(this) : std::u16string();
    bool OwnFile = !Local.empty() && GetFileAttributesW(Local.c_str()) != INVALID_FILE_ATTRIBUTES;
    // A server item, type 1, needs no number. Higher types need one unless their own local file
    // can be read instead, and type 0 is refused outright.
    if (Type == 0 || (Type > 1 && NumberOf(this, &CItemObj::get_HandleNum) == 0 && !OwnFile)) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionLoadProps, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    return LoadPropsFromServer(Handler.Get(), flags, status);
}

// Chooses two masks, core properties and class properties, from the flags and the item's type,
// then makes one GetProps request and links the item to its parents. Versions, mail content and
// tasks leave early for requests of their own.
HRESULT CItemObj::LoadPropsFromServer(IGatewayHandler* handler, LONG flags, LONG* status)
{
    *status = 0;
    LONG Type = NumberOf(this, &CItemObj::get_TypeNum);
    if (Type == 12)
        return LoadVersionInfo(this, handler, status);
    if (Type == 4 && !(m_excludedCoreProps & 0x20))
        return LoadCurrentVersion(this, handler, status);

    // The preload mark is switched only for the moment in which the masks are computed, so its
    // earlier state is kept here and OptionsAfter holds what it shall be afterwards.
    DWORD OptionsBefore = m_options & OptPreloadCustom;
    DWORD OptionsAfter = OptionsBefore;
    LONG Core = 0, Class = 0;
    if (flags & LoadPropNames) {
        HRESULT Hr = LoadPropNamesInto(this, handler, flags, &Core, status);
        if (Hr != S_OK)
            return Hr;
        OptionsAfter = 0;
    } else if (flags & LoadMarkOnly) {
        // Both masks stay 0 here: the call sets the mark, asks the server for nothing and ends
        // with LVOSTR_NOCHANGE below.
        OptionsAfter = OptPreloadCustom;
    } else if (flags & LoadEverything) {
        Core = (LONG)0xFFFFFFFF;
        // The top four bits of the item's excluded class mask are carried over and the lower 28
        // all set: 0x20000005 gives 0x2FFFFFFF. With no top bits no class properties are asked
        // for.
        Class = m_excludedProps >= 0x10000000 ? (LONG)(m_excludedProps | 0x0FFFFFFF) : 0;
    } else if (!(flags & LoadTaskFlags)) {
        // The mark has to be on while the getters run, since they work from the item's options;
        // the line after them puts the old state back.
        if (!(m_excludedCoreProps & 0x1) && !(flags & LoadNoPreloadMark))
            m_options |= OptPreloadCustom;
        get_CorePropIds(BoolArgument(true), &Core);
        get_PropIds(BoolArgument(true), &Class);
        m_options = (m_options & ~OptPreloadCustom) | OptionsBefore;
        if (flags & LoadMailContent)
            return LoadMailMessageProps(handler, status, this);
    } else if (Type == ItemUserType && NumberOf(this, &CItemObj::get_HandleNum) != 0) {
        return LoadUserTasks(handler, flags, status);
    } else if (NumberOf(this, &CItemObj::get_BaseTypeNum) == 3) {
        return LoadTaskDescriptions(handler, flags, status);
    } else {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    LvApplyExclusions(this, &Core, &Class);
    m_options = (m_options & ~OptPreloadCustom) | OptionsAfter;
    // The top four bits of Class alone ask for nothing, so Core 0 with Class 0x20000000 also ends
    // here. No request is made, and the call still returns S_OK.
    if (Core == 0 && (Class & 0x0FFFFFFF) == 0) {
        *status = LVOSTR_NOCHANGE;
        return S_OK;
    }

    // Read before the request because GetProps writes into this same item; afterwards they tell
    // which of the loaded parents it was attached to.
    LONG ParentHandle = NumberOf(this, &CItemObj::get_ParentHandleNum);
    LONG ParentType = ParentHandle != 0 ? NumberOf(this, &CItemObj::get_ParentTypeNum) : 0;
    BeginGatewayRequest(handler, this);
    HRESULT Hr = LvGuardedRequest(status, [&]() { return handler->GetProps(Core, Class, static_cast<IItemObj*>(this), status); });
    // The request is ended even when it failed, and an error in ending it counts only if the
    // request itself went well, so the first error is the one reported.
    HRESULT Ended = EndGatewayRequest(this, handler);
    if (SUCCEEDED(Hr) && FAILED(Ended))
        Hr = Ended;
    if (SUCCEEDED(Hr) && *status == 0) {
        if (Type == 1) {
            TakeServerFacts(this, handler);
        } else if (Type == ItemUserType || Type == 15) {
            // The parents file is used only when parents were asked for, the server is 3.0 or
            // later and the item has no child list.
            if ((Core & ItemPropParents) && LvGatewayVersionNumber(handler) >= ParentsVersion && m_childList == NULL)
                AttachGroupsFromParentsFile(this);
            AttachParentByHandle(this, ParentType, ParentHandle);
        } else if (!(m_options & OptChildrenLoaded)) {
            // The result is ignored, so a parent that cannot be found again does not turn a good
            // load into a failure.
            AttachParentByHandle(this, ParentType, ParentHandle);
            DATE Time = 0;
            if (SUCCEEDED(handler->get_LVTime(&Time)))
                put_TimeAccessed(Time);
            RefreshLinks();
        }
    }
    return LvRequestResult(Hr, *status);
}

HRESULT CItemObj::LoadMailMessageProps(IGatewayHandler* handler, LONG* status, CItemObj* item)
{
    *status = 0;
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    if (Base != 3 && Base != ItemClassMailMessage) {
        *status = LVOSTR_E_BADPARAM;
        return E_INVALIDARG;
    }
    WString Extension;
    if (GetContentExtension(Extension, item, MailExtensionChars, true) != S_OK || Extension.IsEmpty()) {
        *status = LVOSTR_E_CREATEFILE;
        return S_FALSE;
    }
    std::u16string Local = LvLocalFileOf(item);
    // The server is asked only when the item has no local file or the file is gone. FetchMailFile
    // then stores the path, so the local name is read anew.
    if (Local.empty() || GetFileAttributesW(Local.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HRESULT Hr = FetchMailFile(handler, item, Extension.GetText(), status);
        if (Hr != S_OK)
            return Hr;
        Local = LvLocalFileOf(item);
    }
    // Only ".eml", in any case, is read by the message reader below; every other extension goes to
    // the converter.
    if (_wcsicmp(Extension.GetText(), u".eml") != 0)
        return ReadMailFile(item, Local, status);
    LvMailObjToItemObj2 Mail(item);
    if (FAILED(Mail.m_lastResult = CoCreateInstance(CLSID_LvMessageReader, NULL, CLSCTX_INPROC_SERVER,
                                                    IID_ILvMessageReader, (void**)&Mail.m_reader))) {
        *status = LVOSTR_E_LIBOPEN;
        return S_FALSE;
    }
    if (!Mail.Open(Local.c_str())) {
        *status = LVOSTR_E_DATACORRUPTED;
        return S_FALSE;
    }
    // A mail message also takes its body and its attachments, which its
    // upload sends as its parts; a document only its header fields.
    bool Whole = Base == ItemClassMailMessage && CEnumObj::FromList(item->m_childList) == NULL;
    // Headers are read first and are enough for a document. A message that already has a child
    // list is read in the same way, so no parts are added to that list.
    if (!Mail.Headers() || (Whole && (!Mail.Body() || !Mail.Parts()))) {
        *status = LVOSTR_E_PARSEREQUEST;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CItemObj::LVSaveProps(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG Type = NumberOf(this, &CItemObj::get_TypeNum);
    // Unlike loading, saving needs a type of at least 2 and a handle number, so a server item is
    // refused.
    if (Type < 2 || NumberOf(this, &CItemObj::get_HandleNum) == 0) {
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    RaiseOpen();
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskSaveProps, NULL, ItemCaptionSaveProps, pRes, &Tasked))
        return Tasked;
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(this, ItemCaptionSaveProps, Handler.Put());
    if (Code != 0) {
        *pRes = Code;
        return S_FALSE;
    }
    // An alias for the caller's result, so the lambda, the helper and the password step all write
    // to the same place.
    LONG& Status = *pRes;
    Status = 0;
    if (Type == ItemUserType && LvxInfo_HasNamedProp(m_infoBlock, u"LVXTaskUpdate taskid") == 0) {
        // A user's answer to a task is a task update, not a change of the user.
        BeginGatewayRequest(Handler.Get(), this);
        HRESULT Hr = SaveTaskUpdate(this, Handler.Get(), &Status);
        // The reply's HTTP code stays the item's error code.
        LONG Code = m_errorCode;
        HRESULT Ended = EndGatewayRequest(this, Handler.Get());
        if (Hr == S_OK && Status == 0)
            m_errorCode = Code;
        return FAILED(Hr) ? Hr : FAILED(Ended) ? Ended : LvRequestResult(Hr, Status);
    }
    UploadHelper* Helper = NULL;
    HRESULT Prepared = LvChoosePropertySaveHelper(this, Handler.Get(), &Helper, &Status);
    // The helper may be missing, and then the properties are saved without its steps. Its
    // PreProcess must succeed before anything is sent.
    if (Prepared == S_OK && Helper != NULL)
        Prepared = Helper->PreProcess(&Status);
    if (Prepared != S_OK) {
        // Deleting is harmless when no helper was chosen, so one exit serves both cases.
        delete Helper;
        return Prepared;
    }

    LONG Core = 0, Class = 0;
    VARIANT Held;
    VariantInit(&Held);
    Held.vt = VT_I4;
    Held.lVal = 0;
    get_CorePropIds(Held, &Core);
    LONG Owner = 0;
    WString OwnerName;
    LvComPtr<IItemSchema> OwnerEntry;
    // The owner bit is added by hand only when the record has an owner and the item's schema has
    // no "entityowner" entry.
    if (GetUserProp(this, ItemPropOwner, &Owner, OwnerName) == 0 &&
        FAILED(FindSchemaProp(this, u"entityowner", OwnerEntry.Put())))
        Core |= ItemPropOwner;
    get_PropIds(Held, &Class);
    LvApplyExclusions(this, &Core, &Class);

    BeginGatewayRequest(Handler.Get(), this);
    // The later steps run only after SetProps has succeeded. Clearing the cache and telling the
    // change monitor do not depend on the helper or the password, because the server's data has
    // changed by then in any case.
    HRESULT Hr = LvGuardedRequest(&Status, [&]() {
        HRESULT Made = Handler->SetProps(Core, Class, static_cast<IItemObj*>(this), &Status);
        if (SUCCEEDED(Made) && Status == 0) {
            ResolveUserNames(this, Handler.Get(), false);
            if (Helper != NULL)
                Made = Helper->PostProcess(Core, Class, &Status);
            if (Type == ItemUserType && SUCCEEDED(Made) && Status == 0)
                Made = UpdateOwnPassword(this, &Status);
            ClearContainerCache(this, Handler.Get());
            LvNotifyChangeMonitor(this, 32);
        }
        return Made;
    });
    // Comes after the request because UpdateOwnPassword still reads the password from the record
    // during it.
    if (Type == ItemUserType)
        DropPassword(this);
    HRESULT Ended = EndGatewayRequest(this, Handler.Get());
    if (SUCCEEDED(Hr) && FAILED(Ended))
        Hr = Ended;
    // The helper was chosen with this handler, so it goes first, while the handler is still held.
    delete Helper;
    Handler.Reset();
    return LvRequestResult(Hr, Status);
}

static HRESULT UpdateOwnPassword(CItemObj* item, LONG* status)
{
    *status = 0;
    WString UserName;
    if (GetStringProp(item, ItemPropUserName, UserName) != 0)
        return S_OK;
    LvVariant Password;
    // An absent or empty password means that the save did not change it, so no new logon is tried.
    if (GetCustomProp(item, 0, LvxTypeString, PasswordProperty, Password.Put()) != S_OK ||
        Password.Value.vt != VT_BSTR || SysStringLen(Password.Value.bstrVal) == 0)
        return S_OK;
    return LvGuardedRequest(status, [&]() {
        LvComPtr<IDispatch> Server;
        LONG Error = 0;
        HRESULT Hr = GetServerMap(item, Server.Put(), &Error);
        if (FAILED(Hr) || !Server) {
            *status = LVOSTR_E_FAIL;
            return S_FALSE;
        }
        {
            LvVariant Name;
            Name.Value.vt = VT_BSTR;
            Name.Value.bstrVal = SysAllocString(UserName.GetText());
            Hr = Dispatch_PutProperty(Server.Get(), u"UserName", Name.Value);
        }
        if (SUCCEEDED(Hr))
            Hr = Dispatch_PutProperty(Server.Get(), u"Password", Password.Value);
        LvVariant Result;
        // Name and password must both be set before the logon is tried; the first step that fails
        // skips the rest.
        if (SUCCEEDED(Hr))
            Hr = Dispatch_CallByName(Server.Get(), u"AuthenticateUser", DISPATCH_METHOD, {}, Result.Put());
        if (FAILED(Hr)) {
            *status = LVOSTR_E_FAIL;
        } else {
            VariantChangeType(&Result.Value, &Result.Value, 0, VT_I4);
            *status = LogonStatus(Result.Value.vt == VT_I4 ? Result.Value.lVal : 0, Server.Get());
        }
        VARIANT None;
        VariantInit(&None);
        None.vt = VT_BSTR;
        None.bstrVal = NULL;
        // The password is taken out of the server object whatever the outcome. It must wait until
        // LogonStatus is done, which may have the object cache its credentials. A null BSTR counts
        // as an empty string.
        Dispatch_PutProperty(Server.Get(), u"Password", None);
        return FAILED(Hr) ? Hr : S_OK;
    });
}

static HRESULT AttachParentByHandle(CItemObj* item, LONG type, LONG handle)
{
    if (type == 0 || handle == 0 || NumberOf(item, &CItemObj::get_ParentCount) == 0)
        return S_FALSE;
    // If the item still has the right parent object there is nothing to do. Its type must match
    // too, since the number alone does not show that it is the same parent.
    if (handle == NumberOf(item, &CItemObj::get_ParentHandleNum)) {
        LvComPtr<IDispatch> Parent;
        if (SUCCEEDED(item->get_ParentItemObject(Parent.Put())) && Parent) {
            CItemObj* Own = LvOwnItemOf(Parent.Get());
            LONG ParentType = Own != NULL ? NumberOf(Own, &CItemObj::get_TypeNum) : 0;
            Parent.Reset();
            if (ParentType >= 2 && ParentType == type)
                return S_FALSE;
        }
    }
    LvComPtr<IEnumObj> List;
    {
        LvComPtr<IDispatch> Parents;
        // Flag 1 asks EnumObjects for the parents, built from the record that was just loaded.
        if (FAILED(item->EnumObjects(1, Parents.Put())) || !Parents)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        Parents.As(IID_IEnumObj, &List);
    }
    LvComPtr<IDispatch> Found;
    if (List)
        LvForEachListed(List.Get(), [&](IDispatch* listed) {
            CItemObj* Candidate = LvOwnItemOf(listed);
            // Number and type must both fit. The first match ends the walk, and Found keeps a
            // reference to it after the list is gone.
            if (Candidate != NULL && NumberOf(Candidate, &CItemObj::get_HandleNum) == handle &&
                NumberOf(Candidate, &CItemObj::get_TypeNum) == type) {
                Found.Assign(listed);
                return false;
            }
            return true;
        });
    if (!Found)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    item->put_ParentItemObject(Found.Get());
    return S_OK;
}

static HRESULT AttachContainingGroups(CItemObj* item, CEnumObj* list, LONG* status)
{
    LONG Type = NumberOf(item, &CItemObj::get_TypeNum), Handle = NumberOf(item, &CItemObj::get_HandleNum);
    // Groups to be dropped are gathered first and removed after the walk, so the list does not
    // change while it is being walked.
    std::vector<LvComPtr<IDispatch>> Outside;
    LvForEachListed(list, [&](IDispatch* listed) {
        CItemObj* Group = LvOwnItemOf(listed);
        bool Holds = false;
        LvComPtr<IEnumObj> Members;
        // A group without a child list, or an entry that is not one of our own items, cannot show
        // that it holds the item and is dropped too.
        if (Group != NULL && Group->m_childList != NULL &&
            SUCCEEDED(Group->m_childList->QueryInterface(IID_IEnumObj, Members.PutVoid())))
            LvForEachListed(Members.Get(), [&](IDispatch* member) {
                CItemObj* Member = LvOwnItemOf(member);
                Holds = Member != NULL && NumberOf(Member, &CItemObj::get_TypeNum) == Type &&
                        NumberOf(Member, &CItemObj::get_HandleNum) == Handle;
                // Stops at the first member that fits. Going on would overwrite Holds with the
                // answer for the next member.
                return !Holds;
            });
        if (!Holds)
            Outside.emplace_back(listed);
        return true;
    });
    for (const LvComPtr<IDispatch>& Group : Outside) {
        LONG Removed = 0;
        list->RemoveItem(Group.Get(), &Removed);
    }
    Outside.clear();
    return item->AttachParents(static_cast<IEnumObj*>(list), status);
}

// Fills in a missing version number, first from the record and only then from the server. It
// leaves *status alone when the server is not needed, so callers must set it beforehand.
HRESULT ResolveVersionNum(CItemObj* item, LONG* status)
{
    LONG Type = NumberOf(item, &CItemObj::get_TypeNum);
    if (Type != 3 && Type != 4)
        return E_INVALIDARG;
    if (NumberOf(item, &CItemObj::get_VersionNum) != 0)
        return S_OK;
    LONG Highest = 0;
    if (GetNumberProp(item, ItemPropHighestVersion, &Highest) == 0 && Highest != 0)
        return item->put_VersionNum(Highest);
    // The loading is done on a copy, so the item's own record gains only the numbers written at
    // the end.
    LvComPtr<CItemObj> Copy;
    Copy.Attach(new CItemObj);
    LONG Copied = 0;
    HRESULT Hr = item->CopyTo(static_cast<IItemObj*>(Copy.Get()), 0, &Copied);
    // A version's copy takes its parent's type, so that the server is asked about the document and
    // not about the version.
    if (SUCCEEDED(Hr) && Type == 4)
        Copy->put_TypeNum(NumberOf(item, &CItemObj::get_ParentTypeNum));
    LONG Found = 0;
    if (SUCCEEDED(Hr) && GetServerVersion(item) >= ParentsVersion) {
        Copy->m_excludedCoreProps = 0x407FE;
        Copy->m_excludedProps = 0x18DE;
        Hr = Copy->LVLoadProps(status);
        // LVLoadProps can return S_FALSE with a status, which passes SUCCEEDED, so the number
        // itself is checked: missing or 0 is an error.
        if (SUCCEEDED(Hr) && (GetNumberProp(Copy.Get(), ItemPropHighestVersion, &Found) != 0 || Found == 0))
            Hr = E_UNEXPECTED;
        // The highest version is remembered on the document only; a version item just gets its
        // version number.
        if (SUCCEEDED(Hr) && Type != 4)
            PutNumberProp(item, ItemPropHighestVersion, Found);
    } else if (SUCCEEDED(Hr)) {
        Hr = Copy->LVLoadChildren(status);
        LvComPtr<IEnumObj> Versions;
        if (SUCCEEDED(Hr) && Copy->m_childList != NULL)
            Copy->m_childList->QueryInterface(IID_IEnumObj, Versions.PutVoid());
        if (Versions.Get() != NULL)
            LvForEachListed(Versions.Get(), [&](IDispatch* listed) {
                CItemObj* Version = LvOwnItemOf(listed);
                // Servers before 3.0 are asked for the children and the highest version number
                // among them is taken: 1, 2 and 5 give 5. Order in the list does not matter.
                if (Version != NULL)
                    Found = std::max(Found, NumberOf(Version, &CItemObj::get_VersionNum));
                return true;
            });
        // No children, or none with a number, is an error, as 0 would be stored as if it were a
        // version.
        if (SUCCEEDED(Hr) && Found == 0)
            Hr = E_UNEXPECTED;
    }
    Copy.Reset();
    if (FAILED(Hr))
        return Hr;
    return item->put_VersionNum(Found);
}
