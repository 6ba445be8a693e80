// Name conflicts before a creation, upload, copy or move: the item's
// name-conflict resolver decides against the children of the target
// container; and the file-name helpers of creation and mail handling.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/nameconflict.h"
#include "items/shellnew.h"
#include "items/taskcontrol.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/lvxinfoblock.h"

#include "crt/crt.h"

#include <string>

namespace {

// Gateway mode bits the conflict step consumes.
constexpr DWORD ModeResolveConflicts = 0x400;
constexpr DWORD ModeRenamed = 0x20000;
constexpr DWORD ModeBackground = 0x2000000;
// What a listing for the conflict check adds to the mode.
constexpr DWORD ModeDestinationListing = 0x50001;
// The bits of the destination listing plus 0x80000.
constexpr DWORD ModeParentListing = 0xD0001;
// Item options: the listing keeps no schema of its own.
constexpr LONG OptListingForConflicts = 0x400;
// put_Options takes a change, not a whole value: one of these two bits says whether the option
// bits beside it are set or taken away.
constexpr LONG OptAdd = (LONG)0x80000000;
constexpr LONG OptRemove = 0x40000000;
constexpr LONG ListingExcludedCoreProps = -995;
constexpr LONG ListingExcludedProps = (LONG)0x8FFFFFFD;
constexpr LONG ChildrenList = 14;

constexpr LONG ActionGoOn = 2;
constexpr LONG ActionNewVersion = 3;
constexpr LONG ActionRename = 4;
constexpr LONG ActionCancelled = 5;

constexpr DWORD OptionForceRename = 0x1;
constexpr DWORD OptionForceReplace = 0x2;

// The version comment the settings hold; fixed when the user fixed it.
bool SettingsComment(CItemObj* item, BSTR* comment, bool* fixed)
{
    CTaskControlSettings* Settings = LvTaskSettingsOf(item);
    *comment = NULL;
    *fixed = false;
    // Without settings or with an empty text the outputs stay NULL and false, so the caller has
    // nothing to free.
    if (Settings == NULL || Settings->m_textOption == NULL || Settings->m_textOption[0] == 0)
        return false;
    *comment = SysAllocString(Settings->m_textOption);
    *fixed = Settings->m_secondOption != 0;
    // On true the caller owns the string. A failed allocation answers false although fixed may
    // already be set, so fixed counts only together with the result.
    return *comment != NULL;
}

// The pointer is borrowed from the item without AddRef. The VARIANT must not be cleared and is
// good only while the item keeps its status UI.
VARIANT StatusUIArgument(CItemObj* item)
{
    VARIANT UI;
    VariantInit(&UI);
    UI.vt = VT_UNKNOWN;
    UI.punkVal = item->m_statusUI;
    return UI;
}

// The getter's HRESULT is dropped; a getter that fails without writing a value reads as 0.
LONG Number(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    (item->*get)(&Value);
    return Value;
}

// The destination's children listed without the schema properties.
HRESULT ListDestination(IItemObj* destination)
{
    // All four settings are read before the first is changed, because the destination is the
    // caller's object and gets them back after the listing.
    LONG Mode = Number(destination, &IItemObj::get_LVGatewayMode);
    LONG Options = Number(destination, &IItemObj::get_Options);
    LONG CoreProps = Number(destination, &IItemObj::get_ExcludedCoreProps);
    LONG Props = Number(destination, &IItemObj::get_ExcludedProps);
    // A mode of 0x2000400 becomes 0x50401 for the listing: the background bit goes, the listing
    // bits come in and the rest stays.
    destination->put_LVGatewayMode((LONG)(((DWORD)Mode & ~ModeBackground) | ModeDestinationListing));
    destination->put_Options(OptAdd | OptListingForConflicts);
    destination->put_ExcludedCoreProps(ListingExcludedCoreProps);
    destination->put_ExcludedProps(ListingExcludedProps);
    LONG Status = 0;
    HRESULT Hr = destination->LVLoadChildren(&Status);
    // The option is taken away only if it was not set before the call.
    if (!(Options & OptListingForConflicts))
        destination->put_Options(OptRemove | OptListingForConflicts);
    destination->put_ExcludedCoreProps(CoreProps);
    destination->put_ExcludedProps(Props);
    destination->put_LVGatewayMode(Mode);
    // Success with a nonzero status, or a success code other than S_OK, counts as a failure too,
    // since the list could be incomplete.
    return Hr == S_OK && Status == 0 ? S_OK : E_FAIL;
}

}  // namespace

HRESULT GetConflictCandidates(IItemObj* destination, CItemObj* item, IDispatch** list)
{
    *list = NULL;
    if (destination != NULL) {
        LONG Base = Number(destination, &IItemObj::get_BaseTypeNum);
        // A destination of another base type, or one without a handle number, ends in E_HANDLE
        // below; it does not fall back to the item's parent.
        if ((Base == 2 || Base == 20) && Number(destination, &IItemObj::get_HandleNum) != 0) {
            if (FAILED(ListDestination(destination)))
                return E_FAIL;
            return destination->EnumObjects(ChildrenList, list);
        }
    }
    // The parent is used only when no destination was given and the item's header names a first
    // parent.
    if (destination == NULL && GetHeader(item, LvxAtFirstParent, 4) != 0) {
        LvComPtr<IItemObj> Parent;
        {
            LvComPtr<IDispatch> ParentDisp;
            LV_RETURN_HR_IF(E_FAIL, FAILED(item->get_ParentItemObject(ParentDisp.Put())) || !ParentDisp);
            LV_RETURN_HR_IF(E_FAIL, FAILED(ParentDisp->QueryInterface(IID_IItemObj, Parent.PutVoid())));
        }
        CopyServerBinding(item, Parent.Get());
        // Unlike in ListDestination, the parent's mode is not put back after the load.
        Parent->put_LVGatewayMode(
            (LONG)(((DWORD)Number(Parent.Get(), &IItemObj::get_LVGatewayMode) & ~ModeBackground) | ModeParentListing));
        LONG Status = 0;
        HRESULT Hr = Parent->LVLoadChildren(&Status);
        if (Hr == S_OK && Status == 0)
            Hr = Parent->EnumObjects(ChildrenList, list);
        else
            Hr = E_FAIL;
        Parent.Reset();
        return Hr;
    }
    return E_HANDLE;
}

// Fetches the item's resolver, makes sure it has a list of children, asks it for an action and
// then runs the dialog that belongs to the action. The action is handed out only on success; on
// failure it stays 0.
HRESULT ResolveNameConflict(CItemObj* item, LONG mode, DWORD options, IItemObj* destination, LONG* action)
{
    *action = 0;
    LvComPtr<INameConflictResolver> Resolver;
    HRESULT Hr;
    {
        LvComPtr<IDispatch> ResolverDisp;
        Hr = item->get_NameConflictResolver(ResolverDisp.Put());
        if (SUCCEEDED(Hr) && ResolverDisp)
            Hr = ResolverDisp->QueryInterface(IID_INameConflictResolver, Resolver.PutVoid());
    }
    // The mode bits are cleared here as well, because this return skips the clearing at the end. A
    // getter that succeeds without giving an object still ends as E_FAIL.
    if (!Resolver) {
        item->m_gatewayMode &= ~(ModeResolveConflicts | ModeRenamed);
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    if (options & OptionForceRename)
        Resolver->put_ForceRename(1);
    if (options & OptionForceReplace)
        Resolver->put_ForceReplace(1);

    {
        LvComPtr<IDispatch> Collection;
        Resolver->get_CollectionObject(Collection.Put());
        // A list the resolver already holds is used as it is, which saves loading the children
        // again.
        if (!Collection) {
            Hr = GetConflictCandidates(destination, item, Collection.Put());
            if (SUCCEEDED(Hr))
                Hr = Resolver->put_CollectionObject(Collection.Get());
        }
    }

    LONG Action = 0;
    if (SUCCEEDED(Hr)) {
        VARIANT UI = StatusUIArgument(item);
        Hr = Resolver->ResolveRemoteName2(static_cast<IItemObj*>(item), mode, UI, &Action);
        LONG Answer = 0;
        if (SUCCEEDED(Hr) && (Action == ActionGoOn || Action == ActionNewVersion)) {
            if (options & OptionForceReplace)
                Resolver->put_AutoComment(1);
            LvBstr Comment;
            bool Fixed = false;
            // A comment from the settings reaches the resolver only when it is fixed; otherwise it
            // is just freed.
            if (SettingsComment(item, Comment.Put(), &Fixed) && Fixed)
                Resolver->put_FixedComment(Comment.Get());
            Comment.Reset();
            Hr = Resolver->RunCommentDialog(static_cast<IItemObj*>(item), UI, &Answer);
            // Cancelling is not an error: the answer replaces action 2 or 3, and the caller gets
            // S_OK with action 5.
            if (SUCCEEDED(Hr) && Answer == ActionCancelled) {
                Action = ActionCancelled;
            } else if (SUCCEEDED(Hr) && !(options & OptionForceReplace)) {
                // The comment the item has after the dialog becomes the settings' text, where
                // SettingsComment finds it for a later item. Detach hands the string over to the
                // settings, so the old one is freed first.
                LvBstr Entered;
                item->get_Comment(Entered.Put());
                if (CTaskControlSettings* Settings = LvTaskSettingsOf(item)) {
                    SysFreeString(Settings->m_textOption);
                    Settings->m_textOption = Entered.Detach();
                }
            }
        } else if (SUCCEEDED(Hr) && Action == ActionRename) {
            Hr = Resolver->Rename(static_cast<IItemObj*>(item), UI, &Answer);
            if (SUCCEEDED(Hr) && Answer == ActionCancelled)
                Action = ActionCancelled;
        }
    } else if (Hr == E_HANDLE) {
        // E_HANDLE from GetConflictCandidates means there is no container to search. That is no
        // conflict, so the call succeeds with action 0.
        Hr = S_OK;
    }
    Resolver.Reset();
    item->m_gatewayMode &= ~(ModeResolveConflicts | ModeRenamed);
    if (FAILED(Hr))
        return Hr;
    *action = Action;
    return S_OK;
}

// Only 0 is a clear answer, meaning equal. A value of -1 may come from a missing or overlong
// extension as well as from the comparison; a NULL text compares as an empty one.
int CompareFileName(CItemObj* item, const WCHAR* text)
{
    WString Extension;
    if (item->GetFileExtension(Extension) != 0 || Extension.GetLength() > 16)
        return -1;
    return _wcsicmp(Extension.GetText(), text != NULL ? text : u"");
}

HRESULT GetContentExtension(WString& text, CItemObj* item, int maxLength, bool fromLocalFile)
{
    if (fromLocalFile) {
        WString Local;
        // The length includes the dot and must stay below maxLength: with 16, ".html" counts 5 and
        // fits, while 15 is the longest allowed. A missing extension, a lone dot or one that is
        // too long leads on to the MIME type.
        const WCHAR* Extension = GetStringProp(item, ItemPropName, Local) == 0 ? Path_FindExtension(Local.GetText()) : NULL;
        if (Extension != NULL && wcslen(Extension) > 1 && (int)wcslen(Extension) < maxLength)
            return text.Assign(Extension) ? S_OK : E_OUTOFMEMORY;
    }
    LvBstr Mime;
    item->get_MimeType(Mime.Put());
    HRESULT Hr = E_INVALIDARG;
    if (Mime.Get() != NULL && Mime.Get()[0] != 0 && LvExtensionOfMimeType(Mime.Get()) == S_OK) {
        const WCHAR* Extension = Mime_ExtensionText(Mime.Get());
        if (Extension != NULL && wcslen(Extension) >= 2 && (int)wcslen(Extension) < maxLength)
            Hr = text.Assign(Extension) ? S_OK : E_OUTOFMEMORY;
    }
    return Hr;
}

// The extension comes from the MIME type alone and decides the way: with one, a template makes the
// file; without one, an existing local file is kept or a temporary file is made. The result 1 also
// passes SUCCEEDED, so callers must compare the value to tell the two apart.
HRESULT EnsureLocalFileName(CItemObj* item)
{
    WString Extension;
    WString Local;
    bool HasLocal = GetStringProp(item, ItemPropName, Local) == 0 && !Local.IsEmpty();
    if (GetContentExtension(Extension, item, 16, false) != S_OK) {
        if (HasLocal && GetFileAttributesW(Local.GetText()) != INVALID_FILE_ATTRIBUTES)
            return 1;
        WCHAR Temp[MAX_PATH];
        if (LvCreateOneByteTempFile(Temp) != 0)
            return E_FAIL;
        return SUCCEEDED(PutStringProp(item, Temp, ItemPropName)) ? 1 : E_FAIL;
    }
    CShellNewTemplate Template;
    // The last element is left out of the copy for the terminator, which wcsncpy doesn't write
    // when the text fills the count.
    wcsncpy(Template.Extension, Extension.GetText(), TemplateExtensionChars - 1);
    if (HasLocal)
        Template.TargetName.Assign(Local.GetText());
    WCHAR Made[MAX_PATH] = {};
    HRESULT Hr = Template.MakeFile(Made);
    if (FAILED(Hr))
        return E_FAIL;
    // The item's name changes only after the file has been made, so a failed template leaves the
    // old name.
    if (FAILED(PutStringProp(item, Made, ItemPropName)))
        return E_FAIL;
    return S_OK;
}
