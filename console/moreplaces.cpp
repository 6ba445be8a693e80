// The naming of search hits (moreplaces.h).
#include "console/moreplaces.h"

#include "console/gatewayreplies.h"
#include "console/serverhelpers.h"

#include "support/bstring.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

// Its length of 17 is part of MorePlacesRoom, so the two must change together.
const WCHAR MorePlacesName[] = u"(Mehr Umgebungen)";

// CustomProp's type of a property with several text values.
static constexpr LONG MultiText = (LONG)0x80000001;

// Reads at most the given number of entries. A result other than S_OK from the property is passed
// on with the list empty. A failing Next merely ends the list, while a value that cannot be read
// returns its error with the earlier entries kept.
HRESULT ReadPathsToRoot(IItemObj* item, std::vector<std::u16string>& entries, size_t most)
{
    entries.clear();
    LvBstr Name(u"paths_to_root");
    LvVariant Value;
    HRESULT Hr = item->get_CustomProp(Name.Get(), MultiText, Value.Put());
    if (Hr != S_OK)
        return Hr;
    LvComPtr<IEnumPropValues> List;
    if (Value.Value.vt != VT_DISPATCH || Value.Value.pdispVal == NULL ||
        FAILED(Value.Value.pdispVal->QueryInterface(IID_IEnumPropValues, List.PutVoid())))
        return E_UNEXPECTED;
    LONG End = 0;
    List->reset(&End);
    while (End == 0 && entries.size() < most) {
        LvComPtr<IPropValue> Entry;
        if (FAILED(List->Next(&End, Entry.Put())) || !Entry)
            break;
        LvVariant Text;
        LV_RETURN_IF_FAILED(Entry->get_value(Text.Put()));
        // A value that is not text keeps its place as an empty entry.
        entries.push_back(Text.Value.vt == VT_BSTR && Text.Value.bstrVal != NULL ? Text.Value.bstrVal : u"");
    }
    return S_OK;
}

namespace {

const HRESULT NameTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
// "(Mehr Umgebungen)" and two backslashes.
constexpr LONG MorePlacesRoom = 19;

// Bits of the ExcludedHitsFlags setting. A set bit makes
// CreateHandleBasedLvobjectNameForMoreplaces give up a hit in that situation; a clear bit lets it
// go on with a More Places name or a shortened one. PathUnderMorePlaces does not consult them.
enum : DWORD {
    EXCLUDE_TOPNOTROOTED = 0x1,
    EXCLUDE_TOPTOOLONG = 0x2,
    EXCLUDE_FOLDERNOTROOTED = 0x10,
    EXCLUDE_PATHTOOLONG = 0x100,
    EXCLUDE_PARENTTOOLONG = 0x200,
    EXCLUDE_NAMETOOLONG = 0x400,
};

std::u16string Join(const std::u16string& a, const std::u16string& b)
{
    // An empty side adds no backslash, so a path can be built up from an empty string: "" and "A"
    // give "A", then "B" gives "A\B".
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + u"\\" + b;
}

std::u16string First(const std::u16string& path, const char16_t* stops)
{
    // Without a stop character find_first_of returns npos and substr yields the whole path.
    return path.substr(0, path.find_first_of(stops));
}

std::u16string Last(const std::u16string& path)
{
    size_t At = path.rfind(u'\\');
    return At == std::u16string::npos ? path : path.substr(At + 1);
}

LONG BaseTypeOf(IItemObj* item) { return ItemNumber(&IItemObj::get_BaseTypeNum, item); }

HRESULT SetName(IItemObj* hit, const std::u16string& name)
{
    LvBstr Text(name.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return hit->put_Name(Text.Get());
}

// Gives a hit up: its name is emptied, the reason logged and a failure returned, which callers
// pass straight on. The result of SetName is ignored so that the caller sees the exclusion itself.
HRESULT Exclude(SearchWorker& worker, IItemObj* hit, const WCHAR* format, const std::u16string& a,
                const std::u16string& b, LONG c = 0)
{
    SetName(hit, u"");
    worker.Log(format, a.c_str(), b.c_str(), c);
    return NameTooLong;
}

// The first path-to-root entry's text; 1 when the hit has none.
HRESULT FirstPathToRoot(IItemObj* hit, std::u16string& text, BOOL& empty)
{
    std::vector<std::u16string> Entries;
    // One entry is enough, because only the first path is used for naming. On a result other than
    // S_OK the outputs are left alone.
    HRESULT Hr = ReadPathsToRoot(hit, Entries, 1);
    if (Hr != S_OK)
        return Hr;
    empty = Entries.empty();
    if (!empty)
        text = Entries.front();
    return S_OK;
}

// Whether the path of the entry ends at the share root: its orphan flag is
// 0 and either it says so itself ("|") or the top folder (Handle) is one of
// the server's top-level items.
HRESULT IsRooted(SearchWorker& worker, const PathToRootEntry& entry, const std::u16string& handle, BOOL& rooted)
{
    rooted = FALSE;
    if (entry.Orphan != 0)
        return S_OK;
    // An entry with an explicit flag of 0 is taken at its word; only one without a flag costs a
    // query to the worker, where 0 means a top-level item.
    HRESULT Top = entry.HasOrphanFlag ? 0 : worker.IsTopLevelItem(handle.c_str());
    if (FAILED(Top))
        return Top;
    rooted = Top == 0;
    return S_OK;
}

// Names the hit and, when that worked, tells the driver its path.
HRESULT NameAndNotice(SearchWorker& worker, IItemObj* hit, const std::u16string& name, BOOL underMorePlaces,
                      const WCHAR* handlePath, const WCHAR* titlePath, const std::u16string& leaf)
{
    // The driver is told only after the name was accepted, so that it does not cache a path for a
    // hit that failed to get it.
    HRESULT Hr = SetName(hit, name);
    if (SUCCEEDED(Hr))
        worker.Frame()->MrxCacheFsPath(worker.Server(), hit, underMorePlaces, handlePath, titlePath, leaf.c_str());
    return Hr;
}

// Publishes the object under More Places and names the hit there.
HRESULT NameUnderMorePlaces(SearchWorker& worker, IItemObj* hit, LONG type, const std::u16string& handle,
                            const std::u16string& title, const std::u16string& below, const WCHAR* handlePath,
                            const WCHAR* titlePath, const std::u16string& leaf)
{
    // Publishing comes first: if it fails, the hit is not given a name below a folder that was not
    // mapped.
    LV_RETURN_IF_FAILED(worker.MapLvObjectToMoreplaces(type, handle.c_str(), title.c_str()));
    return NameAndNotice(worker, hit, Join(MorePlacesName, below), TRUE, handlePath, titlePath, leaf);
}

// A folder of a lineage listing.
struct ListedFolder {
    LONG Type;
    std::u16string Handle, Title;
};

// Whether the top folder of the lineage lies outside the share root
// (notRooted). A lineage that runs up to the repository's own root
// collection holds it as its top: when the next folder (or the parent, or
// the hit itself) lies at the share root, the root is no folder of the
// drive and is left out; atRoot tells that the parent is that root.
HRESULT DropRepositoryRoot(SearchWorker& worker, const ListedFolder& own, std::vector<ListedFolder>& ancestors,
                           const std::u16string& hit, BOOL& notRooted, BOOL& atRoot)
{
    atRoot = FALSE;
    HRESULT Top = worker.IsTopLevelItem((ancestors.empty() ? own : ancestors.front()).Handle.c_str());
    LV_RETURN_IF_FAILED(Top);
    if (Top == 1) {
        // The item one level below the top: the second ancestor, else the parent, else the hit.
        // For ancestors Root, A and parent P, where only A is top-level, Root is erased and A
        // becomes the top. The reference may point into ancestors, so it must not be used after
        // the erase.
        const std::u16string& Below =
            ancestors.empty() ? hit : (ancestors.size() > 1 ? ancestors[1] : own).Handle;
        HRESULT Next = worker.IsTopLevelItem(Below.c_str());
        LV_RETURN_IF_FAILED(Next);
        if (Next == 0) {
            if (ancestors.empty())
                atRoot = TRUE;
            else
                ancestors.erase(ancestors.begin());
            Top = 0;
        }
    }
    notRooted = Top == 1;
    return S_OK;
}

}  // namespace

// Splits an entry at its first ">": titles follow it, and the part before it may hold "|" with the
// orphan flag and ":" with the handle path. For example "x|1:A\B>T\U" gives flag 1, handle path
// "A\B" and title path "T\U". Without ">" the result is FALSE and entry is left alone.
BOOL ParsePathToRoot(const std::u16string& text, const std::u16string& userName, PathToRootEntry& entry)
{
    size_t Arrow = text.find(u'>');
    if (Arrow == std::u16string::npos)
        return FALSE;
    entry = PathToRootEntry();
    std::u16string Head = text.substr(0, Arrow);
    entry.TitlePath = text.substr(Arrow + 1);
    size_t Colon = Head.find(u':');
    entry.HasFolders = Colon != std::u16string::npos;
    if (entry.HasFolders)
        entry.HandlePath = Head.substr(Colon + 1);
    size_t Bar = Head.find(u'|');
    // A bar after the colon belongs to the handle path and is not read as a flag.
    if (Bar != std::u16string::npos && (Colon == std::u16string::npos || Bar < Colon)) {
        entry.HasOrphanFlag = TRUE;
        LONG Flag = 0;
        // The bound ends the loop once the number has reached seven digits, so a long run of
        // digits cannot overflow Flag; no digits at all give 0.
        for (size_t i = Bar + 1; i < Head.size() && Head[i] >= u'0' && Head[i] <= u'9' && Flag < 1000000; i++)
            Flag = Flag * 10 + (Head[i] - u'0');
        entry.Orphan = Flag;
    }
    // The user's own personal collection is reachable from the drive.
    std::u16string Personal = u"Personal Collection for " + userName;
    // The name must end there or be followed by a backslash: for user "Bob", "Personal Collection
    // for Bob\Docs" matches and "Personal Collection for Bobby" does not. HasOrphanFlag is not
    // touched, so an entry without a flag still has its top folder checked by IsRooted.
    if (!userName.empty() && entry.TitlePath.compare(0, Personal.size(), Personal) == 0 &&
        (entry.TitlePath.size() == Personal.size() || entry.TitlePath[Personal.size()] == u'\\'))
        entry.Orphan = 0;
    return TRUE;
}

// Names a hit from its first path to the root. A hit without folders gets its bare name or one
// directly under More Places. With folders, the full path is used if it fits the budget; otherwise
// the hit moves into its parent folder under More Places, with its own name shortened if needed.
// The exclusion flags can end this at several of these points.
HRESULT CreateHandleBasedLvobjectNameForMoreplaces(SearchWorker& worker, IItemObj* hit)
{
    std::u16string Text;
    BOOL Empty = FALSE;
    HRESULT Hr = FirstPathToRoot(hit, Text, Empty);
    if (Hr != S_OK)
        return Hr;
    // No path at all is no error; the hit keeps the name it has.
    if (Empty)
        return S_OK;
    LvBstr UserName;
    worker.Server()->get_UserName(UserName.Put());
    PathToRootEntry Entry;
    if (!ParsePathToRoot(Text, UserName.Get() != NULL ? UserName.Get() : u"", Entry)) {
        worker.Log(u"INVALID-HANDLE-LIST detected for '%s'", Text.c_str());
        return E_UNEXPECTED;
    }
    std::u16string Handle = ItemText(&IItemObj::get_Handle, hit);
    LONG Budget = worker.PathBudget();
    DWORD Flags = worker.Settings().ExcludedHitsFlags;

    if (!Entry.HasFolders) {
        std::u16string Name = CleanComponent(ItemText(&IItemObj::get_Title, hit));
        if (Entry.Orphan == 0)
            return SetName(hit, Name);
        // A flag other than 0 or 1 is only logged; the hit is then treated like an orphan.
        if (Entry.Orphan != 1)
            worker.Log(u"AMBIGUOUS-ISORPHAN-ATTRIBUTE (%d) detected for %s, '%s'", Entry.Orphan, Handle.c_str(),
                       Name.c_str());
        // There is no folder above the hit, so no handle or title path goes to the driver.
        return NameUnderMorePlaces(worker, hit, BaseTypeOf(hit), Handle, Name, Name, NULL, NULL, Name);
    }
    std::u16string Name;
    if (!HasValidName(hit, Name))
        return Exclude(worker, hit, u"NO-NAME-FOUND detected for %s, '%s' (IsOrphan=%d)", Handle, Name, Entry.Orphan);
    Name = CleanComponent(Name);

    if (Entry.TitlePath.empty()) {
        BOOL Rooted = FALSE;
        // With no title path the hit is itself the top, so its own handle is checked.
        LV_RETURN_IF_FAILED(IsRooted(worker, Entry, Handle, Rooted));
        if (Rooted)
            return SetName(hit, Name);
        if (Flags & EXCLUDE_TOPNOTROOTED)
            return Exclude(worker, hit, u"ERROR_FILENAME_EXCED_RANGE detected for %s, '%s' (IsOrphan=%d)", Handle,
                           Name, Entry.Orphan);
        // With a budget of 200 the limit is 181: a name of 180 characters gives 17 + 1 + 180 = 198
        // and is kept, one of 181 is excluded or shortened.
        if ((LONG)Name.size() >= Budget - MorePlacesRoom) {
            if (Flags & EXCLUDE_TOPTOOLONG)
                return Exclude(worker, hit, u"ERROR_FILENAME_EXCED_RANGE detected for %s, '%s' (IsOrphan=%d)",
                               Handle, Name, Entry.Orphan);
            Hr = MakeMorePlacesName(Budget - MorePlacesRoom, Handle, Name);
            if (FAILED(Hr)) {
                worker.Log(u"CreateHandleBasedLvobjectNameForMoreplaces failed (%X) for %s, '%s' (IsOrphan=%d)", Hr,
                           Handle.c_str(), Name.c_str(), Entry.Orphan);
                return Hr;
            }
        }
        return NameUnderMorePlaces(worker, hit, BaseTypeOf(hit), Handle, Name, Name, NULL, NULL, Name);
    }

    // Every component of the title path stays one component.
    std::u16string Titles, Component;
    // The loop runs one step past the end so that the last component is added too. Splitting must
    // come before cleaning, because CleanComponent would turn the backslashes into underscores:
    // "A:1\B" becomes "A_1\B". Empty components vanish in Join.
    for (size_t i = 0; i <= Entry.TitlePath.size(); i++) {
        if (i == Entry.TitlePath.size() || Entry.TitlePath[i] == u'\\') {
            Titles = Join(Titles, CleanComponent(Component));
            Component.clear();
        } else {
            Component += Entry.TitlePath[i];
        }
    }
    std::u16string TopTitle = First(Titles, u"\\"), TopHandle = First(Entry.HandlePath, u"\\>");
    const std::u16string& Excluded = worker.Settings().ExcludedHitsTitles;
    // The cleaned title is what is looked up, so the setting must have "_" wherever the title had
    // a character that CleanComponent replaces.
    if (!Excluded.empty() && Excluded.find(TopTitle) != std::u16string::npos)
        return Exclude(worker, hit, u"SearchHitExcludeTitles has a match for %s, '%s'", Handle, Name);
    BOOL Rooted = FALSE;
    LV_RETURN_IF_FAILED(IsRooted(worker, Entry, TopHandle, Rooted));
    std::u16string Path = Titles;
    if (!Rooted) {
        if (Flags & EXCLUDE_FOLDERNOTROOTED)
            return Exclude(worker, hit, u"0TH-COLLECTION-NOT-ROOTED for %s, '%s'", TopHandle, TopTitle);
        Path = Join(MorePlacesName, Titles);
        // Path already holds the More Places folder here, so its length counts. Titles without it
        // is passed on, since NameUnderMorePlaces puts the folder in front itself.
        if ((LONG)(Path.size() + 1 + Name.size()) < Budget)
            return NameUnderMorePlaces(worker, hit, 0, TopHandle, TopTitle, Join(Titles, Name),
                                       Entry.HandlePath.c_str(), Titles.c_str(), Name);
    } else if ((LONG)(Path.size() + 1 + Name.size()) < Budget) {
        return NameAndNotice(worker, hit, Join(Path, Name), FALSE, Entry.HandlePath.c_str(), Titles.c_str(), Name);
    }

    // Too deep: the hit is shown inside its parent folder, which itself is
    // shown in More Places.
    if (Flags & EXCLUDE_PATHTOOLONG)
        return Exclude(worker, hit, u"ERROR_FILENAME_EXCED_RANGE detected for %s, '%s\\%s'", Handle, Path + u"\\" + Name);
    // From here on only the parent folder matters, for rooted hits as well; the folders above it
    // are left out of the name.
    std::u16string ParentTitle = Last(Path), ParentHandle = Last(Entry.HandlePath);
    // With a budget of 200 and a parent title of 20 characters, Room is 161; a name of 160 then
    // makes 17 + 1 + 20 + 1 + 160 = 199.
    LONG Room = Budget - (LONG)ParentTitle.size() - MorePlacesRoom;
    if (Room <= 0) {
        if (Flags & EXCLUDE_PARENTTOOLONG)
            return Exclude(worker, hit, u"PARENT-TITLE-TOO-LONG detected for %s, '%s\\%s'", Handle, Path + u"\\" + Name);
        // The bracketed handle stands in for a parent title that uses up the budget. Should Room
        // still not be positive, the test below holds for every name and MakeMorePlacesName fails,
        // so no hit is named beyond this point.
        ParentTitle = u"[" + ParentHandle + u"]";
        Room = Budget - (LONG)ParentTitle.size() - MorePlacesRoom;
    }
    if ((LONG)Name.size() >= Room) {
        if (Flags & EXCLUDE_NAMETOOLONG)
            return Exclude(worker, hit, u"COMBINED-FOLDER-AND-ITEM-NAME-TOO-LONG detected for %s, '%s\\%s'", Handle,
                           Path + u"\\" + Name);
        Hr = MakeMorePlacesName(Room, Handle, Name);
        if (FAILED(Hr)) {
            worker.Log(u"CreateHandleBasedLvobjectNameForMoreplaces failed (%X) for %s, '%s' (IsOrphan=%d)", Hr,
                       Handle.c_str(), Name.c_str(), Entry.Orphan);
            return Hr;
        }
    }
    // The driver gets the parent alone as handle and title path, matching the place where the hit
    // is now shown.
    return NameUnderMorePlaces(worker, hit, 0, ParentHandle, ParentTitle, Join(ParentTitle, Name),
                               ParentHandle.c_str(), ParentTitle.c_str(), Name);
}

// Names a hit from its parent lineage as listed by the worker instead of from its paths_to_root
// property. A hit without a handle or a valid name gives 1. Only hits that have a parent folder on
// the drive reach the folder cache; the two shorter cases return before it.
HRESULT PathUnderMorePlaces(SearchWorker& worker, IItemObj* hit)
{
    LONG Type = ItemNumber(&IItemObj::get_TypeNum, hit), Number = ItemNumber(&IItemObj::get_HandleNum, hit);
    std::u16string Handle = ItemText(&IItemObj::get_Handle, hit);
    if (Handle.empty())
        return 1;
    std::u16string Name;
    if (!HasValidName(hit, Name)) {
        SetName(hit, u"");
        return 1;
    }
    Name = CleanComponent(Name);
    // ItemNumber also gives 0 when the number cannot be read, so such a hit is placed directly
    // under More Places too.
    if (ItemNumber(&IItemObj::get_ParentHandleNum, hit) == 0) {
        LV_RETURN_IF_FAILED(worker.MapLvObjectToMoreplaces(BaseTypeOf(hit), Handle.c_str(), Name.c_str()));
        return SetName(hit, Join(MorePlacesName, Name));
    }
    std::u16string Parent = ItemText(&IItemObj::get_ParentHandle, hit);
    LvComPtr<IEnumObj> Listing;
    LV_RETURN_IF_FAILED(worker.ListParentLineage(Type, Number, Parent.c_str(), Listing.Put()));
    // The parent first, then its ancestors from the top down.
    std::vector<ListedFolder> Listed;
    ForEachListedItem(Listing.Get(), [&](IItemObj* Item) -> HRESULT {
        std::u16string Title = ItemText(&IItemObj::get_Title, Item);
        CleanTitle(Title);
        Listed.push_back({BaseTypeOf(Item), ItemText(&IItemObj::get_Handle, Item), Title});
        return S_OK;
    });
    // front() below needs at least one entry, and without the parent no path can be built.
    LV_RETURN_HR_IF(E_UNEXPECTED, Listed.empty());
    ListedFolder Own = Listed.front();
    std::vector<ListedFolder> Ancestors(Listed.begin() + 1, Listed.end());
    BOOL UnderMorePlaces = FALSE, AtRoot = FALSE;
    // This may erase the first ancestor, so the top folder and both paths must be determined after
    // it.
    LV_RETURN_IF_FAILED(DropRepositoryRoot(worker, Own, Ancestors, Handle, UnderMorePlaces, AtRoot));
    // The parent is the repository root, which is no folder of the drive, so the hit lies at the
    // share root under its bare name.
    if (AtRoot)
        return SetName(hit, Name);
    if (UnderMorePlaces) {
        const ListedFolder& Top = Ancestors.empty() ? Own : Ancestors.front();
        LV_RETURN_IF_FAILED(worker.MapLvObjectToMoreplaces(Top.Type, Top.Handle.c_str(), Top.Title.c_str()));
    }
    std::u16string HandlePath, TitlePath;
    // Ancestors run from the top down and the parent comes last: a listing of P, A, B gives
    // "A\B\P".
    for (const ListedFolder& F : Ancestors) {
        HandlePath = Join(HandlePath, F.Handle);
        TitlePath = Join(TitlePath, F.Title);
    }
    HandlePath = Join(HandlePath, Own.Handle);
    TitlePath = Join(TitlePath, Own.Title);
    std::u16string ParentPath = TitlePath, FullPath = Join(ParentPath, Name);
    if ((LONG)FullPath.size() > worker.PathBudget()) {
        // Too deep: the hit is shown inside its parent, shown in More Places.
        LV_RETURN_IF_FAILED(worker.MapLvObjectToMoreplaces(0, Own.Handle.c_str(), Own.Title.c_str()));
        worker.Frame()->MrxCacheFsPath(worker.Server(), hit, TRUE, Own.Handle.c_str(), Own.Title.c_str(), Name.c_str());
        ParentPath = Join(MorePlacesName, Own.Title);
        FullPath = Join(ParentPath, Name);
    } else {
        // The driver gets the paths without the More Places folder and learns of it through the
        // flag, so this call stands before the folder is put in front.
        worker.Frame()->MrxCacheFsPath(worker.Server(), hit, UnderMorePlaces, HandlePath.c_str(), TitlePath.c_str(),
                                       Name.c_str());
        if (UnderMorePlaces) {
            FullPath = Join(MorePlacesName, FullPath);
            ParentPath = Join(MorePlacesName, ParentPath);
        }
    }
    LV_RETURN_IF_FAILED(SetName(hit, FullPath));
    // The cache ties the parent's handle to the path just used in the hit's name, More Places
    // folder included. The handle is stored in the ANSI code page and the path in UTF-8, and
    // nothing is added when the name could not be set.
    return worker.FolderCache()->Add(worker.InstanceId(), Wide_ToNarrow(Parent, CP_ACP), Wide_ToUtf8(ParentPath));
}

// A failed getter, a NULL string and an empty text all give an empty string, so callers test only
// for empty.
std::u16string ItemText(HRESULT (IItemObj::*getter)(BSTR*), IItemObj* item)
{
    LvBstr Value;
    if (FAILED((item->*getter)(Value.Put())) || Value.Get() == NULL)
        return std::u16string();
    return std::u16string(Value.Get());
}

// A failure gives 0, which callers cannot tell from a real 0.
LONG ItemNumber(HRESULT (IItemObj::*getter)(LONG*), IItemObj* item)
{
    LONG Value = 0;
    return SUCCEEDED((item->*getter)(&Value)) ? Value : 0;
}

BOOL HasValidName(IItemObj* hit, std::u16string& name)
{
    // name is filled even when the result is FALSE, so the caller can still log it.
    name = ItemText(&IItemObj::get_ValidatedFileName, hit);
    return !name.empty() && name.compare(0, 15, u"[INVALID TITLE]") != 0;
}

HRESULT MakeMorePlacesName(LONG limit, const std::u16string& handle, std::u16string& name)
{
    std::u16string Extension;
    size_t Dot = name.rfind(u'.');
    size_t Slash = name.rfind(u'\\');
    // The last dot starts an extension only if it lies in the last component, something follows it
    // and no space comes after it: "plan.docx" has ".docx", "Report 2. draft" has none.
    if (Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash) && Dot + 1 < name.size() &&
        name.find(u' ', Dot) == std::u16string::npos)
        Extension = name.substr(Dot);
    std::u16string Probe = u"[" + handle + u"]" + Extension;
    // The bracketed handle and the extension are never cut. If they alone reach the limit, the
    // call fails and name stays as it was.
    if ((LONG)Probe.size() >= limit)
        return NameTooLong;
    size_t Keep = (size_t)(limit - (LONG)Probe.size() - 2);
    name = u"[" + handle + u"]" + name.substr(0, Keep) + u"~" + Extension;
    return S_OK;
}

// Removes one pair of enclosing tags and then cleans the text: "<b>Title</b>" has its first ">" at
// 2 and its last "<" at 8, which leaves "Title". Inner tags stay and have their signs turned into
// underscores.
void CleanTitle(std::u16string& text)
{
    if (text.size() >= 2 && text.front() == u'<' && text.back() == u'>') {
        size_t Open = text.find(u'>'), Close = text.rfind(u'<');
        if (Close != std::u16string::npos && Close > Open + 1) {
            size_t From = Open + 1, To = Close;
            // At most one blank or control character is dropped at each end. If nothing is left,
            // the text keeps its tags, so "<b> </b>" ends up as "_b_ __b_" and not as an empty
            // name.
            if (text[From] <= u' ')
                From++;
            if (To > From && text[To - 1] <= u' ')
                To--;
            if (To > From)
                text = text.substr(From, To - From);
        }
    }
    text = CleanComponent(text);
}

// Replaces characters that a Windows file name cannot hold, each by one underscore, so the length
// stays the same and "a/b: c" becomes "a_b_ c". It is meant for a single component, as backslashes
// are replaced too.
std::u16string CleanComponent(const std::u16string& text)
{
    std::u16string Clean = text;
    for (char16_t& C : Clean)
        if (C < 32 || std::u16string_view(u":\\/*?\"<>|").find(C) != std::u16string_view::npos)
            C = u'_';
    // These two names mean the current and the parent folder in a path, so they become "_" and
    // "__".
    if (Clean == u"." || Clean == u"..")
        Clean.assign(Clean.size(), u'_');
    return Clean;
}
