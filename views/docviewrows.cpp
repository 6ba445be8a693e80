/*
 * Fills a list view with the versions, renditions and content elements of a document, or with the
 * parts of a mail message, and opens and closes its rows. FillRows picks one of three fillers by
 * server version and item type; each starts with StartFill, which rebuilds the images. Rows hold
 * no item pointer, only a descriptor with a number, a level and flags. GetRowItem therefore finds
 * a row's item by walking m_results again in display order, guided by the expanded flags, so rows,
 * flags and enumeration order must stay in step.
 */
#include "views/docview.h"

#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/contenttype.h"
#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include "gdi/picture.h"

#include <cwctype>

namespace {

// The item library's list flags: a version's renditions, a rendition's
// content elements, a version root's children.
constexpr LONG RenditionsOfVersion = 0x200000E;
constexpr LONG ContentElements = 0xE;
constexpr LONG ChildEntries = 4;
constexpr LONG SortByVersion = 2;
constexpr LONG MailMessageType = 19;
constexpr LONG MailLoadModeBits = 0x800001;
constexpr LONG OwnerListMode = 0x100CF;
constexpr LONG OldStateFlags = (LONG)0x80001700;
constexpr LONG OldStateBits = 0x1700;
constexpr LONG BoolType = 4;
constexpr LONG CompareMainContent = 0x100;
constexpr int NativeMessage = 2, AttachedMessage = 3;

// String and icon ids.
enum : UINT {
    IconTriangle = 7039, IconPlus = 7040, IconMinus = 7041, IconStar = 7042, IconAppPage = 7043,
    IconBlankPage = 7044, IconStack = 7055, IconMailMessage = 7072, IconAttachment = 7073, IconNative = 7074,
    TextVersionOf = 7035, TextRenditionIn = 7082, TextLatestVersion = 7090, TextNone = 7091,
    TextAttachments = 7089, TextNoAttachment = 7093, TextPreferredRendition = 7078, TextOriginalRendition = 7079,
    TextMainContent = 7080, TextContentElement = 7081,
};
// The order matters: the fillers address these through m_fixedIcons by position. In version lists
// 0 stands for a rendition and 1 for a version; in mail lists 0 is the plain attachment, 1 an
// attached message and 2 the native message.
const UINT VersionIcons[3] = {IconBlankPage, IconStack, IconAppPage};
const UINT MailIcons[3] = {IconAttachment, IconMailMessage, IconNative};

std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : std::u16string(); }

// Gives a null list unless the call returns S_OK with an object. LengthOf and ItemsOf both accept
// that null as empty, so a caller that must tell a failed listing from an empty one has to pass
// hr.
LvComPtr<IEnumObj> ListOf(IItemObj* item, LONG flags, HRESULT* hr = nullptr)
{
    LvComPtr<IDispatch> Listed;
    LvComPtr<IEnumObj> List;
    HRESULT Hr = item->EnumObjects(flags, Listed.Put());
    if (Hr == S_OK && Listed)
        Listed->QueryInterface(IID_IEnumObj, List.PutVoid());
    if (hr != nullptr)
        *hr = Hr;
    return List;
}

LONG LengthOf(IEnumObj* list)
{
    LONG Length = 0;
    if (list != NULL)
        list->get_Length(&Length);
    return Length;
}


LONG LongOf(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    (item->*get)(&Value);
    return Value;
}

std::u16string StringOf(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
{
    LvBstr Text;
    (item->*get)(Text.Put());
    return TextOf(Text.Get());
}

// A local property of the LVXAttrib application, VT_EMPTY when missing.
BOOL AsInteger(const VARIANT& value, LONG* out)
{
    // Converts into a copy, so the caller's value keeps its type. A text "2" becomes 2, while a
    // text that is no number gives FALSE and leaves *out as it was.
    LvVariant Copy;
    if (FAILED(VariantChangeType(Copy.Get(), &value, 0, VT_I4)))
        return FALSE;
    *out = Copy.Value.lVal;
    return TRUE;
}

}  // namespace

// ---- the view's rows ----

RowDescriptor CDocView::GetRowDescriptor(int row)
{
    LVITEMW Item = {};
    Item.mask = LVIF_PARAM;
    Item.iItem = row;
    // A row that does not exist gives 0, which reads as level 0 without flags. ToggleRow relies on
    // this to stop deleting at the end of the list.
    return SendMessageW(m_list, LVM_GETITEMW, 0, (LPARAM)&Item) ? (RowDescriptor)Item.lParam : 0;
}

// Only the stored value changes here. The indent and the state image were set from the old
// descriptor at insertion and are not redrawn from the new one.
void CDocView::SetDescriptor(int row, RowDescriptor descriptor)
{
    LVITEMW Item = {};
    Item.mask = LVIF_PARAM;
    Item.iItem = row;
    Item.lParam = (LPARAM)descriptor;
    SendMessageW(m_list, LVM_SETITEMW, 0, (LPARAM)&Item);
}

void CDocView::SetStateImage(int row, int image)
{
    LVITEMW Item = {};
    Item.state = INDEXTOSTATEIMAGEMASK(image);
    Item.stateMask = LVIS_STATEIMAGEMASK;
    SendMessageW(m_list, LVM_SETITEMSTATE, row, (LPARAM)&Item);
}

// Asks the view's own server first, then the server of the shown item, and falls back to 0x30000.
// That fallback is one of the two versions for which FillOldServerRows copies the owners.
DWORD CDocView::ServerVersion()
{
    LONG Version = 0;
    if (m_server && m_server->get_Version(&Version) == S_OK)
        return (DWORD)Version;
    LvComPtr<IDispatch> Held;
    LvComPtr<IServer> Server;
    if (m_item && m_item->get_Server(Held.Put()) == S_OK && Held &&
        SUCCEEDED(Held->QueryInterface(IID_IServer, Server.PutVoid())) && Server->get_Version(&Version) == S_OK)
        return (DWORD)Version;
    return 0x30000;
}

BOOL CDocView::IsPreferred(IItemObj* version)
{
    LvBstr Name(u"ispreferred");
    LvVariant Value;
    // A missing property, or one of another type than VT_BOOL, counts as not preferred.
    return version->get_CustomProp(Name.Get(), BoolType, Value.Put()) == S_OK && Value.Value.vt == VT_BOOL &&
           Value.Value.boolVal != VARIANT_FALSE;
}

// Gives the item the view's server only when its map id is 0, so an item that already has one
// keeps it.
void CDocView::BindRowItem(IItemObj* item)
{
    LONG MapId = 0;
    item->get_LVServerMapId(&MapId);
    LvComPtr<IDispatch> Server;
    if (MapId == 0 && SUCCEEDED(GetServer(Server.Put())) && Server)
        item->put_Server(Server.Get());
}

// Must run before any row is inserted. Emptying the image list voids every index held so far, so
// the icon cache is reset with it and the three fixed icons are added anew.
void CDocView::StartFill(const UINT icons[3])
{
    ImageList_RemoveAll(m_smallImages);
    m_icons.Reset();
    for (int i = 0; i < 3; i++)
        m_fixedIcons[i] = ImageList_AddIcon(m_smallImages, LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(icons[i])));
    int Star = ImageList_AddIcon(m_smallImages, LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(IconStar)));
    // Overlay 1 is the number InsertRow asks for when a row gets a star. The image list was just
    // emptied, so the overlay has to be tied to the star's new index.
    ImageList_SetOverlayImage(m_smallImages, Star, 1);
}

void CDocView::FillRows()
{
    SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    // The high word is the major version: 0x30001 shifted by 16 gives 3 and takes the old path,
    // 0x40000 gives 4 and takes the newer ones.
    if ((m_serverVersion >> 16) <= 3)
        FillOldServerRows();
    else if (ItemType() == MailMessageType)
        FillMailRows();
    else
        FillVersionRows();
}

// Returns the row the list view really used, or a negative number on failure. Callers go on from
// that value and not from the position they asked for. The indent comes from the descriptor's
// level, so a row's depth on screen and its stored level agree at insertion.
int CDocView::InsertRow(int at, const WCHAR* text, int image, RowDescriptor descriptor, int stateImage, BOOL star)
{
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT | LVIF_STATE;
    Item.iItem = at;
    Item.pszText = (LPWSTR)text;
    Item.iImage = image;
    Item.lParam = (LPARAM)descriptor;
    Item.iIndent = RowLevel(descriptor);
    // State image 1 marks a closed row, 2 an open one, and 0 shows none. Both parts share the
    // state field, so the mask below must name both.
    Item.state = INDEXTOSTATEIMAGEMASK(stateImage) | (star ? INDEXTOOVERLAYMASK(1) : 0);
    Item.stateMask = LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK;
    return (int)SendMessageW(m_list, LVM_INSERTITEMW, 0, (LPARAM)&Item);
}

// Callers start at column 1, because column 0 is the label given to InsertRow. The parent is
// needed only for tables with a main content column; others pass NULL.
void CDocView::FillColumns(const ColumnSource* table, int row, int firstColumn, IItemObj* item, IItemObj* parent)
{
    for (int Column = firstColumn; Column < 8; Column++) {
        const ColumnSource& Source = table[Column];
        std::u16string Text;
        if (Source.Property != nullptr) {
            LvVariant Name, Value;
            Name.Value.vt = VT_BSTR;
            Name.Value.bstrVal = SysAllocString(Source.Property);
            // Converts in place, so numbers and dates arrive as text too. A property that is
            // missing or can't become text leaves its cell untouched, and the loop goes on with
            // the next column.
            if (item->get_Prop(Name.Value, Value.Put()) != S_OK ||
                FAILED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR)) || Value.Value.vt != VT_BSTR)
                continue;
            Text = TextOf(Value.Value.bstrVal);
        } else if (Source.Special == RankColumn) {
            LvVariant Rank;
            LocalAttribute(item, u"Rank", LocalInteger, Rank);
            // Rank 1 is shown as the preferred rendition and 0 as the original one. Another
            // number, a missing rank or one that is no number gives an empty cell.
            LONG Number = -1;
            if (Rank.Value.vt != VT_EMPTY && AsInteger(Rank.Value, &Number))
                Text = Number == 1 ? DocViewText(TextPreferredRendition) : Number == 0 ? DocViewText(TextOriginalRendition)
                                                                                     : u"";
        } else if (Source.Special == MainContentColumn) {
            // Compare reports equality as 0, so Same starts at 1 and a failed call or a missing
            // parent makes the element an ordinary one.
            LONG Same = 1;
            BOOL Main = parent != NULL && parent->Compare(item, CompareMainContent, &Same) == S_OK && Same == 0;
            Text = DocViewText(Main ? TextMainContent : TextContentElement);
        } else {
            continue;
        }
        LVITEMW Sub = {};
        Sub.iSubItem = Column;
        Sub.pszText = (LPWSTR)Text.c_str();
        SendMessageW(m_list, LVM_SETITEMTEXTW, row, (LPARAM)&Sub);
    }
}

// Builds up to three levels in one pass, with Row as the next free position throughout. Bit 0 of
// m_controlFlags picks the sort direction and bit 1 opens each version that has renditions.
void CDocView::FillVersionRows()
{
    StartFill(VersionIcons);
    if (!m_results || !m_item)
        return;
    LONG Sorted = 0;
    m_results->Sort(SortByVersion, (m_controlFlags & 1) ? 1 : 0, &Sorted);
    // The three counters carry their level and the new server flag in the upper bits, while the
    // number bits count up separately per level. The flag is what later lets ToggleRow open a
    // rendition row.
    RowDescriptor Versions = RowOfNewServer, Renditions = RowOfNewServer | (1 << RowLevelShift),
                  Elements = RowOfNewServer | (2 << RowLevelShift);
    std::u16string DocumentType = StringOf(m_item.Get(), &IItemObj::get_MimeType);
    std::u16string Title = StringOf(m_item.Get(), &IItemObj::get_Title);
    LONG Latest = -1;
    std::u16string LatestComment;
    BOOL Expand = (m_controlFlags & 2) != 0;
    int Row = 0;
    for (const LvComPtr<IItemObj>& Version : ItemsOf(m_results.Get())) {
        // Adds one inside the number bits only, so a number that overflows wraps there and does
        // not spill into the level or the flags.
        Versions = (Versions & ~RowNumberMask) | ((Versions + 1) & RowNumberMask);
        RowDescriptor Descriptor = Versions;
        HRESULT Listed = S_OK;
        LvComPtr<IEnumObj> Children = ListOf(Version.Get(), RenditionsOfVersion, &Listed);
        BOOL Has = Listed == S_OK && LengthOf(Children.Get()) > 0;
        if (Has)
            Descriptor |= RowHasChildren | (Expand ? RowExpanded : 0);
        LONG Number = LongOf(Version.Get(), &IItemObj::get_VersionNum);
        LvBstr Text;
        Text.Attach(FormatResourceText(TextVersionOf, (unsigned)Number, Title.c_str()));
        // A version whose file's extension names another registered type
        // is shown as that type.
        std::u16string Name = StringOf(Version.Get(), &IItemObj::get_Name);
        WCHAR Registered[129] = {};
        LvGetContentTypeOfFile(Name.c_str(), Registered, 129);
        if (Registered[0] != 0 && _wcsicmp(Registered, DocumentType.c_str()) != 0) {
            LvBstr Type(Registered);
            Version->put_MimeType(Type.Get());
        }
        // The highest number is searched for because the sort can run either way. With versions 3,
        // 2, 1 the first one sets Latest and its comment stays; with 1, 2, 3 each one replaces the
        // last.
        if (Number > Latest) {
            Latest = Number;
            LatestComment = StringOf(Version.Get(), &IItemObj::get_Comment);
        }
        Row = InsertRow(Row, Text.Get(), m_fixedIcons[1], Descriptor, (Descriptor & RowExpanded) ? 2 : 1,
                        IsPreferred(Version.Get()));
        if (Row < 0)
            break;
        FillColumns(VersionColumns, Row, 1, Version.Get(), NULL);
        Row++;
        // Only a version with children can carry RowExpanded, so a version without renditions ends
        // here as well.
        if (!(Descriptor & RowExpanded))
            continue;
        for (const LvComPtr<IItemObj>& Rendition : ItemsOf(Children.Get())) {
            Renditions = (Renditions & ~RowNumberMask) | ((Renditions + 1) & RowNumberMask);
            RowDescriptor Own = Renditions;
            LvComPtr<IEnumObj> Contents = ListOf(Rendition.Get(), ContentElements);
            BOOL HasContents = LengthOf(Contents.Get()) > 0;
            // Renditions inside an open version are themselves opened at once, so the flag must be
            // set for GetRowItem to count the element rows that follow.
            if (HasContents)
                Own |= RowHasChildren | RowExpanded;
            LvBstr RenditionText;
            RenditionText.Attach(FormatResourceText(TextRenditionIn, DescribeFormat(Rendition.Get()).c_str()));
            int At = InsertRow(Row, RenditionText.Get(), m_fixedIcons[0], Own, HasContents ? 2 : 1, FALSE);
            if (At < 0)
                break;
            FillColumns(RenditionColumns, At, 1, Rendition.Get(), NULL);
            // Moves past the rendition before its elements are added, so with a rendition in row 4
            // the elements go to rows 5, 6 and so on, and Row ends behind the last of them.
            Row = At + 1;
            for (const LvComPtr<IItemObj>& Element : ItemsOf(Contents.Get())) {
                Elements = (Elements & ~RowNumberMask) | ((Elements + 1) & RowNumberMask);
                std::u16string ElementTitle = StringOf(Element.Get(), &IItemObj::get_Title);
                int Image = m_icons.ImageIndex(m_icons.Lookup(Element.Get()), m_smallImages);
                int ElementRow = InsertRow(Row, ElementTitle.c_str(), Image, Elements, 0, FALSE);
                if (ElementRow < 0)
                    break;
                FillColumns(ContentElementColumns, ElementRow, 1, Element.Get(), Rendition.Get());
                Row = ElementRow + 1;
            }
        }
    }
    // Latest is still -1 when no version was listed, and the container's status text is then left
    // alone.
    if (Latest >= 0) {
        std::u16string Comment = LatestComment.empty() ? DocViewText(TextNone) : LatestComment;
        LvBstr Host;
        Host.Attach(FormatResourceText(TextLatestVersion, (int)Latest, Comment.c_str()));
        SetContainerStatusText(Host.Get());
    }
}

// Makes a flat list: the descriptors hold just a number, with level 0 and no flags, and the rows
// have no state image.
void CDocView::FillOldServerRows()
{
    StartFill(VersionIcons);
    if (!m_results || !m_item)
        return;
    LvVariant Flags;
    Flags.Value.vt = VT_I4;
    Flags.Value.lVal = OldStateFlags;
    // Runs before the loop because the bits stored in m_resultKind choose the icon of each row
    // below.
    m_item->GetStateInfo(Flags.Value, &m_resultKind);
    LONG Sorted = 0;
    m_results->Sort(SortByVersion, 1, &Sorted);
    // The owners must be copied before the rows are filled, since FillColumns reads its texts from
    // the version items and is not run again for a finished row.
    if (ServerVersion() == 0x30000 || ServerVersion() == 0x30001)
        CopyVersionOwners();
    std::u16string Title = StringOf(m_item.Get(), &IItemObj::get_Title);
    int Row = 0;
    RowDescriptor Counter = 0;
    for (const LvComPtr<IItemObj>& Version : ItemsOf(m_results.Get())) {
        Counter = (Counter + 1) & RowNumberMask;
        LvBstr Text;
        Text.Attach(FormatResourceText(TextVersionOf, (unsigned)LongOf(Version.Get(), &IItemObj::get_VersionNum),
                                       Title.c_str()));
        int Image = (m_resultKind & OldStateBits) ? m_fixedIcons[1] : m_fixedIcons[0];
        int At = InsertRow(Row, Text.Get(), Image, Counter, 0, FALSE);
        if (At < 0)
            break;
        FillColumns(OldVersionColumns, At, 1, Version.Get(), NULL);
        Row = At + 1;
    }
}

// Loads the entries of the same handle through a second, temporary object and copies each owner to
// the listed version with the same number. If that object can't be made or loaded, the versions
// keep the owners they have.
void CDocView::CopyVersionOwners()
{
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Root;
    LvBstr None;
    if (!m_server || m_server->CreateObject(None.Get(), Made.Put()) != S_OK || !Made ||
        FAILED(Made->QueryInterface(IID_IItemObj, Root.PutVoid())))
        return;
    Root->put_TypeNum(4);
    Root->put_HandleNum(LongOf(m_item.Get(), &IItemObj::get_HandleNum));
    Root->put_LVGatewayMode(OwnerListMode);
    LONG Status = -1;
    // Both the call's result and the status it writes must report success. Status starts at -1, so
    // a call that leaves it unset counts as failed.
    if (Root->LVLoadChildren(&Status) != S_OK || Status != 0)
        return;
    std::vector<LvComPtr<IItemObj>> Listed = ItemsOf(m_results.Get());
    for (const LvComPtr<IItemObj>& Entry : ItemsOf(ListOf(Root.Get(), ChildEntries).Get())) {
        LONG Number = LongOf(Entry.Get(), &IItemObj::get_VersionNum);
        // The search does not stop at the first match, so a version number listed twice gets the
        // owner in both places.
        for (const LvComPtr<IItemObj>& Version : Listed)
            if (LongOf(Version.Get(), &IItemObj::get_VersionNum) == Number) {
                LvBstr Owner;
                Entry->get_Owner(Owner.Put());
                Version->put_Owner(Owner.Get());
            }
    }
}

// Loads each part's properties from the server before showing it, so the list grows by one load
// per part. The collected titles and the number of inserted rows become the container's status
// text.
void CDocView::FillMailRows()
{
    StartFill(MailIcons);
    if (!m_results || !m_item)
        return;
    LONG Sorted = 0;
    m_results->Sort(SortByVersion, 0, &Sorted);
    std::u16string Summary;
    int Inserted = 0, Row = 0;
    RowDescriptor Counter = 0;
    for (const LvComPtr<IItemObj>& Part : ItemsOf(m_results.Get())) {
        Counter = (Counter + 1) & RowNumberMask;
        LONG Mode = LongOf(Part.Get(), &IItemObj::get_LVGatewayMode);
        // The extra mode bits are meant for this one load. The old mode is kept in Mode and put
        // back right after it, whether or not the load worked.
        Part->put_LVGatewayMode(Mode | MailLoadModeBits);
        BindRowItem(Part.Get());
        // The kind comes with the message's tree; the part's own
        // properties from the server do not hold it, and their load
        // replaces the record, so it is given back after the load.
        LvVariant Kind;
        LocalAttribute(Part.Get(), u"MailAttachType", LocalInteger, Kind);
        LONG Status = -1;
        HRESULT Loaded = Part->LVLoadProps(&Status);
        Part->put_LVGatewayMode(Mode);
        if (Kind.Value.vt != VT_EMPTY)
            SetLocalAttribute(Part.Get(), u"MailAttachType", LocalInteger, Kind.Value);
        std::u16string Title = StringOf(Part.Get(), &IItemObj::get_Title);
        Summary += (Summary.empty() ? u"" : u", ") + Title;
        LONG Number = 0;
        // A part without a kind keeps the attachment icon. Kind 2 takes the native icon and kind 3
        // the message icon; another number looks up an icon by the part's own type.
        int Image = m_fixedIcons[0];
        if (Kind.Value.vt != VT_EMPTY && AsInteger(Kind.Value, &Number))
            Image = Number == NativeMessage     ? m_fixedIcons[2]
                    : Number == AttachedMessage ? m_fixedIcons[1]
                                                : m_icons.ImageIndex(m_icons.Lookup(Part.Get()), m_smallImages);
        int At = InsertRow(Row, Title.c_str(), Image, Counter, 0, FALSE);
        if (At < 0)
            break;
        FillColumns(MailPartColumns, At, 1, Part.Get(), NULL);
        Inserted++;
        Row = At + 1;
        // The part whose load failed has already got its row and is counted; only the parts after
        // it are left out.
        if (FAILED(Loaded) || Status != 0)
            break;
    }
    LvBstr Host;
    Host.Attach(Inserted > 0 ? FormatResourceText(TextAttachments, Inserted, Summary.c_str())
                             : FormatResourceText(TextNoAttachment));
    SetContainerStatusText(Host.Get());
}

// Adds the elements right below afterRow and returns how many rows were added, which the caller
// needs to find the next free row. If an insertion fails, the count covers the rows made so far.
int CDocView::InsertContentElements(IEnumObj* contents, IItemObj* rendition, int afterRow)
{
    int Count = 0, At = afterRow + 1;
    for (const LvComPtr<IItemObj>& Element : ItemsOf(contents)) {
        std::u16string Title = StringOf(Element.Get(), &IItemObj::get_Title);
        // The number here follows the list position: below row 5 the first element lands in row 6
        // and gets number 7. FillVersionRows counts elements on their own instead, so the number
        // does not identify an element across both ways of filling.
        RowDescriptor Descriptor = RowOfNewServer | (2 << RowLevelShift) | ((RowDescriptor)(At + 1) & RowNumberMask);
        int Image = m_icons.ImageIndex(m_icons.Lookup(Element.Get()), m_smallImages);
        int Row = InsertRow(At, Title.c_str(), Image, Descriptor, 0, FALSE);
        if (Row < 0)
            break;
        FillColumns(ContentElementColumns, Row, 1, Element.Get(), rendition);
        Count++;
        At = Row + 1;
    }
    return Count;
}

void CDocView::ToggleRow(int row)
{
    RowDescriptor Descriptor = 0;
    // Level -1 asks for the row's own item, whatever its depth. This walk reads the expanded
    // flags, so it has to happen before rows are added or removed.
    LvComPtr<IItemObj> Own = GetRowItem(row, &Descriptor, -1);
    if (!Own)
        return;
    int Level = RowLevel(Descriptor);
    // Deletes the row just below again and again, as the following rows move up each time. It ends
    // at the first row of a lower level; past the end the descriptor is 0, whose level 0 is below
    // both minimums used here.
    auto DeleteBelow = [&](int minimumLevel) {
        while (RowLevel(GetRowDescriptor(row + 1)) >= minimumLevel &&
               SendMessageW(m_list, LVM_DELETEITEM, row + 1, 0))
            ;
    };
    if (Level == 0 && (Descriptor & RowExpanded)) {
        SetStateImage(row, 1);
        // Minimum level 1 takes renditions and their elements together and stops at the next
        // version. Closing a rendition uses 2 instead, so its sibling renditions stay.
        DeleteBelow(1);
        Descriptor &= ~RowExpanded;
    } else if (Level == 0) {
        HRESULT Listed = S_OK;
        LvComPtr<IEnumObj> Renditions = ListOf(Own.Get(), RenditionsOfVersion, &Listed);
        if (FAILED(Listed) || LengthOf(Renditions.Get()) == 0)
            return;
        SetStateImage(row, 2);
        int At = row, Position = 0;
        BOOL Whole = TRUE;
        for (const LvComPtr<IItemObj>& Rendition : ItemsOf(Renditions.Get())) {
            HRESULT ContentListed = S_OK;
            LvComPtr<IEnumObj> Contents = ListOf(Rendition.Get(), ContentElements, &ContentListed);
            if (FAILED(ContentListed)) {
                Whole = FALSE;
                break;
            }
            BOOL HasContents = LengthOf(Contents.Get()) > 0;
            // Position starts again at 1 for each opened version, unlike in FillVersionRows, where
            // the numbering of renditions runs on through the whole list.
            RowDescriptor Own2 = RowOfNewServer | (1 << RowLevelShift) | (RowDescriptor)(++Position & RowNumberMask) |
                                 (HasContents ? RowHasChildren | RowExpanded : 0);
            LvBstr Text;
            Text.Attach(FormatResourceText(TextRenditionIn, DescribeFormat(Rendition.Get()).c_str()));
            int Inserted = InsertRow(At + 1, Text.Get(), m_fixedIcons[0], Own2, HasContents ? 2 : 0, FALSE);
            if (Inserted < 0) {
                Whole = FALSE;
                break;
            }
            FillColumns(RenditionColumns, Inserted, 1, Rendition.Get(), NULL);
            // At becomes the last row in use. Opening row 0 puts a first rendition with two
            // elements in row 1 and rows 2 and 3; At is then 3 and the next rendition goes to row
            // 4.
            At = Inserted + InsertContentElements(Contents.Get(), Rendition.Get(), Inserted);
            if (ContentListed != S_OK)
                break;
        }
        if (!Whole)
            return;
        Descriptor |= RowExpanded;
    } else if (Level == 1 && (Descriptor & RowExpanded)) {
        DeleteBelow(2);
        SetStateImage(row, 1);
        Descriptor &= ~RowExpanded;
    } else if (Level == 1 && (Descriptor & RowOfNewServer) && (Descriptor & RowHasChildren)) {
        HRESULT Listed = S_OK;
        LvComPtr<IEnumObj> Contents = ListOf(Own.Get(), ContentElements, &Listed);
        if (FAILED(Listed))
            return;
        SetStateImage(row, 2);
        InsertContentElements(Contents.Get(), Own.Get(), row);
        Descriptor |= RowExpanded;
    } else {
        // Content elements and renditions without contents have nothing to open, so the user hears
        // a beep and the descriptor stays as it is.
        MessageBeep(0);
        return;
    }
    // Stores the changed expanded flag last. GetRowItem counts child rows only below rows that
    // carry it, so without this step the rows below would be matched to the wrong items.
    SetDescriptor(row, Descriptor);
}

// Level -1 gives the row's own item and level 0 the version or mail part it belongs to. A level
// deeper than the row's indent gives nothing, as does a row that is not in the list. The
// descriptor is written before that level check, so it can be filled even when no item comes back.
LvComPtr<IItemObj> CDocView::GetRowItem(int row, RowDescriptor* descriptor, int level)
{
    if (!m_results || row == -1)
        return {};
    LVITEMW Item = {};
    Item.mask = LVIF_PARAM | LVIF_INDENT;
    Item.iItem = row;
    if (!SendMessageW(m_list, LVM_GETITEMW, 0, (LPARAM)&Item))
        return {};
    if (descriptor != nullptr)
        *descriptor = (RowDescriptor)Item.lParam;
    if (level > Item.iIndent)
        return {};
    // Counter is the list row of the item the walk has reached. With version row 0 open, one open
    // rendition in row 1 and two elements in rows 2 and 3, the next version is met at 4. An
    // enumeration that differs from the one that filled the list would shift these matches.
    int Counter = 0;
    BOOL Mail = ItemType() == MailMessageType;
    auto HandOut = [&](const LvComPtr<IItemObj>& found, const LvComPtr<IItemObj>& top) {
        LvComPtr<IItemObj> Out = level == 0 ? top : found;
        BindRowItem(Out.Get());
        // Only a mail part asked for with level 0 has its version number set to -1; the change is
        // made on the item itself.
        if (Mail && level == 0)
            Out->put_VersionNum(-1);
        return Out;
    };
    for (const LvComPtr<IItemObj>& Top : ItemsOf(m_results.Get())) {
        if (Counter == row)
            return HandOut(Top, Top);
        // The children of a closed row are not on the list, so they are neither listed nor
        // counted.
        BOOL Expanded = (GetRowDescriptor(Counter) & RowExpanded) != 0;
        Counter++;
        if (!Expanded)
            continue;
        for (const LvComPtr<IItemObj>& Rendition : ItemsOf(ListOf(Top.Get(), RenditionsOfVersion).Get())) {
            if (Counter == row)
                return HandOut(Rendition, Top);
            BOOL Open = (GetRowDescriptor(Counter) & RowExpanded) != 0;
            Counter++;
            if (!Open)
                continue;
            for (const LvComPtr<IItemObj>& Element : ItemsOf(ListOf(Rendition.Get(), ContentElements).Get())) {
                if (Counter == row)
                    return HandOut(Element, Top);
                Counter++;
            }
        }
    }
    return {};
}
