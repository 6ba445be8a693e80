// LVUpload and LVCreate: the item's local file sent as a new document, a
// new version or a rendition, a local folder or file pattern into a
// collection, and an item created on the server by its type; with what an
// upload's answer gives the item.
#include "items/creationrequests.h"
#include "items/itemcustom.h"
#include "items/itemdefaults.h"
#include "items/itemdownload.h"
#include "items/itemframe.h"
#include "items/itemloadprops.h"
#include "items/itemoperations.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemresults.h"
#include "items/itemtask.h"
#include "items/itemnotices.h"
#include "items/itemtexts.h"
#include "items/itemupload.h"
#include "items/nameconflict.h"
#include "items/taskcontrol.h"
#include "items/uploadhelper.h"
#include "items/upwell.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>
#include <vector>

// Sends an item's content to the server or creates the item there, through a gateway handler.
// LVUpload and LVCreate check the item, settle a name conflict, may pass the item to the
// background uploader and then offer the work to an operation task; they do it themselves when no
// task takes it. UploadContent chooses masks and size by kind and makes the request between
// BeginGatewayRequest and EndGatewayRequest, while a path pattern branches off to
// UploadFolderSpec. A refusal comes back as S_FALSE with its reason in the status, so callers must
// look at both. After success the reply's times, user names and handle list are written into the
// item.
static HRESULT UploadFolderSpec(IGatewayHandler* handler, CItemObj* item, LONG* status);

namespace {
constexpr DWORD ModeResultList = 0x40000000;
constexpr DWORD ModeDefaultProps = 0x80000000;
constexpr DWORD ModeBackgroundUploader = 0x1000;
constexpr DWORD ModeResolveConflicts = 0x400;
constexpr DWORD FolderSizeProp = 0x40000010;
// Stands in for the collection number when the collection is named by its handle text, which must
// be set through put_LVObjectHandle first.
constexpr LONG ClassNameHandle = -2;
constexpr DWORD DefaultNewFileMaxVersions = 4;
constexpr DWORD DefaultSafeMaxVersions = 100;

DWORD SettingsValue(const WCHAR* name, DWORD fallback)
{
    LVClientRegistryKey Key(u"LvOstra\\Settings");
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return fallback;
    return Key.QueryDword(name, fallback);
}

// The measured size of the upload as the item's size property; a size past
// 31 bits as its largest value with the exact size in "LVCLIENT GCL64".
void StoreSize(CItemObj* item, DWORD sizeProp, LONGLONG size, bool compound)
{
    // A plan without a size property, as for kind 19, leaves the item's size as it was.
    if (sizeProp == 0)
        return;
    // Folders come here with -1. For them and for compound uploads the property is removed, so
    // that no earlier size stays on the item.
    if (size < 0 || compound) {
        RemoveProp(item, sizeProp);
        return;
    }
    // The cast below is exact: 2,147,483,647 is the largest size that passes this test, and a LONG
    // still holds it.
    if (size < 0x80000000LL) {
        PutNumberProp(item, sizeProp, (LONG)size);
        return;
    }
    PutNumberProp(item, sizeProp, 0x7FFFFFFF);
    LvVariant Text;
    Text.Get()->vt = VT_BSTR;
    Text.Get()->bstrVal =
        SysAllocString(std::u16string(u"").append(std::to_string(size).begin(), std::to_string(size).end()).c_str());
    PutCustomProp(item, 0, LvxTypeString, u"LVCLIENT GCL64", Text.Get());
}

// What UploadContent's switch decides about the size and StoreSize reads after the request:
// SizeProp 0 means store nothing, Size -1 means no measured size.
struct UploadPlan {
    LONG Kind = 0;
    DWORD SizeProp = 0;
    LONGLONG Size = -1;
};

// The kind of the upload: the base type, 4 for a document with a handle.
LONG UploadKind(CItemObj* item)
{
    // A base type of 0 counts as unset, and the item's own type takes its place. A document of
    // type 3 without a handle number stays 3 and is treated as newly created; with handle number
    // 57 it becomes 4.
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    if (Base == 0)
        Base = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Base == 3 && LvItemNumber(item, &CItemObj::get_HandleNum) != 0)
        return 4;
    return Base;
}
// Resolver actions.
constexpr LONG ActionSkip = 1;
constexpr LONG ActionCancel = 5;

// The name conflict settled before an upload or creation: S_OK to go on,
// S_FALSE with the status when the resolver skips or cancels.
HRESULT ResolveConflictFirst(CItemObj* item, DWORD options, LONG* status)
{
    LONG Action = 0;
    HRESULT Hr = ResolveNameConflict(item, 1, options, NULL, &Action);
    // The resolver's own error code stops here: the caller gets S_FALSE and a bad-parameter
    // status. Actions other than skip and cancel let the operation go on.
    if (FAILED(Hr)) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (Action == ActionSkip || Action == ActionCancel) {
        *status = Action == ActionSkip ? LVOSTR_E_SKIP : LVOSTR_E_CANCEL;
        return S_FALSE;
    }
    return S_OK;
}

// The item goes to the background uploader, which sends it later.
HRESULT HandToUploader(CItemObj* item, bool create, LONG* status)
{
    // The bit has to go before the item is sent on: LVUpload or LVCreate on an item that still
    // carried it would hand it over again instead of doing the work. It stays cleared when
    // SendItem fails.
    item->m_gatewayMode &= ~ModeBackgroundUploader;
    LvUpwellJob Job(static_cast<IItemObj*>(item), GetCurrentProcessId());
    if (FAILED(Job.SendItem(create))) {
        *status = LVOSTR_E_FAIL;
        return S_FALSE;
    }
    *status = 0;
    return S_OK;
}

// The change the monitor and the drive are told of an upload's kind.
LONG ChangeKindOf(LONG kind)
{
    // Kinds 3 and 19, the newly created ones, take the default 1, the same value UploadFolderSpec
    // reports for its collection.
    switch (kind) {
    case 2:
        return 16;
    case 4:
        return 8;
    case 11:
        return 0;
    default:
        return 1;
    }
}

// The version comment of the task-control settings goes with every
// document of a folder upload: the gateway settings take it as the
// remembered comment (flags 1).
void LoadAutoVersionComment(IGatewayHandler* handler, CItemObj* item)
{
    CTaskControlSettings* Settings = LvTaskSettingsOf(item);
    if (Settings == NULL || Settings->m_textOption == NULL || Settings->m_textOption[0] == 0)
        return;
    LvComPtr<IGatewaySettings> Gateway;
    // No failure in here stops the upload; it then runs without the preset comment.
    if (FAILED(handler->get_GatewaySettings(Gateway.Put())) || !Gateway)
        return;
    LvAutoVersionComment Fragment;
    Fragment.HasFlags = true;
    Fragment.Flags = 1;
    Fragment.Comment = Settings->m_textOption;
    LvVariant Text;
    if (LvAutoVersionComment::Format(Fragment, Text.Put()) == S_OK)
        Gateway->Load(*Text.Get());
}

// A comment the user fixed during a folder upload becomes the comment of
// the task-control settings when they have none yet.
void TakeFixedComment(IGatewayHandler* handler, CItemObj* item)
{
    CTaskControlSettings* Settings = LvTaskSettingsOf(item);
    if (Settings == NULL || (Settings->m_textOption != NULL && Settings->m_textOption[0] != 0))
        return;
    LvComPtr<IGatewaySettings> Gateway;
    if (FAILED(handler->get_GatewaySettings(Gateway.Put())) || !Gateway)
        return;
    LvVariant State;
    LvAutoVersionComment Fragment;
    // The fixed comment is recognised by bit 2 of the flags in the saved settings: flags 3 would
    // count, while the flags 1 that LoadAutoVersionComment writes would not.
    if (SUCCEEDED(Gateway->Save(State.Put())) && State.Get()->vt == VT_BSTR &&
        LvAutoVersionComment::Parse(Fragment, State.Get()->bstrVal) == S_OK && Fragment.HasFlags &&
        (Fragment.Flags & 0x2) != 0) {
        BSTR Comment = SysAllocStringLen(Fragment.Comment.data(), (UINT)Fragment.Comment.size());
        if (Comment != NULL) {
            // The old string is freed only once the copy exists, so a failed allocation leaves the
            // settings as they were. From here the settings own the new string.
            SysFreeString(Settings->m_textOption);
            Settings->m_textOption = Comment;
            Settings->m_secondOption = 1;
        }
    }
}
}  // namespace

// Tells a path pattern (1) and a quoted list (2) from a plain path (0). Wildcards are tested
// first, so a quoted name with a star in it counts as a pattern. The path must not be NULL.
int LvPathSpecKind(const WCHAR* path)
{
    if (wcschr(path, u'*') != NULL || wcschr(path, u'?') != NULL)
        return 1;
    return wcschr(path, u'"') != NULL ? 2 : 0;
}

// Restores the commas of a path taken from the handle list, where a form feed stands for them.
// Call it after the list is split at its commas; done earlier, it would cut such a path in two.
void LvFormFeedToComma(const WCHAR* source, std::u16string& target)
{
    target = source;
    for (WCHAR& Character : target)
        if (Character == 0x0C)
            Character = u',';
}

namespace {
const std::u16string CdataOpen = u"<![CDATA[";
const std::u16string CdataClose = u"]]>";

std::u16string Decimal(LONG value)
{
    std::string Digits = std::to_string(value);
    return std::u16string(Digits.begin(), Digits.end());
}

// Where the element of the tag starts in the text: "<tag" followed by a
// blank, ">" or "/"; npos without one.
size_t FindElement(const std::u16string& text, const std::u16string& tag)
{
    std::u16string Start = u"<" + tag;
    for (size_t At = text.find(Start); At != std::u16string::npos; At = text.find(Start, At + 1)) {
        // At the end of the text the next character counts as 0, so a cut-off tag is no match. A
        // longer name that merely begins with the tag is passed over as well, and the search
        // resumes one character on.
        WCHAR After = At + Start.size() < text.size() ? text[At + Start.size()] : 0;
        if (After == u' ' || After == u'>' || After == u'/' || After == u'\t')
            return At;
    }
    return std::u16string::npos;
}
}  // namespace

// Reads the element named by fragment.Tag, which the caller must have set, by plain text search
// rather than with an XML parser. Values are gathered in locals and stored after the closing tag
// has matched, so a failed parse leaves the fragment unchanged. E_UNEXPECTED means no text, E_FAIL
// no such element, E_INVALIDARG a broken one.
HRESULT LvAutoVersionComment::Parse(LvAutoVersionComment& fragment, const WCHAR* text)
{
    if (text == NULL || text[0] == 0)
        return E_UNEXPECTED;
    std::u16string Text(text);
    size_t At = FindElement(Text, fragment.Tag);
    if (At == std::u16string::npos)
        return E_FAIL;
    size_t Data = Text.find(CdataOpen, At);
    if (Data == std::u16string::npos)
        return E_INVALIDARG;
    bool HasFlags = false;
    LONG Flags = 0;
    size_t Named = Text.find(u"flags=", At);
    // The flags count only ahead of the first CDATA section; the same characters inside the
    // comment are just part of its text.
    if (Named != std::u16string::npos && Named < Data) {
        HasFlags = true;
        size_t Digit = Named + 6;
        // The quote is optional because Format writes the number bare.
        if (Digit < Data && Text[Digit] == u'"')
            ++Digit;
        bool Negative = Digit < Data && Text[Digit] == u'-';
        if (Negative)
            ++Digit;
        // Digits are gathered modulo 2^32 and then reinterpreted as signed, so 4294967295 and -1
        // both give -1. Without any digits the flags are 0.
        ULONGLONG Value = 0;
        for (; Digit < Data && Text[Digit] >= u'0' && Text[Digit] <= u'9'; ++Digit)
            Value = (Value * 10 + (Text[Digit] - u'0')) & 0xFFFFFFFFull;
        Flags = (LONG)(DWORD)(Negative ? 0 - Value : Value);
    }
    std::u16string Comment;
    size_t From = Data + CdataOpen.size();
    // Adjacent CDATA sections are joined, which undoes the split made by Format: the comment a]]>b
    // arrives as one section holding a]] and a second holding >b, and comes out whole.
    for (;;) {
        size_t End = Text.find(CdataClose, From);
        if (End == std::u16string::npos)
            return E_INVALIDARG;
        Comment.append(Text, From, End - From);
        From = End + CdataClose.size();
        if (Text.compare(From, CdataOpen.size(), CdataOpen) != 0)
            break;
        From += CdataOpen.size();
    }
    std::u16string Closing = u"</" + fragment.Tag;
    if (Text.compare(From, Closing.size(), Closing) != 0)
        return E_INVALIDARG;
    fragment.HasFlags = HasFlags;
    fragment.Flags = Flags;
    fragment.Comment = Comment;
    return S_OK;
}

HRESULT LvAutoVersionComment::Format(const LvAutoVersionComment& fragment, VARIANT* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    std::u16string Comment = fragment.Comment;
    // A CDATA section can't contain its own end mark, so the mark is spread over two sections. The
    // replacement is 15 characters long and contains the mark again; stepping over all 15 keeps
    // the loop from finding it there and replacing it forever.
    for (size_t At = 0; (At = Comment.find(CdataClose, At)) != std::u16string::npos; At += 15)
        Comment.replace(At, 3, u"]]]]><![CDATA[>");
    std::u16string Text = u"<" + fragment.Tag + u" flags=" + Decimal(fragment.Flags) + u">" + CdataOpen + Comment +
                          CdataClose + u"</" + fragment.Tag + u">";
    out->bstrVal = SysAllocStringLen(Text.data(), (UINT)Text.size());
    if (out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT CItemObj::LVUpload(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    LONG Type = LvItemNumber(this, &CItemObj::get_TypeNum), Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    // Refused only when both types are custom; a custom type over a base type that is not custom
    // goes on.
    if (LvIsCustomType(Type) && LvIsCustomType(Base)) {
        ReportError(this, LVOSTR_E_BADPARAM, ItemCaptionUpload, ItemTextBadObjectFormat);
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    RaiseOpen();
    // Base type 3 alone is settled here, the reverse of LVCreate. For a folder the same bit makes
    // UploadContent preset the version comment.
    if ((m_gatewayMode & ModeResolveConflicts) && Base == 3) {
        HRESULT Hr = ResolveConflictFirst(this, 0, pRes);
        if (Hr != S_OK)
            return Hr;
    }
    // Comes after the conflict step, so that an item the user skips or cancels is not handed over.
    if (m_gatewayMode & ModeBackgroundUploader)
        return HandToUploader(this, false, pRes);
    HRESULT Tasked = S_OK;
    // True means the task has dealt with the upload and Tasked is the answer; otherwise the work
    // is done right here.
    if (LvTaskContext::RunOperationTask(this, LvTaskUpload, NULL, ItemCaptionUpload, pRes, &Tasked))
        return Tasked;
    return UploadContent(this, pRes);
}

// Runs the upload itself. Helper is a raw pointer owned by this function, so a new exit after
// LvChooseUploadHelper must delete it. PreProcess comes before the masks and the file size are
// read, so that changes it makes to the item still count.
HRESULT UploadContent(CItemObj* item, LONG* status)
{
    *status = 0;
    UploadPlan Plan;
    Plan.Kind = UploadKind(item);
    LvComPtr<IGatewayHandler> Handler;
    LONG Code = LvOperationHandler(item, ItemCaptionUpload, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    UploadHelper* Helper = NULL;
    HRESULT Hr = LvChooseUploadHelper(item, Handler.Get(), Plan.Kind, &Helper, status);
    if (Hr == S_OK && Helper != NULL)
        Hr = Helper->PreProcess(status);
    if (Hr != S_OK) {
        delete Helper;
        Handler.Reset();
        // A helper may end the upload without an error: S_FALSE with this status turns into S_OK
        // and status 0, and the request below is not made.
        if (Hr == S_FALSE && *status == HelperStopQuietly) {
            *status = 0;
            return S_OK;
        }
        return Hr;
    }
    VARIANT Held;
    VariantInit(&Held);
    Held.vt = VT_I4;
    Held.lVal = 0;
    LONG Core = 0, Class = 0;
    item->get_CorePropIds(Held, &Core);
    // The header carries type 4 just while the class mask is read, and then gets the item's own
    // type back; without that second PutHeader the item would keep the changed type. The core mask
    // starts from 0 for this kind.
    if (Plan.Kind == 4) {
        LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
        PutHeader(item, LvxAtClass, 2, 4);
        item->get_PropIds(Held, &Class);
        PutHeader(item, LvxAtClass, 2, (DWORD)Type);
        Core = 0;
    } else {
        item->get_PropIds(Held, &Class);
    }
    ULONGLONG Size = 0;
    LONG Failure = 0;
    UINT FailureText = 0;
    // A branch either completes the plan or sets a failure and its text. Failures are reported in
    // one place after the switch, where the helper is freed too.
    switch (Plan.Kind) {
    case 2:
        // An existing folder is sent by the ordinary request below. A path that is no folder but
        // has wildcards or quotes goes to the bulk upload, and anything else is a bad source.
        if (LocalFolderMissing(item) == 0) {
            if (item->m_gatewayMode & ModeResolveConflicts)
                LoadAutoVersionComment(Handler.Get(), item);
            Plan.SizeProp = FolderSizeProp;
        } else if (LvPathSpecKind(LvLocalFileOf(item).c_str()) != 0) {
            // This return bypasses the common cleanup, so the helper is deleted here. Handler
            // keeps its reference until the call has returned.
            delete Helper;
            return UploadFolderSpec(Handler.Get(), item, status);
        } else {
            Failure = LVOSTR_E_BADPARAM;
            FailureText = ItemTextBadUploadSource;
        }
        break;
    case 3:
        if (GetLocalFileSize(item, true, &Size) != 0) {
            Failure = LVOSTR_E_BADPARAM;
            FailureText = ItemTextBadFile;
            break;
        }
        Plan.Size = (LONGLONG)Size;
        Plan.SizeProp = ItemPropContentLength;
        // A version limit is supplied only if the class mask has neither of these bits, the item
        // does not ask for default properties and GetMaxVersionsDefault answers
        // ERROR_NO_MORE_ITEMS. Without a registry setting the limit is 4; a setting of 0 adds
        // none.
        if (!(Class & (LONG)0x80000010) && !(item->m_gatewayMode & ModeDefaultProps) &&
            GetMaxVersionsDefault(item) == HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)) {
            DWORD Versions = SettingsValue(u"DefNewFileMaxVersions", DefaultNewFileMaxVersions);
            // The mask gains the bit only when the item accepted the value, so the request does
            // not name a limit that was not set.
            if (Versions != 0 && SUCCEEDED(item->put_MaxVersions((LONG)Versions)))
                Class |= (LONG)ItemPropMaxVersions;
        }
        break;
    case 4:
    case 11:
        if (GetLocalFileSize(item, true, &Size) != 0) {
            Failure = LVOSTR_E_BADPARAM;
            FailureText = ItemTextBadFile;
            break;
        }
        Plan.Size = (LONGLONG)Size;
        Plan.SizeProp = ItemPropContentLength;
        break;
    case 19: {
        // A message is sent with its title, the subject when it has none.
        Core |= 0x1 | (LONG)ItemPropTitle;
        WString Title;
        if (GetStringProp(item, ItemPropTitle, Title) != 0 || Title.IsEmpty()) {
            VARIANT Subject;
            VariantInit(&Subject);
            if (GetCustomProp(item, 0, LvxTypeString, u"subject", &Subject) == S_OK && Subject.vt == VT_BSTR &&
                SysStringLen(Subject.bstrVal) != 0)
                item->put_Title(Subject.bstrVal);
            else
                FailureText = ItemTextBadObjectFormat;
            VariantClear(&Subject);
        }
        // FailureText doubles as the sign that neither a title nor a usable subject was found.
        if (FailureText != 0)
            Failure = LVOSTR_E_BADPARAM;
        break;
    }
    default:
        Failure = LVOSTR_E_BADPARAM;
        FailureText = ItemTextBadObjectFormat;
        break;
    }
    if (Failure != 0) {
        ReportError(item, Failure, ItemCaptionUpload, FailureText);
        *status = Failure;
        delete Helper;
        return S_FALSE;
    }
    // Exclusions come after the switch, so they also see the title and version-limit bits added
    // there.
    LvApplyExclusions(item, &Core, &Class);

    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(status, [&]() {
        ApplyDefaultPropsRequest(Handler.Get(), item, NULL);
        VARIANT NoFile;
        VariantInit(&NoFile);
        HRESULT Made = Handler->Upload(Core, Class, static_cast<IItemObj*>(item), NoFile, status);
        // Nothing is written back to the item, and no one is notified, unless the server took the
        // upload.
        if (FAILED(Made) || *status != 0)
            return Made;
        bool Created = Plan.Kind == 3 || Plan.Kind == 19;
        TakeServerTimes(Handler.Get(), item, Created);
        ResolveUserNames(item, Handler.Get(), Created);
        StoreSize(item, Plan.SizeProp, Plan.SizeProp == FolderSizeProp ? -1 : Plan.Size,
                  Helper != NULL && Helper->IsCompound());
        BuildResultListFromHandleList(item, Handler.Get(), true, false);
        if (Helper != NULL)
            Made = Helper->PostProcess(Core, Class, status);
        // The notices go out even when PostProcess fails, because the server already has the
        // content by then; its result is still what the request returns.
        LvNotifyChangeMonitor(item, ChangeKindOf(Plan.Kind));
        LvNotifyRedirectorOfItemChange(item, ChangeKindOf(Plan.Kind), false);
        return Made;
    });
    // This runs whatever the outcome, and before the handler is released, since the comment is
    // read from that handler's settings.
    if (Plan.Kind == 2 && (item->m_gatewayMode & ModeResolveConflicts))
        TakeFixedComment(Handler.Get(), item);
    EndGatewayRequest(item, Handler.Get());
    delete Helper;
    Handler.Reset();
    return LvRequestResult(Hr, *status);
}

static HRESULT UploadFolderSpec(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    // The bulk upload needs a target, so an item without a handle is created as a collection
    // first; the handle number is read again afterwards for that reason.
    if (LvItemNumber(item, &CItemObj::get_HandleNum) == 0) {
        HRESULT Hr = CreateCollection(item, status);
        if (Hr != S_OK)
            return Hr;
    }
    LvVariant Paths;
    item->get_Name(&Paths.Get()->bstrVal);
    // The name was written straight into the VARIANT; with the type set, the handler sees a string
    // and the holder frees it.
    Paths.Get()->vt = VT_BSTR;
    BSTR Name = Paths.Get()->bstrVal;
    // A pattern goes with a count of -1, a quoted list with 0.
    LONG Count = LvPathSpecKind(Name != NULL ? Name : u"") == 1 ? -1 : 0;
    LONG Collection = LvItemNumber(item, &CItemObj::get_HandleNum);
    BeginGatewayRequest(handler, item);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        if (LvIsCustomType(LvItemNumber(item, &CItemObj::get_TypeNum))) {
            LvBstr Text;
            item->get_Handle(Text.Put());
            handler->put_LVObjectHandle(Text.Get());
            Text.Reset();
            Collection = ClassNameHandle;
        }
        HRESULT Made = handler->InitiateBulkUpload(Collection, &Count, *Paths.Get(), NULL, NULL, NULL, status);
        // The wait makes sense only after a clean start, and the handle list is read only after a
        // clean finish, so an upload that failed does not replace the item's children.
        if (SUCCEEDED(Made) && *status == 0)
            Made = handler->AwaitCompletion(status);
        if (SUCCEEDED(Made) && *status == 0) {
            BuildResultListFromHandleList(item, handler, false, false);
            ClearContainerCache(item, handler);
            LvNotifyChangeMonitor(item, 1);
        }
        return Made;
    });
    EndGatewayRequest(item, handler);
    Paths.Reset();
    return LvRequestResult(Hr, *status);
}

// Turns the handler's comma-separated handle list into the item's child list, if the item is of
// base type 2 and asked for results; otherwise it returns S_FALSE and changes nothing. An entry is
// a handle, optionally followed by a colon and a path. In pair mode entries come in twos, a source
// and then a target whose second part is the title.
HRESULT BuildResultListFromHandleList(CItemObj* item, IGatewayHandler* handler, bool withTimesAndUsers, bool pairMode)
{
    LONG Base = LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    if (Base == 0)
        Base = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (!(item->m_gatewayMode & ModeResultList) || Base != 2)
        return S_FALSE;
    LvBstr Text;
    LV_RETURN_HR_IF(E_FAIL, FAILED(handler->get_LVHandleList(Text.Put())));
    std::u16string List(Text.Get() != NULL ? Text.Get() : u"");
    Text.Reset();
    std::vector<std::u16string> Entries;
    // The bound includes the end of the text, so an empty list gives one empty entry. The loop
    // over the entries starts at 1, which leaves the child list empty in that case.
    for (size_t At = 0; At <= List.size();) {
        size_t Comma = List.find(u',', At);
        if (Comma == std::u16string::npos)
            Comma = List.size();
        Entries.push_back(List.substr(At, Comma - At));
        At = Comma + 1;
    }
    LvComPtr<CEnumObj> Children;
    Children.Attach(new CEnumObj(item, false));
    // The new list replaces the old one before it is filled, so a failure further down leaves the
    // children made so far.
    LvSetChildList(item, Children.Get());
    LONG Own = LvItemNumber(item, &CItemObj::get_HandleNum);
    bool Typed = LvItemNumber(item, &CItemObj::get_TypeNum) != 0;
    auto Split = [](const std::u16string& entry, std::u16string& rest) {
        // Splitting at the first colon keeps later ones in the rest: 12:C:\x gives the handle 12
        // and the path C:\x.
        size_t Colon = entry.find(u':');
        rest = Colon == std::u16string::npos ? u"" : entry.substr(Colon + 1);
        return entry.substr(0, Colon);
    };
    HRESULT Hr = S_OK;
    size_t Step = pairMode ? 2 : 1;
    // Entry 0 is passed over. In pair mode the bound drops a source without its target: of four
    // entries, 1 and 2 make a pair and 3 is left out.
    for (size_t At = 1; At + Step - 1 < Entries.size() && SUCCEEDED(Hr); At += Step) {
        std::u16string Path, Title;
        std::u16string Handle = Split(Entries[At], Path);
        if (Handle.empty())
            continue;
        size_t Dash = Handle.rfind(u'-');
        // The number follows the last dash, so A-12 gives 12 and a plain 12 gives the same. In a
        // list 2,A-7,A-12 for a typed collection numbered 7, the next test drops A-7 as the
        // collection itself, and A-12 becomes the one child.
        LONG Number = (LONG)_wtoi(Handle.c_str() + (Dash == std::u16string::npos ? 0 : Dash + 1));
        if (!pairMode && At == 1 && Typed && Number == Own)
            continue;
        LvComPtr<IDispatch> Made;
        Hr = Children->newItem(Made.Put());
        if (FAILED(Hr) || !Made)
            break;
        CItemObj* Child = LvOwnItemOf(Made.Get());
        if (pairMode) {
            std::u16string Target = Split(Entries[At + 1], Title);
            LvBstr Value;
            Value.Attach(SysAllocString(Target.c_str()));
            Child->put_Handle(Value.Get());
            Value.Attach(SysAllocString(Title.c_str()));
            Child->put_Title(Value.Get());
            Value.Reset();
            LvComPtr<IDispatch> Source;
            // The child stands for the target; the source's handle is kept in the child's referrer
            // item, if it has one.
            if (SUCCEEDED(Child->get_ReferrerItemObject(Source.Put())) && Source) {
                CItemObj* Referrer = LvOwnItemOf(Source.Get());
                Value.Attach(SysAllocString(Handle.c_str()));
                if (Referrer != NULL)
                    Referrer->put_Handle(Value.Get());
            }
        } else {
            LvBstr Value;
            Value.Attach(SysAllocString(Handle.c_str()));
            Child->put_Handle(Value.Get());
        }
        // The path belongs to the entry at At, which in pair mode is the source.
        if (!Path.empty()) {
            std::u16string Relative;
            LvFormFeedToComma(Path.c_str(), Relative);
            LvVariant Group, Value;
            VARIANT Kind;
            VariantInit(&Kind);
            Group.Get()->vt = VT_BSTR;
            Group.Get()->bstrVal = SysAllocString(u"KVTProp");
            Kind.vt = VT_I4;
            Kind.lVal = LvxTypeString;
            Value.Get()->vt = VT_BSTR;
            Value.Get()->bstrVal = SysAllocString(Relative.c_str());
            LvBstr Name;
            Name.Attach(SysAllocString(u"RelPath"));
            Child->put_LocalProp(Name.Get(), *Group.Get(), Kind, *Value.Get());
        }
        if (withTimesAndUsers) {
            TakeServerTimes(handler, Child, true);
            ResolveUserNames(Child, handler, true);
        }
    }
    Children.Reset();
    // Other success codes from newItem become S_OK, so S_FALSE from this function keeps its one
    // meaning, that no list was due.
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT EnsureVersionLimit(CItemObj* item, IGatewayHandler* handler, LONG* status)
{
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Type != 3 && Type != 4) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (LvItemNumber(item, &CItemObj::get_VersionNum) == 0)
        ResolveVersionNum(item, status);
    LONG Version = LvItemNumber(item, &CItemObj::get_VersionNum);
    // Leaves room for four more versions: at version 7 the limit becomes 11. If the number is
    // still 0 after the attempt to resolve it, the registry setting or 100 is used.
    item->put_MaxVersions(Version != 0 ? Version + 4 : (LONG)SettingsValue(u"SafeMaxVersions", DefaultSafeMaxVersions));
    BeginGatewayRequest(handler, item);
    // Type 4 is presented as 3 for the length of the request. The header is put back below before
    // the result is looked at, so a failed request restores it too.
    if (Type == 4)
        PutHeader(item, LvxAtClass, 2, 3);
    HRESULT Hr = LvGuardedRequest(status, [&]() {
        return handler->SetProps(0, (LONG)ItemPropMaxVersions, static_cast<IItemObj*>(item), status);
    });
    PutHeader(item, LvxAtClass, 2, (DWORD)Type);
    EndGatewayRequest(item, handler);
    return LvRequestResult(Hr, *status);
}

HRESULT ApplyDefaultPropsRequest(IGatewayHandler* handler, CItemObj* item, const VARIANT* criteria)
{
    if (!(item->m_gatewayMode & ModeDefaultProps))
        return S_FALSE;
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL)
        return E_FAIL;
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    // For these types the switch is written as 0 rather than left alone, so that a 1 set earlier
    // on the same settings does not apply.
    if (Type == 4 || Type == 11 || Type == 12) {
        Settings->put_LoadDefaultProps(0);
        return S_FALSE;
    }
    VARIANT None;
    VariantInit(&None);
    // The criteria are in place before the switch is turned on; without any, an empty VARIANT is
    // passed.
    Settings->put_LoadDefaultPropsCriteria(criteria != NULL ? *criteria : None);
    return Settings->put_LoadDefaultProps(1);
}

HRESULT GetAclMask(IGatewayHandler* handler, CItemObj* item, LONG* status)
{
    LONG Mask = 0;
    // Returns no mask: the bits go to SetProps as its first argument. With no bits or no handler
    // it answers S_OK and leaves the status untouched. The custom property is only tested for
    // existence, hence no output.
    if (GetCustomProp(item, 0, 0, u"acl", NULL) == S_OK || LvxInfo_HasProp(item->m_infoBlock, 0x800) == 0)
        Mask |= 0x800;
    if (LvxInfo_HasProp(item->m_infoBlock, 0x2000) == 0)
        Mask |= 0x2000;
    if (Mask == 0 || handler == NULL)
        return S_OK;
    return handler->SetProps(Mask, 0, static_cast<IItemObj*>(item), status);
}

HRESULT CItemObj::LVCreate(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    LONG Type = LvItemNumber(this, &CItemObj::get_TypeNum), Base = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    if (Base == 0)
        Base = Type;
    // Types 14 and 15 can't serve as the base of another type: 14 over 14 passes, any other type
    // over 14 is refused.
    if ((Base == 14 || Base == 15) && Type != Base) {
        *pRes = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // Documents are left out here; LVUpload is where base type 3 is settled.
    if ((m_gatewayMode & ModeResolveConflicts) && Base != 3) {
        HRESULT Hr = ResolveConflictFirst(this, 0, pRes);
        if (Hr != S_OK)
            return Hr;
    }
    if (m_gatewayMode & ModeBackgroundUploader)
        return HandToUploader(this, true, pRes);
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskCreate, NULL, ItemCaptionCreate, pRes, &Tasked))
        return Tasked;
    // The base type picks the routine, so a custom type over base 2 is created as a collection.
    // The default passes the item's own type on instead of the base.
    switch (Base) {
    case 2:
        return CreateCollection(this, pRes);
    case 3:
        return CreateDocument(this, pRes);
    case 14:
        return CreateUser(this, pRes);
    case 15:
        return CreateGroup(this, pRes);
    default:
        return CreateGenericObject(this, Type, pRes);
    }
}
