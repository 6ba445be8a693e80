/*
 * Carries out what the user does to the rows: the context menu, clicks, label edits, dragging, and
 * the commands that open, copy, download, add, delete and save. RunCommand gathers the selection,
 * offers it to the host in an event, and does the work itself only if the host leaves m_handled at
 * VARIANT_FALSE. Changes to a version first go through ResolveVersion, which makes a separate item
 * to work on, and property saves use exclusion masks so that only the changed kind is sent. After
 * an item is added or deleted, ShowDocumentAgain loads everything anew; saved texts and the
 * preferred mark are updated in the rows in place.
 */
#include "views/docview.h"

#include "views/downloadfolder.h"
#include "views/itemdataobject.h"
#include "views/lvpropsdialog.h"
#include "views/viewtext.h"

#include "outside.h"

#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include "ole/clipboard.h"

#include <string>
#include <vector>

namespace {

constexpr LONG ContentElementType = 18;
constexpr LONG ErrorReportsOn = 0x1;
constexpr LONG MailLoadModeBits = 0x800001;
constexpr LONG ResolveCopyFlags = 0x260F;
constexpr LONG ResolveMode = 0xCE;
// The exclusion masks name what is left out, so a clear bit is what remains. -33 is 0xFFFFFFDF and
// leaves only bit 0x20; the three masks below leave only bit 1, 2 or 4.
constexpr LONG AllCoreButHandle = -33;
constexpr LONG OnlyCustomProps = (LONG)0xFFFFFFFE, OnlyTitle = (LONG)0xFFFFFFFD, OnlySummary = (LONG)0xFFFFFFFB;
constexpr LONG NoItemProps = 0x0FFFFFFF;
constexpr LONG StringType = 7, BoolType = 4, ReferenceType = 1;
constexpr LONG VersionItemClass = ItemClassVersion;
constexpr DISPID FolderChooser = 0x10002, ChooserOwner = 2, ChooserPrompt = 4;
constexpr DISPID EditorOwner = 1, EditorEdit = 2;
// Major version 4 in the high word, for comparing with the whole version number; m_serverVersion
// >> 16 >= 4 asks the same.
constexpr DWORD NewServer = 0x40000;

enum : UINT {
    MenuVersion = 7071, MenuVersionV2 = 7046, MenuRendition = 7058, MenuContentElement = 7059,
    MenuMailAttachment = 7072, MenuDocument = 7060, MenuMailMessage = 7061,
    TextMakePreferred = 7101, TextMakeLatestPreferred = 7102, TextRetrieving = 7024,
    TextReadingVersion = 7037, TextSavingComments = 7038, TextSelectRendition = 7064, TextSelectNative = 7068,
    TextDeleteConfirm = 7069, TextCaption = 7019,
};
enum : UINT {
    CmdBrowse = 35712, CmdPrint = 35713, CmdCopy = 35714, CmdCopyUrl = 35715, CmdEditComment = 35756,
    CmdAddRendition = 35757, CmdAttachment = 35758, CmdNativeMessage = 35760, CmdDelete = 35761,
    CmdVersionsOnly = 35762, CmdAllContentElements = 35763, CmdDescending = 35764, CmdDownload = 35769,
    CmdProperties = 35771, CmdMakePreferred = 35773, CmdMakeLatestPreferred = 35774,
};

HRESULT InvokeOn(IDispatch* object, DISPID id, WORD flags, VARIANT* argument, VARIANT* result)
{
    // A property put must pass its value as an argument named DISPID_PROPERTYPUT; a method call
    // has no named arguments. A null argument makes a call without any.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Params = {argument, flags == DISPATCH_PROPERTYPUT ? &Named : NULL, argument != NULL ? 1u : 0u,
                         flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return object->Invoke(id, IID_NULL, 1024, flags, &Params, result, NULL, NULL);
}

LvComPtr<IDispatch> NewUtilityObject()
{
    LvComPtr<IDispatch> Utility;
    CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Utility.PutVoid());
    return Utility;
}

// The folder the user picks, empty when none.
std::u16string BrowseForFolder(HWND window, const WCHAR* prompt, HRESULT* hr)
{
    // The utility object hands out a chooser, which gets its owner and prompt before it is run. An
    // empty string is returned both for a failed call and for an answer that is no text; hr holds
    // the result of the last call that counts.
    LvComPtr<IDispatch> Utility = NewUtilityObject();
    *hr = E_UNEXPECTED;
    if (!Utility)
        return u"";
    LvVariant Chooser, Answer;
    *hr = InvokeOn(Utility.Get(), FolderChooser, DISPATCH_METHOD, NULL, Chooser.Get());
    if (FAILED(*hr) || Chooser.Value.vt != VT_DISPATCH || Chooser.Value.pdispVal == NULL)
        return u"";
    VARIANT Owner;
    Owner.vt = VT_I4;
    // A window handle has only 32 significant bits, on 64-bit Windows too, so it fits a VT_I4.
    Owner.lVal = (LONG)(LONG_PTR)window;
    InvokeOn(Chooser.Value.pdispVal, ChooserOwner, DISPATCH_PROPERTYPUT, &Owner, NULL);
    LvVariant Prompt;
    Prompt.Value.vt = VT_BSTR;
    Prompt.Value.bstrVal = SysAllocString(prompt);
    InvokeOn(Chooser.Value.pdispVal, ChooserPrompt, DISPATCH_PROPERTYPUT, Prompt.Get(), NULL);
    *hr = InvokeOn(Chooser.Value.pdispVal, FolderChooser, DISPATCH_METHOD, NULL, Answer.Get());
    if (FAILED(*hr) || Answer.Value.vt != VT_BSTR || Answer.Value.bstrVal == NULL)
        return u"";
    // The text is copied into the returned string before Answer goes out of scope.
    return Answer.Value.bstrVal;
}

// The file the user picks through the utility object's "GetOpenFileName".
std::u16string ChooseOpenFile(UINT promptId)
{
    LvComPtr<IDispatch> Utility = NewUtilityObject();
    DISPID Id = 0;
    LPOLESTR Name = (LPOLESTR)u"GetOpenFileName";
    // The method is looked up by its name, as no number for it is declared here. Every failure
    // ends in an empty string, on which the callers stop without a message.
    if (!Utility || FAILED(Utility->GetIDsOfNames(IID_NULL, &Name, 1, 1024, &Id)))
        return u"";
    LvVariant Prompt, Answer;
    Prompt.Value.vt = VT_BSTR;
    Prompt.Value.bstrVal = SysAllocString(DocViewText(promptId).c_str());
    if (FAILED(InvokeOn(Utility.Get(), Id, DISPATCH_METHOD, Prompt.Get(), Answer.Get())) ||
        Answer.Value.vt != VT_BSTR || Answer.Value.bstrVal == NULL)
        return u"";
    return Answer.Value.bstrVal;
}

void SetStatusText(IDispatch* status, UINT textId)
{
    DISPID Id = 0;
    LPOLESTR Name = (LPOLESTR)u"text";
    LvVariant Text;
    Text.Value.vt = VT_BSTR;
    Text.Value.bstrVal = SysAllocString(DocViewText(textId).c_str());
    // The text only tells the user about progress, so a null object or one without a "text"
    // property is passed over without an error.
    if (status != NULL && SUCCEEDED(status->GetIDsOfNames(IID_NULL, &Name, 1, 1024, &Id)))
        InvokeOn(status, Id, DISPATCH_PROPERTYPUT, Text.Get(), NULL);
}

LvComPtr<IDispatch> NewStatusObject(UINT textId)
{
    LvComPtr<IDispatch> Status;
    if (FAILED(CoCreateInstance(CLSID_StatusObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Status.PutVoid())))
        return {};
    SetStatusText(Status.Get(), textId);
    return Status;
}

// The comment editor's edit call on the item: S_OK when the user changed it.
HRESULT RunCommentEditor(HWND owner, IItemObj* item)
{
    LvComPtr<IDispatch> Editor;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ItemCommentEditor, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Editor.PutVoid()));
    VARIANT Window;
    Window.vt = VT_I4;
    Window.lVal = (LONG)(LONG_PTR)owner;
    InvokeOn(Editor.Get(), EditorOwner, DISPATCH_PROPERTYPUT, &Window, NULL);
    // A plain VARIANT is not cleared at the end of the scope, so it only borrows the caller's
    // reference and must not release it.
    VARIANT Item;
    Item.vt = VT_DISPATCH;
    Item.pdispVal = item;
    return InvokeOn(Editor.Get(), EditorEdit, DISPATCH_METHOD, &Item, NULL);
}

// The setter is passed in as a member pointer, so names, titles, summaries and comments share the
// one step that builds the BSTR.
HRESULT SetText(IItemObj* item, HRESULT (IItemObj::*put)(BSTR), const WCHAR* text)
{
    LvBstr Text(text);
    return (item->*put)(Text.Get());
}

void PutCustom(IItemObj* item, const WCHAR* name, LONG type, const VARIANT& value)
{
    LvBstr Name(name);
    item->put_CustomProp(Name.Get(), type, value);
}

// A failing launch's reason, by the shell's instance code.
const WCHAR* LaunchErrorText(int code, WCHAR* buffer)
{
    // Codes listed here give a constant text and leave the buffer untouched. Another code is
    // written into the buffer, which must have room for "SE_ERR_", the digits of a pointer and the
    // closing zero; ShellOpenFile gives 64 characters.
    switch (code) {
    case 2: return u"File not found";
    case 3: return u"Path not found";
    case 5: return u"Access denied";
    case 8: return u"Out of memory";
    case 26: return u"Cannot share an open file";
    case 27: return u"File association information not complete";
    case 28: return u"DDE operation timed out";
    case 29: return u"DDE operation failed";
    case 30: return u"DDE operation is busy";
    case 31: return u"File association not available";
    case 32: return u"Dynamic-link library not found";
    }
    WString Text;
    Text.Format(u"SE_ERR_%p", (void*)(INT_PTR)code);
    size_t Chars = std::char_traits<WCHAR>::length(Text.GetText());
    memcpy(buffer, Text.GetText(), (Chars + 1) * sizeof(WCHAR));
    return buffer;
}

void CheckItem(HMENU menu, UINT id, UINT flags) { CheckMenuItem(menu, id, MF_BYCOMMAND | flags); }

}  // namespace

HRESULT ShellOpenFile(HWND window, const WCHAR* verb, const WCHAR* path)
{
    SHELLEXECUTEINFOW Info = {};
    Info.cbSize = sizeof Info;
    Info.fMask = SEE_MASK_NOCLOSEPROCESS;
    Info.hwnd = window;
    Info.lpVerb = verb;
    Info.lpFile = path;
    Info.nShow = SW_SHOW;
    if (ShellExecuteExW(&Info)) {
        // SEE_MASK_NOCLOSEPROCESS leaves the process handle to the caller, who must close it. It
        // can be NULL after a success, for instance when a running program takes the file.
        if (Info.hProcess != NULL)
            CloseHandle(Info.hProcess);
        return S_OK;
    }
    // After a failure hInstApp holds an error code and no real instance: 31 gives "File
    // association not available (31)" in the box.
    int Code = (int)(INT_PTR)Info.hInstApp;
    WCHAR Buffer[64] = {};
    WString Text;
    Text.Format(u"An associated editor application could not be launched.\n\nFile: %s\n\nError: %s (%d)", path,
                LaunchErrorText(Code, Buffer), Code);
    MessageBoxW(window, Text.GetText(), u"Lumavault Drive - File Open Failed", MB_OK);
    return E_FAIL;
}

// All or nothing: a selected row without an item, or an item that cannot be attached, gives 0 and
// an empty list. The result is handed over only after the last row.
int CDocView::GetSelectedItems(LvComPtr<IEnumObj>& list)
{
    list.Reset();
    int Count = 0;
    LvComPtr<IEnumObj> Made;
    // The search starts at -1, before the first row, and goes on from each row found until the
    // answer is -1.
    for (int Row = (int)SendMessageW(m_list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED); Row >= 0;
         Row = (int)SendMessageW(m_list, LVM_GETNEXTITEM, Row, LVNI_SELECTED)) {
        // Level -1 asks for the row's own item, so a selected rendition gives the rendition and
        // not the version above it.
        LvComPtr<IItemObj> Item = GetRowItem(Row, nullptr, -1);
        if (!Made && FAILED(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj,
                                             Made.PutVoid())))
            return 0;
        LONG Result = -1;
        if (!Item || FAILED(Made->Attach(Item.Get(), &Result)))
            return 0;
        LONG Mode = 0;
        Item->get_LVGatewayMode(&Mode);
        // The bit is added to the mode the item has, and stays set for the download or other
        // command that follows.
        Item->put_LVGatewayMode(Mode | ErrorReportsOn);
        Count++;
    }
    if (Count > 0)
        list = Made;
    return Count;
}

HRESULT CDocView::RunCommand(LONG commandId)
{
    LvComPtr<IEnumObj> Selection;
    if (SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0) > 0 && GetSelectedItems(Selection) > 0) {
        m_handled = VARIANT_FALSE;
        VARIANT Args[3];
        // IDispatch takes arguments in reverse order: the command is the event's first parameter,
        // the selection its second, and the flag the host can set its last.
        Args[2].vt = VT_I4;
        Args[2].lVal = commandId;
        Args[1].vt = VT_DISPATCH;
        Args[1].pdispVal = Selection.Get();
        Args[0].vt = VT_BOOL | VT_BYREF;
        Args[0].pboolVal = &m_handled;
        DISPPARAMS Params = {Args, NULL, 3, 0};
        FireEvent(1, &Params);
        // The host has taken the command over, so nothing more is done and the answer is S_OK.
        if (m_handled != VARIANT_FALSE)
            return S_OK;
    }
    // The selection is gathered anew, because the event handler had the first list in its hands
    // and may have changed the selected rows. The command works on what is selected now.
    if (GetSelectedItems(Selection) == 0)
        return E_UNEXPECTED;
    if (commandId == DocCommandCopyUrl)
        return CopyUrls(Selection.Get());
    if (commandId == DocCommandCopy)
        return CopyToClipboard(Selection.Get());
    if (commandId == DocCommandDownload)
        return DownloadToFolder(Selection.Get());
    HRESULT Hr = S_OK;
    // Browse and print go through all selected items and stop at the first failure; properties
    // returns after the first item, so only one dialog opens.
    for (const LvComPtr<IItemObj>& Item : ItemsOf(Selection.Get())) {
        if (commandId == DocCommandBrowse || commandId == DocCommandPrint) {
            Hr = OpenItem(Item.Get(), commandId == DocCommandBrowse ? u"open" : u"print");
            if (FAILED(Hr))
                return Hr;
        } else if (commandId == DocCommandProperties) {
            return ShowProperties(Item.Get());
        } else {
            return E_INVALIDARG;
        }
    }
    return Hr;
}

// The item is downloaded into the view's folder under its checked file name, and that local copy
// is what the shell opens or prints.
HRESULT CDocView::OpenItem(IItemObj* item, const WCHAR* verb)
{
    LvBstr Name;
    item->get_ValidatedFileName(Name.Put());
    std::u16string Folder = DocViewDownloadFolder();
    // Copies stay inside the user's folder, and no program is launched.
    if (Folder.empty() || !IsPlainFileName(Name.Get()))
        return E_INVALIDARG;
    if (IsLaunchedAsProgram(Name.Get()))
        return E_ACCESSDENIED;
    std::u16string Path = Folder + u"\\" + Name.Get();
    if (GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // An earlier run has left its copy read-only, and DeleteFileW refuses such a file, so the
        // attribute is cleared first.
        SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Path.c_str());
    }
    // LVDownload has no parameter for a path: the item's name carries the full target path to it.
    SetText(item, &IItemObj::put_Name, Path.c_str());
    // Starting at -1 makes a call that never sets the status count as failed. The other loads,
    // saves and uploads do the same.
    LONG Status = -1;
    HRESULT Hr = item->LVDownload(0, &Status);
    if (FAILED(Hr) || Status != 0)
        return Hr;
    // Set only after the download, which has to be able to write the file.
    SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_READONLY);
    return ShellOpenFile(ControlWindow(), verb, Path.c_str());
}

HRESULT CDocView::DownloadToFolder(IEnumObj* selection)
{
    HRESULT Hr = S_OK;
    std::u16string Folder = BrowseForFolder(ControlWindow(),
                                            u"Select a folder where selected item(s) should be copied to.", &Hr);
    // An empty folder ends the command with E_ABORT, whether the user picked none or the chooser
    // could not be run.
    if (Folder.empty())
        return E_ABORT;
    for (const LvComPtr<IItemObj>& Item : ItemsOf(selection)) {
        LvBstr Name;
        Item->get_ValidatedFileName(Name.Put());
        // The name is joined to the folder as plain text, so it has to be a plain file name. One
        // refused name or failed download ends the loop; files already written stay.
        if (!IsPlainFileName(Name.Get()))
            return E_INVALIDARG;
        std::u16string Path = Folder + u"\\" + Name.Get();
        SetText(Item.Get(), &IItemObj::put_Name, Path.c_str());
        LONG Status = -1;
        if (FAILED(Item->LVDownload(0, &Status)) || Status != 0)
            return E_FAIL;
    }
    return S_OK;
}

HRESULT CDocView::CopyToClipboard(IEnumObj* selection)
{
    LvComPtr<LVDataObject> Data;
    Data.Attach(new (std::nothrow) LVDataObject(selection, DocViewDownloadFolder()));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Data.Get());
    // OLE takes its own reference to the data object, which therefore outlives this method, and
    // asks it for the data when something is pasted.
    return OleSetClipboard(Data.Get());
}

HRESULT CDocView::CopyUrls(IEnumObj* selection)
{
    std::u16string Joined;
    for (const LvComPtr<IItemObj>& Item : ItemsOf(selection)) {
        LvBstr Url;
        Item->get_URL(Url.Put());
        // The line break goes in front of an address, and only if there is text already: "a" and
        // "b" give "a", a break and "b", with none at the end. An item without an address leaves
        // an empty line between two others.
        Joined += (Joined.empty() ? u"" : u"\r\n") + std::u16string(Url.Get() != NULL ? Url.Get() : u"");
    }
    BString Wide(Joined.c_str());
    char* Narrow = Wide.ToAnsi();
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Narrow);
    // The closing zero is counted, because both clipboard formats mark the end of the text with
    // it.
    size_t Bytes = strlen(Narrow) + 1;
    HGLOBAL Text = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, Bytes);
    // The same text for programs that paste Unicode.
    HGLOBAL Unicode = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, (Joined.size() + 1) * sizeof(WCHAR));
    // Both blocks are made before the clipboard is opened, so running out of memory leaves its old
    // content in place. GlobalFree accepts the NULL of the block that failed.
    if (Text == NULL || Unicode == NULL) {
        free(Narrow);
        GlobalFree(Text);
        GlobalFree(Unicode);
        return E_OUTOFMEMORY;
    }
    memcpy(GlobalLock(Text), Narrow, Bytes);
    GlobalUnlock(Text);
    free(Narrow);
    memcpy(GlobalLock(Unicode), Joined.c_str(), (Joined.size() + 1) * sizeof(WCHAR));
    GlobalUnlock(Unicode);
    if (!OpenClipboard(ControlWindow())) {
        GlobalFree(Text);
        GlobalFree(Unicode);
        return E_UNEXPECTED;
    }
    EmptyClipboard();
    HRESULT Hr = S_OK;
    // After a success the system owns the block and it must not be freed here; only a refused
    // block is still ours. The result follows the narrow text alone, and the Unicode text is an
    // extra.
    if (SetClipboardData(CF_TEXT, Text) == NULL) {
        Hr = HRESULT_FROM_WIN32(GetLastError());
        GlobalFree(Text);
    }
    if (SetClipboardData(CF_UNICODETEXT, Unicode) == NULL)
        GlobalFree(Unicode);
    CloseClipboard();
    return Hr;
}

HRESULT CDocView::ShowProperties(IItemObj* item)
{
    LvComPtr<LVPropsDialog> Dialog;
    Dialog.Attach(new (std::nothrow) LVPropsDialog(ControlWindow(), item));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Dialog.Get());
    // The call comes back when the dialog is closed, which lets OnContextMenu refresh the row
    // straight after it.
    Dialog->DoModal(LvsupModuleCore.ResourceModule);
    return S_OK;
}

void CDocView::RefreshMailRow(int row)
{
    if (!IsMailMessage())
        return;
    LvComPtr<IItemObj> Part = GetRowItem(row, nullptr, -1);
    if (!Part)
        return;
    LONG Mode = 0;
    Part->get_LVGatewayMode(&Mode);
    // The extra mode bits are meant for this load alone, so the old mode is put back before the
    // columns are filled.
    Part->put_LVGatewayMode(Mode | MailLoadModeBits);
    LONG Status = -1;
    Part->LVLoadProps(&Status);
    Part->put_LVGatewayMode(Mode);
    FillColumns(MailPartColumns, row, 0, Part.Get(), NULL);
}

// No full copy: the new item gets only the server map id, the handle and the parent handle. A save
// on it therefore carries nothing of the original's other values. An empty pointer means that any
// step of making it failed.
LvComPtr<IItemObj> CDocView::CloneItem(IItemObj* document)
{
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Clone;
    LvComPtr<IDispatch> Server;
    LvBstr None;
    if (FAILED(GetServer(Server.Put())) || !Server)
        return {};
    LvComPtr<IServer> Held;
    if (FAILED(Server->QueryInterface(IID_IServer, Held.PutVoid())) ||
        Held->CreateObject(None.Get(), Made.Put()) != S_OK || !Made ||
        FAILED(Made->QueryInterface(IID_IItemObj, Clone.PutVoid())))
        return {};
    LONG MapId = 0;
    document->get_LVServerMapId(&MapId);
    Clone->put_LVServerMapId(MapId);
    LvBstr Handle, Parent;
    document->get_Handle(Handle.Put());
    document->get_ParentHandle(Parent.Put());
    Clone->put_Handle(Handle.Get());
    Clone->put_ParentHandle(Parent.Get());
    return Clone;
}

// Answers 0 only for a saved property. -31 means that no item could be made and -204 that the
// property was refused; other values are the save's own status. The callers must compare with 0,
// as these numbers are not used as ordinary HRESULTs.
HRESULT CDocView::SaveCustomProp(IItemObj* document, IDispatch* status, const WCHAR* name, const WCHAR* value)
{
    LvComPtr<IItemObj> Scratch = CloneItem(document);
    if (!Scratch)
        return -31;
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(value);
    LvBstr Name(name);
    if (FAILED(Scratch->put_CustomProp(Name.Get(), StringType, Value.Value)))
        return -204;
    // Of the core properties only the custom ones are left in, so the save sends just the value
    // put above.
    Scratch->put_ExcludedCoreProps(OnlyCustomProps);
    Scratch->put_ExcludedProps(NoItemProps);
    Scratch->put_StatusObject(status);
    LONG Status = -1;
    Scratch->LVSaveProps(&Status);
    return Status;
}

// Gives a separate item for a version, on which properties can be put and saved. A version that
// has a local "lvref" text is built from that text without a load; for the others the handle is
// loaded from the server. An empty pointer means failure.
LvComPtr<IItemObj> CDocView::ResolveVersion(IItemObj* version, IDispatch* status)
{
    LvComPtr<IDispatch> Server, Made;
    LvComPtr<IServer> Held;
    LvComPtr<IItemObj> Resolved;
    LvBstr None;
    if (FAILED(GetServer(Server.Put())) || !Server || FAILED(Server->QueryInterface(IID_IServer, Held.PutVoid())) ||
        Held->CreateObject(None.Get(), Made.Put()) != S_OK || !Made ||
        FAILED(Made->QueryInterface(IID_IItemObj, Resolved.PutVoid())))
        return {};
    LONG Copied = 0;
    // Work goes on with a copy, so the modes and exclusions set below do not touch the row's own
    // item.
    version->CopyTo(Resolved.Get(), ResolveCopyFlags, &Copied);
    LvVariant Reference;
    LocalAttribute(version, u"lvref", LocalString, Reference);
    if (Reference.Value.vt == VT_BSTR &&
        Reference.Value.bstrVal != NULL && Reference.Value.bstrVal[0] != 0) {
        // A version's reference is no numeric handle: the object is a
        // version known by its text alone.
        const WCHAR* Dash = Reference.Value.bstrVal + std::char_traits<WCHAR>::length(Reference.Value.bstrVal);
        // Walks back from the end to just behind the last dash; the digits from there are the
        // number. "ab-12-34" gives 34. Without a dash the reading starts at the first character,
        // and it ends at the first character that is no digit.
        while (Dash > Reference.Value.bstrVal && Dash[-1] != u'-')
            Dash--;
        Resolved->put_TypeNum(VersionItemClass);
        LONG Number = 0;
        for (const WCHAR* C = Dash; *C >= u'0' && *C <= u'9'; C++)
            Number = Number * 10 + (*C - u'0');
        Resolved->put_HandleNum(Number);
        return Resolved;
    }
    Resolved->put_StatusObject(status);
    Resolved->put_ExcludedCoreProps(AllCoreButHandle);
    Resolved->put_LVGatewayMode(ResolveMode);
    LONG Status = -1;
    // The call and the status it reports can fail separately, so both are checked.
    if (Resolved->LVLoadProps(&Status) != S_OK || Status != 0)
        return {};
    return Resolved;
}

// Row -1 makes the latest version the preferred one by a flag on the document; another row stores
// that version's handle on the document. The server is asked first, and the stars in the list
// change only after the save has answered 0.
void CDocView::SetPreferredVersion(int row)
{
    if (!m_results || !m_item)
        return;
    LvComPtr<IDispatch> Status = NewStatusObject(TextRetrieving);
    if (!Status)
        return;
    if (row == -1) {
        if (SaveCustomProp(m_item.Get(), Status.Get(), u"auto_move_version_flag", u"1") != 0)
            return;
    } else {
        LvComPtr<IItemObj> Version = GetRowItem(row, nullptr, 0);
        LvComPtr<IItemObj> Resolved = Version ? ResolveVersion(Version.Get(), Status.Get()) : LvComPtr<IItemObj>();
        if (!Resolved)
            return;
        LvBstr Handle;
        Resolved->get_Handle(Handle.Put());
        if (SaveCustomProp(m_item.Get(), Status.Get(), u"preferred_version_id", Handle.Get()) != 0)
            return;
    }
    int Count = (int)SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0);
    LVITEMW Clear = {};
    Clear.stateMask = LVIS_OVERLAYMASK;
    // Item -1 addresses all rows, so one message takes away every star.
    SendMessageW(m_list, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&Clear);
    LONG Highest = -1;
    int HighestRow = -1;
    VARIANT Flag;
    Flag.vt = VT_BOOL;
    for (int Row = 0; Row < Count; Row++) {
        LvComPtr<IItemObj> Version = GetRowItem(Row, nullptr, 0);
        // The first row without a version item ends the pass.
        if (!Version)
            break;
        LONG Number = 0;
        Version->get_VersionNum(&Number);
        // Only a greater number replaces the highest, so among rows of the same version the first
        // wins: versions 3, 3, 2 give row 0, the version's own row above its renditions.
        if (Number > Highest) {
            Highest = Number;
            HighestRow = Row;
        }
        if (IsPreferred(Version.Get())) {
            Flag.boolVal = VARIANT_FALSE;
            PutCustom(Version.Get(), u"ispreferred", BoolType, Flag);
        } else if (Row == row) {
            LVITEMW Star = {};
            Star.state = INDEXTOOVERLAYMASK(1);
            Star.stateMask = LVIS_OVERLAYMASK;
            SendMessageW(m_list, LVM_SETITEMSTATE, Row, (LPARAM)&Star);
            Flag.boolVal = VARIANT_TRUE;
            PutCustom(Version.Get(), u"ispreferred", BoolType, Flag);
        }
    }
    // The newest version is known only after all rows have been seen, so its star is set after the
    // loop.
    if (row == -1 && HighestRow >= 0) {
        LVITEMW Star = {};
        Star.state = INDEXTOOVERLAYMASK(1);
        Star.stateMask = LVIS_OVERLAYMASK;
        SendMessageW(m_list, LVM_SETITEMSTATE, HighestRow, (LPARAM)&Star);
    }
}

void CDocView::EditComment(int row)
{
    LvComPtr<IItemObj> Version = GetRowItem(row, nullptr, 0);
    // The editor writes into the version item itself, from which the comment is read back.
    // Anything but S_OK means there is nothing to save.
    if (!Version || RunCommentEditor(ControlWindow(), Version.Get()) != S_OK)
        return;
    LvBstr Comment;
    Version->get_Comment(Comment.Put());
    SaveRevisionComment(row, Comment.Get() != NULL ? Comment.Get() : u"");
}

void CDocView::EditAttachmentSummary(int row)
{
    LvComPtr<IItemObj> Part = GetRowItem(row, nullptr, -1);
    if (!Part || RunCommentEditor(ControlWindow(), Part.Get()) != S_OK)
        return;
    if (SavePartText(Part.Get(), OnlySummary) == S_OK)
        FillColumns(MailPartColumns, row, 1, Part.Get(), NULL);
}

void CDocView::ShowDocumentAgain()
{
    // put_ItemObject lets go of the bound item before it uses its argument, so a reference of its
    // own must keep the item alive through the call.
    LvComPtr<IItemObj> Shown = m_item;
    if (Shown)
        put_ItemObject(Shown.Get());
}

LvComPtr<IItemObj> CDocView::NewPart(IItemObj* owner, const WCHAR* handle)
{
    LvBstr Handle(handle);
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Part;
    if (owner->CreateObject(Handle.Get(), Made.Put()) != S_OK || !Made ||
        FAILED(Made->QueryInterface(IID_IItemObj, Part.PutVoid())))
        return {};
    return Part;
}

void CDocView::AddRendition(int row)
{
    // Renditions can be added from server version 4 on; before that the command only beeps.
    if (ServerVersion() < NewServer) {
        MessageBeep(0);
        return;
    }
    LvComPtr<IItemObj> Version = GetRowItem(row, nullptr, 0);
    LvComPtr<IItemObj> Resolved = Version ? ResolveVersion(Version.Get(), NULL) : LvComPtr<IItemObj>();
    if (!Resolved)
        return;
    // The version makes it: an item the server makes without a handle has
    // no type, and its upload would be refused.
    LvComPtr<IItemObj> Rendition = NewPart(Resolved.Get(), u"");
    if (!Rendition)
        return;
    Rendition->put_ParentItemObject(Resolved.Get());
    // The file is asked for after the version has been resolved and the new item made, so the user
    // does not choose one for a rendition that cannot be created.
    std::u16string Path = ChooseOpenFile(TextSelectRendition);
    if (Path.empty())
        return;
    SetText(Rendition.Get(), &IItemObj::put_Name, Path.c_str());
    LONG Status = -1;
    if (SUCCEEDED(Rendition->LVUpload(&Status)) && Status == 0)
        ShowDocumentAgain();
}

void CDocView::AddMailPart(const WCHAR* kind)
{
    if (ServerVersion() < NewServer || !m_item) {
        MessageBeep(0);
        return;
    }
    // The kind is the text that tells the message which part to make; the menu passes "attachment"
    // or "nativemessage".
    LvComPtr<IItemObj> Part = NewPart(m_item.Get(), kind);
    if (!Part)
        return;
    Part->put_ParentItemObject(m_item.Get());
    std::u16string Path = ChooseOpenFile(TextSelectNative);
    if (Path.empty())
        return;
    SetText(Part.Get(), &IItemObj::put_Name, Path.c_str());
    LONG Status = -1;
    if (SUCCEEDED(Part->LVUpload(&Status)) && Status == 0)
        ShowDocumentAgain();
}

// Boxes need an owner even while the control has no window of its own; the site's window then
// takes its place.
HWND CDocView::BoxOwner() { return ControlWindow() != NULL ? ControlWindow() : SiteWindow(); }

void CDocView::DeleteRow(int row)
{
    // The row's own item is deleted, so on a rendition's row the rendition goes and its version
    // stays.
    LvComPtr<IItemObj> Own = GetRowItem(row, nullptr, -1);
    LONG Type = 0;
    if (Own)
        Own->get_BaseTypeNum(&Type);
    // A content element cannot be deleted by itself, and a row without an item has nothing to
    // delete.
    if (!Own || Type == ContentElementType) {
        MessageBeep(0);
        return;
    }
    LvBstr Title, Handle;
    Own->get_Title(Title.Put());
    Own->get_Handle(Handle.Put());
    LvBstr Text;
    Text.Attach(FormatResourceText(TextDeleteConfirm, Title.Get() != NULL ? Title.Get() : u"",
                                   Handle.Get() != NULL ? Handle.Get() : u""));
    // Only an explicit Yes goes on; closing the box or a box that fails to open deletes nothing.
    if (MessageBoxW(BoxOwner(), Text.Get(), DocViewText(TextCaption).c_str(), MB_YESNO) != IDYES)
        return;
    LONG Status = -1;
    if (SUCCEEDED(Own->LVDelete(&Status)) && Status == 0)
        ShowDocumentAgain();
}

// Works from the cursor's position at the time of the call, not from the message's coordinates.
// Either pointer may be null when the caller does not need that answer.
int CDocView::RowUnderCursor(int* column, UINT* part)
{
    LVHITTESTINFO Hit = {};
    GetCursorPos(&Hit.pt);
    ScreenToClient(m_list, &Hit.pt);
    SendMessageW(m_list, LVM_SUBITEMHITTEST, 0, (LPARAM)&Hit);
    if (column != nullptr)
        *column = Hit.iSubItem;
    if (part != nullptr)
        *part = Hit.flags;
    return Hit.iItem;
}

void CDocView::OnClick(const NMITEMACTIVATE&)
{
    UINT Part = 0;
    int Row = RowUnderCursor(nullptr, &Part);
    // Rows open and close only for documents on a server of version 4 or later, and only when the
    // click is on the plus or minus image.
    if (Row >= 0 && (Part & LVHT_ONITEMSTATEICON) && (m_serverVersion >> 16) >= 4 && ItemType() == 3)
        ToggleRow(Row);
}

void CDocView::OnDoubleClick(const NMITEMACTIVATE&)
{
    // Paired with the FALSE call at the end. No branch returns in between, and a new one must not
    // either.
    NotifyContainerState(TRUE);
    int Column = 0;
    UINT Part = 0;
    int Row = RowUnderCursor(&Column, &Part);
    if (Row >= 0 && Column >= 1) {
        // Column 1 holds the text that can be edited: a mail part's summary or a version's
        // comment. The columns after it only beep.
        if (Column == 1 && IsMailMessage())
            EditAttachmentSummary(Row);
        else if (Column == 1)
            EditComment(Row);
        else
            MessageBeep(0);
    } else if (!(Part & LVHT_ONITEMSTATEICON)) {
        RunCommand(DocCommandBrowse);
    }
    NotifyContainerState(FALSE);
}

HRESULT CDocView::BeginDrag()
{
    LvComPtr<IEnumObj> Selection;
    if (GetSelectedItems(Selection) == 0)
        return E_UNEXPECTED;
    LvComPtr<LVDataObject> Data;
    Data.Attach(new (std::nothrow) LVDataObject(Selection.Get(), DocViewDownloadFolder()));
    if (!Data)
        return E_NOTIMPL;
    LvComPtr<LVDropSource> Source;
    Source.Attach(new (std::nothrow) LVDropSource(Data.Get()));
    if (!Source)
        return E_NOTIMPL;
    DWORD Effect = DROPEFFECT_NONE;
    // Copying is the only effect offered, so no target can turn the drag into a move. The call
    // returns when the drag is over, and until then the local pointers hold both objects.
    return DoDragDrop(Data.Get(), Source.Get(), DROPEFFECT_COPY, &Effect);
}

// TRUE refuses the edit. Mail parts can be edited in column 0, the title, and column 1, the
// summary; of a document only the comment in column 1 of a version's own row.
LRESULT CDocView::OnBeginLabelEdit(NMLVDISPINFOW&)
{
    int Column = 0;
    int Row = RowUnderCursor(&Column, nullptr);
    if (Row < 0)
        return TRUE;
    RowDescriptor Descriptor = GetRowDescriptor(Row);
    BOOL Accepted = IsMailMessage() ? Column <= 1 : Column == 1 && RowLevel(Descriptor) == 0;
    if (!Accepted) {
        MessageBeep(0);
        return TRUE;
    }
    // Kept for OnEndLabelEdit, which must know which row and column were meant: a list view edits
    // labels by item only.
    m_labelEditRow = Descriptor;
    m_labelEditColumn = Column;
    return FALSE;
}

LRESULT CDocView::OnEndLabelEdit(NMLVDISPINFOW& edit)
{
    RowDescriptor Edited = m_labelEditRow;
    m_labelEditRow = 0;
    // The descriptor counts rows from 1, so row 4 is stored as 5 and comes back as 4. With no edit
    // begun it is 0, which gives -1 and matches no row.
    int Expected = (int)(SHORT)(Edited & RowNumberMask) - 1;
    // The text is NULL when the user has cancelled the edit.
    if (edit.item.pszText == NULL || edit.item.iItem != Expected)
        return FALSE;
    int Row = edit.item.iItem;
    if (IsMailMessage()) {
        LvComPtr<IItemObj> Part = GetRowItem(Row, nullptr, -1);
        if (!Part)
            return FALSE;
        if (m_labelEditColumn == 0)
            SaveTitle(Part.Get(), edit.item.pszText);
        else
            SaveSummary(Part.Get(), edit.item.pszText);
        FillColumns(MailPartColumns, Row, 0, Part.Get(), NULL);
    } else {
        SaveRevisionComment(Row, edit.item.pszText);
    }
    // The columns show what was saved; the row's own label stays.
    return FALSE;
}

HRESULT CDocView::SaveTitle(IItemObj* part, const WCHAR* text)
{
    SetText(part, &IItemObj::put_Title, text);
    return SavePartText(part, OnlyTitle);
}

HRESULT CDocView::SaveSummary(IItemObj* part, const WCHAR* text)
{
    SetText(part, &IItemObj::put_Summary, text);
    return SavePartText(part, OnlySummary);
}

HRESULT CDocView::SavePartText(IItemObj* part, LONG onlyProp)
{
    part->put_ExcludedCoreProps(onlyProp);
    part->put_ExcludedProps(NoItemProps);
    LONG Saved = -1;
    HRESULT Hr = part->LVSaveProps(&Saved);
    // A call that succeeded but reports a non-zero status becomes S_FALSE, so callers must compare
    // with S_OK; SUCCEEDED would take it for a saved text.
    return Hr == S_OK && Saved != 0 ? S_FALSE : Hr;
}

// Saves the text as the version's "revision_comments" property through a resolved item, then
// brings the row's own item and columns up to date without a new load.
HRESULT CDocView::SaveRevisionComment(int row, const WCHAR* text)
{
    LvComPtr<IItemObj> Version = GetRowItem(row, nullptr, 0);
    LvComPtr<IDispatch> Status = NewStatusObject(TextReadingVersion);
    if (!Version || !Status)
        return E_UNEXPECTED;
    LvComPtr<IItemObj> Resolved = ResolveVersion(Version.Get(), Status.Get());
    if (!Resolved)
        return E_FAIL;
    // The status object made for reading the version is used again for the saving step, with a new
    // text.
    SetStatusText(Status.Get(), TextSavingComments);
    LvBstr Before;
    // Noted before the save, to be compared with the handle the item has after it.
    Resolved->get_Handle(Before.Put());
    LvVariant Name, Value;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"revision_comments");
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(text);
    Resolved->put_Prop(Name.Value, Value.Value);
    Resolved->put_ExcludedCoreProps(OnlyCustomProps);
    Resolved->put_ExcludedProps(NoItemProps);
    LONG Saved = -1;
    HRESULT Hr = Resolved->LVSaveProps(&Saved);
    if (Hr == S_OK) {
        // A server that keeps the change in a new version names it: the row follows.
        LvBstr After;
        Resolved->get_Handle(After.Put());
        // A missing handle counts as empty text, so two missing ones are equal and the reference
        // stays.
        if (std::u16string(After.Get() != NULL ? After.Get() : u"") !=
            std::u16string(Before.Get() != NULL ? Before.Get() : u"")) {
            LvVariant Reference;
            Reference.Value.vt = VT_BSTR;
            Reference.Value.bstrVal = SysAllocString(After.Get());
            // The next ResolveVersion for this row finds this reference first and so works on the
            // new version, not on the one it replaced.
            SetLocalAttribute(Version.Get(), u"lvref", ReferenceType, Reference.Value);
        }
        // The row's item did not take part in the save, so it gets the text here; the columns are
        // then filled from it.
        SetText(Version.Get(), &IItemObj::put_Comment, text);
        FillColumns(VersionColumns, row, 1, Version.Get(), NULL);
    }
    Resolved->put_StatusObject(NULL);
    return Hr;
}

void CDocView::OnContextMenu(int x, int y)
{
    int Row = (int)SendMessageW(m_list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    POINT At = {x, y};
    // A menu opened from the keyboard has no position. It is then placed on the icon of the
    // focused selected row, or of the first selected one, and without a selection at the list's
    // corner.
    if (x == -1 || y == -1 || (x == 0xFFFF && y == 0xFFFF)) {
        int Focused = (int)SendMessageW(m_list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED | LVNI_FOCUSED);
        int Placed = Focused >= 0 ? Focused : Row;
        At = {0, 0};
        if (Placed >= 0) {
            // LVM_GETITEMRECT reads from the left field which part is wanted, and then overwrites
            // the rectangle.
            RECT Icon = {LVIR_ICON, 0, 0, 0};
            SendMessageW(m_list, LVM_GETITEMRECT, Placed, (LPARAM)&Icon);
            // Half the icon's width serves both directions: an icon from 4 to 20 with its top at
            // 40 gives the point 12, 48.
            int Half = (Icon.right - Icon.left) / 2;
            At = {Icon.left + Half, Icon.top + Half};
        }
        ClientToScreen(m_list, &At);
    }
    UINT MenuId = MenuDocument;
    BOOL Mail = IsMailMessage();
    RowDescriptor Descriptor = Row >= 0 ? GetRowDescriptor(Row) : 0;
    // Mail is tested first, then servers before version 3, and only then the row's level: 2 is a
    // content element, 1 a rendition, 0 the version. Without a row, a mail message on version 3 or
    // later gets its own menu and the rest keep the document menu.
    if (Row >= 0)
        MenuId = Mail ? MenuMailAttachment
                 : (m_serverVersion >> 16) < 3 ? MenuVersionV2
                 : RowLevel(Descriptor) == 2   ? MenuContentElement
                 : RowLevel(Descriptor) == 1   ? MenuRendition
                                               : MenuVersion;
    else if (m_item && (m_serverVersion >> 16) >= 3 && Mail)
        MenuId = MenuMailMessage;
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(MenuId));
    HMENU Popup = Menu != NULL ? GetSubMenu(Menu, 0) : NULL;
    if (Popup == NULL) {
        if (Menu != NULL)
            DestroyMenu(Menu);
        return;
    }
    DWORD Version = ServerVersion();
    if (MenuId == MenuVersion) {
        // Each entry goes in front of the same command, so they stand in the order of the calls:
        // preferred, latest preferred, separator.
        UINT Before = CmdEditComment;
        InsertMenuW(Popup, Before, MF_BYCOMMAND | MF_STRING, CmdMakePreferred, DocViewText(TextMakePreferred).c_str());
        InsertMenuW(Popup, Before, MF_BYCOMMAND | MF_STRING, CmdMakeLatestPreferred,
                    DocViewText(TextMakeLatestPreferred).c_str());
        InsertMenuW(Popup, Before, MF_BYCOMMAND | MF_SEPARATOR, 0, NULL);
    }
    if (Row >= 0) {
        // On a version's row, adding a rendition needs server version 4 and editing the comment
        // version 3, so a version 3 server loses only the first.
        if (Version < NewServer && RowLevel(Descriptor) == 0) {
            EnableMenuItem(Popup, CmdAddRendition, MF_BYCOMMAND | MF_GRAYED);
            if (Version < 0x30000)
                EnableMenuItem(Popup, CmdEditComment, MF_BYCOMMAND | MF_GRAYED);
        }
    }
    if (Version >= NewServer && !Mail && (Row >= 0 || MenuId == MenuDocument)) {
        // Bit 1 ticks the descending order. Bit 2 is shown by two entries, of which one is always
        // ticked: with flags 3, descending and all content elements are ticked and versions only
        // is not.
        CheckItem(Popup, CmdDescending, (m_controlFlags & 1) ? MF_CHECKED : MF_UNCHECKED);
        CheckItem(Popup, CmdAllContentElements, (m_controlFlags & 2) ? MF_CHECKED : MF_UNCHECKED);
        CheckItem(Popup, CmdVersionsOnly, (m_controlFlags & 2) ? MF_UNCHECKED : MF_CHECKED);
        LvComPtr<IItemObj> Selected = Row >= 0 ? GetRowItem(Row, nullptr, 0) : LvComPtr<IItemObj>();
        if (SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0) == 1 && Selected && IsPreferred(Selected.Get()))
            EnableMenuItem(Popup, CmdMakePreferred, MF_BYCOMMAND | MF_GRAYED);
    }
    if (Row < 0 && MenuId == MenuMailMessage) {
        for (const LvComPtr<IItemObj>& Part : ItemsOf(m_results.Get())) {
            LvVariant Kind;
            LocalAttribute(Part.Get(), u"MailAttachType", LocalInteger, Kind);
            // A listed part whose MailAttachType is 2 greys the command that adds a native
            // message. The value is converted first, so it may be stored in another type.
            if (Kind.Value.vt != VT_EMPTY &&
                SUCCEEDED(VariantChangeType(Kind.Get(), Kind.Get(), 0, VT_I4)) && Kind.Value.lVal == 2)
                EnableMenuItem(Popup, CmdNativeMessage, MF_BYCOMMAND | MF_GRAYED);
        }
    } else if (Row < 0 && !(m_item && (m_serverVersion >> 16) >= 3)) {
        // Without a row, and without an item on a server of version 3 or later, no command has
        // anything to work on, so all entries are greyed by position.
        for (int i = 0; i < GetMenuItemCount(Popup); i++)
            EnableMenuItem(Popup, (UINT)i, MF_BYPOSITION | MF_GRAYED);
    }
    NotifyContainerState(TRUE);
    // TPM_RETURNCMD gives the chosen command as the result. 0, for a menu that was closed, matches
    // no case below.
    UINT Chosen = (UINT)TrackPopupMenu(Popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, At.x, At.y, 0, ControlWindow(), NULL);
    switch (Chosen) {
    case CmdBrowse: RunCommand(DocCommandBrowse); break;
    case CmdPrint: RunCommand(DocCommandPrint); break;
    case CmdCopy: RunCommand(DocCommandCopy); break;
    case CmdCopyUrl: RunCommand(DocCommandCopyUrl); break;
    case CmdDownload: RunCommand(DocCommandDownload); break;
    case CmdProperties:
        RunCommand(DocCommandProperties);
        // The dialog may have changed the part, so its row is read again; for a document the call
        // does nothing.
        RefreshMailRow(Row);
        break;
    case CmdMakePreferred: SetPreferredVersion(Row); break;
    case CmdMakeLatestPreferred: SetPreferredVersion(-1); break;
    case CmdEditComment: EditComment(Row); break;
    case CmdAddRendition: AddRendition(Row); break;
    case CmdDelete: DeleteRow(Row); break;
    case CmdAttachment: AddMailPart(u"attachment"); break;
    case CmdNativeMessage: AddMailPart(u"nativemessage"); break;
    case CmdDescending:
        // The choice changes only the display: the rows are filled again, no load is asked for
        // here, and OnDestroy stores the flags.
        m_controlFlags ^= 1;
        FillRows();
        break;
    case CmdVersionsOnly:
        m_controlFlags &= ~2u;
        FillRows();
        break;
    case CmdAllContentElements:
        m_controlFlags |= 2;
        FillRows();
        break;
    }
    NotifyContainerState(FALSE);
    // Destroys the popup too, which is a submenu of the loaded menu.
    DestroyMenu(Menu);
}
