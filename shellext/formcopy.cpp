// The copy with the check-in form (formcopy.h).
#include "shellext/formcopy.h"

#include "shellext/checkincommands.h"
#include "shellext/checkinforms.h"
#include "shellext/driveobject.h"
#include "shellext/drivepaths.h"
#include "shellext/dropmenu.h"
#include "shellext/filecollection.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/resstring.h"
#include "support/variantholder.h"

#include "confkit.h"
#include "lvwebcheckinui.h"

namespace {

constexpr UINT StrCaption = 99;
constexpr UINT StrReplaceOne = 428;
constexpr UINT StrReplaceMore = 429;
constexpr UINT StrLibraryFault = 535;
constexpr UINT StrLibraryStatus = 536;
constexpr UINT StrPropsFailed = 570;
constexpr LONG TypeCollection = 2, TypeDocument = 3;
// Tested in the service's option word after the form has run; when set, the copied items are
// opened at the end.
constexpr LONG OpenResultOption = 0x80000;
// Used when CheckinWizOptions is not in the settings. The template form clears 0x40 from it, which
// leaves 0x04.
constexpr DWORD DefaultWizOptions = 0x44;
// A copy ending with this result is treated like ERROR_CANCELLED: no failure message.
constexpr int OperationCancelled = 117;    // DE_OPCANCELLED
// The properties a dropped folder's stored defaults fill.
constexpr LONG LoadCorePropIds = 0x4001D;
constexpr LONG LoadItemPropIds = (LONG)0x80000008;

const WCHAR TwoDialogs[] =
    u"Because some of the selected objects replace existing server files, while the others do not, two check-in "
    u"dialogs will be run in this order.\n\n1) Dialog for creating new server files and folders. Use this to set "
    u"object properties.\n\n2) Dialog for supplying version comments for updating existing server files. Comments "
    u"you supply will be used to update all of the replaced files.";
const WCHAR OneDialog[] = u"A check-in dialog will run next. Use it to provide version comments. The same comments "
                          u"will be applied to all of the replaced files.";
const WCHAR FirstFileOnly[] = u"A check-in dialog will run next. Use it to provide version comments. Only the first "
                              u"file will be shown. The same comments will be applied to all of the replaced files.";

BOOL Ask(HWND owner, const WCHAR* text)
{
    return MessageBoxW(owner, text, TResString(StrCaption).GetText(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void Warn(HWND owner, const WCHAR* text)
{
    MessageBoxW(owner, text, TResString(StrCaption).GetText(), MB_ICONWARNING);
}

HRESULT NewItem(LvComPtr<IItemObj>& item)
{
    return CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, item.PutVoid());
}

HRESULT NewEnumeration(LvComPtr<IEnumObj>& items)
{
    return CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, items.PutVoid());
}

LONG MapIdOf(IServer* server)
{
    LONG Id = 0;
    server->get_InstanceId(&Id);
    return Id;
}

// Callers read 0 as "not on the server yet", and a failed call that writes nothing gives the same
// answer.
LONG HandleNumOf(IItemObj* item)
{
    LONG Number = 0;
    item->get_HandleNum(&Number);
    return Number;
}

// "C:\Work\a.txt" gives "a.txt". A path without a backslash comes back whole, and one that ends in
// a backslash gives an empty string.
std::u16string LastComponent(const std::u16string& path)
{
    size_t Slash = path.rfind(u'\\');
    return Slash == std::u16string::npos ? path : path.substr(Slash + 1);
}

BOOL IsFolderPath(const std::u16string& path)
{
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so without the first
    // test a missing path would pass for a folder.
    DWORD Attributes = GetFileAttributesW(path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A listing that ends with anything but S_OK counts as holding no file. Subfolders in the listing
// are passed over and do not count as files.
BOOL HoldsAFile(const WCHAR* folder)
{
    DroppedSourceItems Listing;
    if (EnumerateFolderFiles(folder, Listing) != S_OK)
        return FALSE;
    for (const CheckinItem& Entry : Listing.items) {
        if (!(Entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
            return TRUE;
    }
    return FALSE;
}

// The check-in library's stored defaults as the file defaults of the first
// dropped folder that holds a file.
HRESULT LoadDroppedFolderDefaults(PLvFolderDropMenuImpl& menu, const std::vector<LvComPtr<IItemObj>>& items)
{
    for (const LvComPtr<IItemObj>& Item : items) {
        VARIANT_BOOL Container = VARIANT_FALSE;
        if (FAILED(Item->get_IsContainer(&Container)) || Container == VARIANT_FALSE)
            continue;
        LvBstr Folder;
        Item->get_Name(Folder.Put());
        if (Folder.Get() == NULL || !HoldsAFile(Folder.Get()))
            return S_OK;
        LvComPtr<IItemObj> Defaults;
        if (FAILED(NewItem(Defaults)))
            return E_UNEXPECTED;
        LONG Map = 0;
        Item->get_LVServerMapId(&Map);
        Defaults->put_LVServerMapId(Map);
        Defaults->put_TypeNum(TypeDocument);
        LvVariant Store, None, NoCriteria;
        Store.Value.vt = VT_BSTR;
        Store.Value.bstrVal = SysAllocString(u"LvWebCheckinUI");
        LONG Result = 0;
        HRESULT Hr = Defaults->LoadDefaultProps(LoadCorePropIds, LoadItemPropIds, Store.Value, None.Value,
                                                NoCriteria.Value, &Result);
        // Called before Hr is tested, so bit 0 is set again whether or not the load worked.
        SetOstraGlobalFlagsBit0();
        LV_RETURN_IF_FAILED(Hr);
        // S_FALSE: nothing stored for the library, so no defaults to carry.
        if (Hr == S_OK) {
            LvBstr Title(u"DefaultProps.File");
            Defaults->put_Title(Title.Get());
            // PrepareNewFileDefaults looks at this after the form: once it is set, the answers for
            // the first new file are not made into defaults.
            menu.fileDefaults = Defaults;
        }
        return S_OK;
    }
    return S_OK;
}

}  // namespace

// The 0 on failure reads as bit 0 clear, so BulkCheckinWithForm then skips loading the stored
// defaults.
DWORD ReadOstraGlobalFlags()
{
    LvComPtr<ILvKvtConfigObject> Config;
    DWORD Flags = 0;
    if (FAILED(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                Config.PutVoid())) ||
        FAILED(Config->GetOstraGlobalFlags(&Flags)))
        return 0;
    return Flags;
}

// The word is read first so that the other bits survive. When the read fails nothing is written,
// because writing 1 alone would clear them.
void SetOstraGlobalFlagsBit0()
{
    LvComPtr<ILvKvtConfigObject> Config;
    DWORD Flags = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                   Config.PutVoid())) &&
        SUCCEEDED(Config->GetOstraGlobalFlags(&Flags)))
        Config->SetOstraGlobalFlags(Flags | 1);
}

// Compares each dropped path with a listing of the target folder. A match lends its server handle
// to the new source item, which makes the item stand for the entry to be replaced; without a match
// the item gets a type and stays new. The four counters filled here decide the mode in
// CopyWithCheckinForm, and one question covers all the clashes.
HRESULT ClassifyDroppedItems(PLvFolderDropMenuImpl& menu, IServer* server, IItemObj* folder, IEnumObj* sources)
{
    DroppedSourceItems Present;
    EnumerateFolderFiles(menu.targetFolder.GetText(), Present);
    LONG Map = MapIdOf(server);
    int Conflicts = 0;
    std::u16string FirstConflict;
    for (const std::u16string& Path : menu.droppedItems) {
        LvComPtr<IItemObj> Item;
        LV_RETURN_IF_FAILED(NewItem(Item));
        Item->put_LVServerMapId(Map);
        Item->put_ParentItemObject(folder);
        CheckinItem* Entry = NULL;
        // A result of 0 or more is a match, and only then is Entry used.
        if (FindSourceItem(Path.c_str(), Present, &Entry) >= 0) {
            LvVariant Data;
            Data.Value.vt = VT_BSTR;
            Data.Value.bstrVal = SysAllocString(Entry->handle.c_str());
            Item->put_Data(Data.Value);
            LvBstr Handle(Entry->handle.c_str());
            Item->put_Handle(Handle.Get());
            if (Conflicts++ == 0)
                FirstConflict = LastComponent(Path);
        }
        // Read after the handle has been put, since a number other than 0 is what sorts the item
        // under existing rather than new.
        const BOOL Exists = HandleNumOf(Item.Get()) != 0;
        if (IsFolderPath(Path)) {
            (Exists ? menu.existingFolders : menu.newFolders)++;
            if (!Exists)
                Item->put_TypeNum(TypeCollection);
        } else {
            (Exists ? menu.existingFiles : menu.newFiles)++;
            if (!Exists)
                Item->put_TypeNum(TypeDocument);
        }
        // The collection names each side file by the title the copy will have.
        LvBstr Name(Path.c_str()), Title(LastComponent(Path).c_str());
        // Name keeps the full local path the copy reads from, while Title is only its last part.
        Item->put_Name(Name.Get());
        Item->put_Title(Title.Get());
        LONG Attached = 0;
        LV_RETURN_IF_FAILED(sources->Attach(Item.Get(), &Attached));
    }
    if (Conflicts == 0)
        return S_OK;
    TResString Question(0);
    // The first clash is named and the rest are counted: with three clashes the question names one
    // file and adds the text for 2 more.
    Question.Format(StrReplaceOne, FirstConflict.c_str());
    if (Conflicts > 1) {
        TResString More(0);
        More.Format(StrReplaceMore, Conflicts - 1);
        Question.Append(More.GetText());
    }
    // Set before the answer is known. CopyWithCheckinForm reads it to tell a drop without clashes,
    // which is mode 1 at once, from one that needs a closer look.
    menu.replaceAsked = TRUE;
    return MessageBoxW(menu.ownerWindow, Question.GetText(), TResString(StrCaption).GetText(),
                       MB_ICONQUESTION | MB_OKCANCEL) == IDOK
               ? S_OK
               : E_ABORT;
}

// Looks inside the dropped folders, because a folder that exists on the server may hold both new
// and replaced files. With 4 new files and 1 existing the mode is 7, with only existing ones 6,
// with only new ones 5. A return of 0 leaves checkinMode for the caller to set.
int ScanDroppedFolders(PLvFolderDropMenuImpl& menu)
{
    // Only reached with existing folders among the dropped items, so each
    // file is looked up on the drive (the walk's "all new" case never holds).
    CopySourceWalk Walk;
    for (const std::u16string& Path : menu.droppedItems) {
        if (!IsFolderPath(Path))
            continue;
        Walk.sourceRoot = Path;
        // Dropping C:\Work\Plans on L:\Team compares the files with those under L:\Team\Plans.
        Walk.targetRoot = std::u16string(menu.targetFolder.GetText()) + u"\\" + LastComponent(Path);
        // Walk serves all the folders and is read after the loop; only its roots change here. S_OK
        // ends the search before the remaining folders are looked at.
        if (ClassifyCopySources(Walk, u"") == S_OK)
            break;
    }
    // The first file of each kind is kept for PrepareNewFileDefaults and PrepareVersionDefaults,
    // which return E_INVALIDARG without it.
    menu.firstNewFile = Walk.firstNew;
    menu.firstReplacedFile = Walk.firstExisting;
    if (Walk.existingFiles != 0) {
        menu.checkinMode = Walk.newFiles != 0 ? 7 : 6;
        return 1;
    }
    if (Walk.newFiles != 0) {
        menu.checkinMode = 5;
        return 1;
    }
    return 0;
}

// Runs the form in three steps: the request is described and checked with CanProcess, then the
// items are handed over and processed, and last the answers are brought back. asTemplate is TRUE
// when a single file stands for all the new ones, and changes only the option word.
HRESULT BulkCheckinWithForm(PLvFolderDropMenuImpl& menu, const std::vector<LvComPtr<IItemObj>>& items,
                            IItemObj* folder, IServer* server, BOOL asTemplate)
{
    LvComPtr<ICheckinUIService> Service;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_CheckinUIService, NULL, CLSCTX_INPROC_SERVER, IID_ICheckinUIService, Service.PutVoid()));
    LvComPtr<IEnumObj> Sources;
    if (FAILED(NewEnumeration(Sources)))
        return E_OUTOFMEMORY;
    for (const LvComPtr<IItemObj>& Item : items) {
        LONG Attached = 0;
        // Both the call and the status it hands back must be good; an item left out would get no
        // answers from the form.
        if (FAILED(Sources->Attach(Item.Get(), &Attached)) || Attached != 0)
            return E_UNEXPECTED;
    }
    LvComPtr<IClient> Client;
    LvComPtr<IRequestData> Request;
    LV_RETURN_IF_FAILED(Service->get_Client(Client.Put()));
    LV_RETURN_IF_FAILED(Service->get_RequestData(Request.Put()));
    LV_RETURN_HR_IF(E_UNEXPECTED, !Client || !Request);
    LvBstr Library(u"LumavaultDrive"), Task(u"BulkCheckin");
    Client->put_Library(Library.Get());
    // The interface takes a 32-bit LONG. Window handles have only 32 significant bits on 64-bit
    // Windows too, so the narrowing loses nothing.
    Client->put_WindowHandle((LONG)(LONG_PTR)menu.ownerWindow);
    Request->put_Task(Task.Get());
    Request->put_Server(server);
    Request->put_TargetFolder(folder);
    LONG Can = 0;
    // Asked once library, task, server and folder are set, but before the items are given and the
    // form opens.
    if (FAILED(Service->CanProcess(&Can)) || Can == 0) {
        Warn(menu.ownerWindow, TResString(StrLibraryFault).GetText());
        return E_FAIL;
    }
    Request->put_SourceItems(Sources.Get());
    DWORD Options = OpenCommonSettingsKey(u"DesktopIntegration").QueryDword(u"CheckinWizOptions", DefaultWizOptions);
    // With the default options this turns 0x44 into 0x04.
    if (asTemplate)
        Options &= ~(DWORD)0x40;
    LONG Result = 0;
    HRESULT Hr = Service->ProcessRequest((LONG)Options, &Result);
    if (FAILED(Hr)) {
        Warn(menu.ownerWindow, TResString(StrLibraryFault).GetText());
        return Hr;
    }
    if (Result == CheckinFormCancelled)
        return E_ABORT;
    // These two results must be caught before the test for CheckinFormDone, or the user would get
    // the library status message for them.
    if (Result == 0 || Result == 3)
        return S_FALSE;
    if (Result != CheckinFormDone) {
        TResString Text(0);
        Text.Format(StrLibraryStatus, u"LvWebCheckinUI.dll", (int)Result);
        Warn(menu.ownerWindow, Text.GetText());
        return E_FAIL;
    }
    LONG ServiceOptions = 0;
    Service->get_Options(&ServiceOptions);
    if (ServiceOptions & OpenResultOption)
        menu.openResult = TRUE;
    // The stored defaults are loaded only when bit 0 of the shared option word is set, and only
    // after the form was completed.
    if (ReadOstraGlobalFlags() & 1)
        LV_RETURN_IF_FAILED(LoadDroppedFolderDefaults(menu, items));
    // The form's answers come back onto the items it was given.
    for (const LvComPtr<IItemObj>& Item : items) {
        // The caller goes on with items and not with Sources: they are what it adds to the
        // collection, so answers left in Sources would not reach the copied files.
        HRESULT Copied = FindChildByName(Sources.Get(), Item.Get());
        if (FAILED(Copied))
            return Copied;
    }
    return S_OK;
}

// Shows the form for one new file and turns its answers into the defaults for all of them.
// ScanDroppedFolders must have run first, since it finds firstNewFile. Defaults already loaded
// from the library are kept, and the function then returns without building its own.
HRESULT PrepareNewFileDefaults(PLvFolderDropMenuImpl& menu, IItemObj* folder, IServer* server)
{
    if (!menu.firstNewFile)
        return E_INVALIDARG;
    menu.firstNewFile->put_LVServerMapId(MapIdOf(server));
    HRESULT Hr = BulkCheckinWithForm(menu, {menu.firstNewFile}, folder, server, TRUE);
    if (Hr != S_OK || menu.fileDefaults)
        return Hr;
    LvComPtr<IItemObj> Defaults;
    LV_RETURN_IF_FAILED(NewItem(Defaults));
    LONG Copied = 0;
    // The copy comes first and the fields below replace what must not carry over: the file's own
    // handle number, name and title. In the other order CopyTo could write over them.
    menu.firstNewFile->CopyTo(Defaults.Get(), 0, &Copied);
    LvBstr Empty(u""), Title(u"DefaultProps.File");
    Defaults->put_LVServerMapId(MapIdOf(server));
    Defaults->put_TypeNum(TypeDocument);
    Defaults->put_HandleNum(0);
    Defaults->put_Name(Empty.Get());
    Defaults->put_Title(Title.Get());
    menu.fileDefaults = Defaults;
    return Hr;
}

// The version form is opened for the first replaced file together with a blank defaults item, so
// that one comment can serve all the replaced files. versionDefaults is set only when the form
// ends with S_OK; otherwise the new item is dropped and the form's result returned.
HRESULT PrepareVersionDefaults(PLvFolderDropMenuImpl& menu, IServer* server)
{
    if (!menu.firstReplacedFile)
        return E_INVALIDARG;
    LvComPtr<IItemObj> Defaults;
    LV_RETURN_IF_FAILED(NewItem(Defaults));
    LONG Map = MapIdOf(server);
    menu.firstReplacedFile->put_LVServerMapId(Map);
    Defaults->put_LVServerMapId(Map);
    LvBstr Title(u"DefaultProps.Version");
    Defaults->put_TypeNum(TypeDocument);
    // The number is 1 only while the form runs; it goes back to 0 before the item is kept as
    // versionDefaults.
    Defaults->put_HandleNum(1);
    Defaults->put_Title(Title.Get());
    HRESULT Hr = OpenVersionCheckinUI({menu.firstReplacedFile, Defaults}, menu.ownerWindow, server);
    if (Hr == S_OK) {
        Defaults->put_HandleNum(0);
        menu.versionDefaults = Defaults;
    }
    return Hr;
}

// Works in a fixed order: log on, resolve the target, sort the dropped items, choose a mode, run
// the forms for it, write the property files, and copy. The copy is last because the property
// files need the form's answers.
HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl& menu)
{
    if (menu.droppedItems.empty())
        return E_UNEXPECTED;
    const WCHAR* Target = menu.targetFolder.GetText();
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(OpenServerStoreEntry(Target, FALSE, Server.Put()));
    // Starts at -1 so that a logon that reports success without giving a status still counts as
    // failed.
    LONG LoggedOn = -1;
    if (FAILED(Server->Logon(&LoggedOn)) || LoggedOn != 0)
        return E_ACCESSDENIED;
    LvComPtr<IItemObj> Folder;
    LV_RETURN_IF_FAILED(ResolveServerObject(TRUE, Target, Folder.Put()));
    LvComPtr<IEnumObj> Sources;
    if (FAILED(NewEnumeration(Sources)))
        return E_UNEXPECTED;
    HRESULT Hr = ClassifyDroppedItems(menu, Server.Get(), Folder.Get(), Sources.Get());
    if (Hr != S_OK)
        return Hr;

    const LONG Dropped = (LONG)menu.droppedItems.size();
    const LONG Replaced = menu.existingFiles;
    // Examples with a clash: one replaced file dropped alone is mode 3, and five out of five are
    // mode 4. Two replaced out of five, with no existing folder, are mode 2. With an existing
    // folder ScanDroppedFolders looks first and sets 5, 6 or 7 itself; only if it finds no file do
    // the dropped items decide.
    if (!menu.replaceAsked)
        menu.checkinMode = 1;
    else if (Replaced == Dropped)
        menu.checkinMode = Dropped == 1 ? 3 : 4;
    else if (menu.existingFolders == 0)
        menu.checkinMode = Replaced != 0 ? 2 : 1;
    else if (ScanDroppedFolders(menu) == 0)
        menu.checkinMode = Replaced != 0 ? 2 : 1;

    HWND Owner = menu.ownerWindow;
    std::vector<LvComPtr<IItemObj>> Items = EnumItems(Sources.Get());
    switch (menu.checkinMode) {
    case 2:
        if (!Ask(Owner, TwoDialogs))
            return E_ABORT;
        [[fallthrough]];
    case 1: {
        std::vector<LvComPtr<IItemObj>> New, Documents;
        // Existing folders land in neither list, as they need no form, but they are still copied
        // because the collection below takes all of Items.
        for (const LvComPtr<IItemObj>& Item : Items) {
            LONG Base = 0;
            if (HandleNumOf(Item.Get()) == 0)
                New.push_back(Item);
            else if (SUCCEEDED(Item->get_BaseTypeNum(&Base)) && Base == TypeDocument)
                Documents.push_back(Item);
        }
        if (!New.empty())
            Hr = BulkCheckinWithForm(menu, New, Folder.Get(), Server.Get(), FALSE);
        // Hr is still S_OK from the classification when there was nothing new, so the version form
        // also runs on its own. After a cancelled first form it does not.
        if (Hr == S_OK && !Documents.empty())
            Hr = OpenVersionCheckinUI(Documents, Owner, Server.Get());
        break;
    }
    case 4:
        if (!Ask(Owner, OneDialog))
            return E_ABORT;
        [[fallthrough]];
    case 3:
        // In modes 3 and 4 each dropped item is a file that replaces one, so the whole list can go
        // to the version form.
        Hr = OpenVersionCheckinUI(Items, Owner, Server.Get());
        break;
    case 6:
        if (!Ask(Owner, FirstFileOnly))
            return E_ABORT;
        Hr = PrepareVersionDefaults(menu, Server.Get());
        break;
    case 7:
        if (!Ask(Owner, TwoDialogs))
            return E_ABORT;
        [[fallthrough]];
    case 5:
        Hr = PrepareNewFileDefaults(menu, Folder.Get(), Server.Get());
        if (SUCCEEDED(Hr) && menu.checkinMode == 7)
            Hr = PrepareVersionDefaults(menu, Server.Get());
        break;
    default:
        return E_NOTIMPL;
    }
    // S_FALSE also stops here, before any property file is written or anything is copied.
    if (Hr != S_OK)
        return Hr;

    LvFileCollection Collection;
    // Either default may be null: a mode that asked for no version comment leaves versionDefaults
    // unset, for example.
    Collection.Init(menu.versionDefaults.Get(), menu.fileDefaults.Get(), menu.openResult);
    for (const LvComPtr<IItemObj>& Item : Items)
        Collection.Add(Item.Get());
    Hr = Collection.WritePropertyFiles();
    if (FAILED(Hr)) {
        // CopyCollection is not reached on this path, so the files already written are removed
        // here.
        Collection.DeleteTempFiles();
        Warn(Owner, TResString(StrPropsFailed).GetText());
        return Hr;
    }
    BOOL Aborted = FALSE;
    int Result = CopyCollection(Collection, Target, Server.Get(), Folder.Get(), &Aborted);
    if (Result == 0) {
        LvComPtr<IEnumObj> Created;
        // A result of 0 can still come with Aborted set, and then nothing is opened.
        if (!Aborted && menu.openResult && Collection.CreateTargetItems(Target, Created.Put()) == S_OK) {
            for (const LvComPtr<IItemObj>& Item : EnumItems(Created.Get()))
                CreateBrowserObject(Server.Get(), Item.Get());
        }
    } else if (Result != OperationCancelled && Result != ERROR_CANCELLED) {
        // The user has seen the failure here, so the command itself still returns S_OK.
        ShowCopyFailure(Owner, Result);
    }
    return S_OK;
}
