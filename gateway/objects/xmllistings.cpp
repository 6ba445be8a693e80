// The XML interface's listings: PROPFIND of a collection at a list depth,
// or of a container's members, naming the properties the listing's
// selection words ask for.
#include "gateway/objects/collectionlist.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/propselection.h"

#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <new>

namespace {

// The first text is sent as it stands; the second is a format whose one argument is the list of
// property elements.
constexpr UINT DefaultListingBody = 2543;
constexpr UINT ListingBody = 2551;
// The depth index of "root".
constexpr DWORD RootDepth = 9;

// The selection record's words.
enum SelectionWord {
    // The values are indexes into the selection array, so their order is fixed. SavedQueryWord is
    // 6 and UserWord is set to 9, which puts WorkspaceWord at 13.
    CoreWord = 0,
    DocumentWord,
    CollectionWord,
    BulletinBoardWord,
    CalendarWord,
    UrlWord,
    SavedQueryWord,
    UserWord = 9,
    GroupWord,
    EventWord,
    BulletinWord,
    WorkspaceWord,
};

struct WordGroup {
    SelectionWord Word;
    DWORD Group;
};

// The words for users, groups, events and bulletins are absent, so a collection listing does not
// read them.
constexpr WordGroup CollectionGroups[] = {
    {CoreWord, 0x00000000},          {DocumentWord, 0x80000000}, {CollectionWord, 0x40000000},
    {BulletinBoardWord, 0xC0000000}, {CalendarWord, 0x20000000}, {UrlWord, 0xA0000000},
    {SavedQueryWord, 0x50000000},    {WorkspaceWord, 0x70000000},
};

// Adds one element for each custom property name in the settings. The loop runs to the list's
// capacity, so slots that give no name are passed over.
void AppendCustomNames(CGatewaySettings* settings, std::string& out)
{
    TStringList* Names = settings->CustomPropertyNames;
    for (int Index = 0; Names != NULL && Index < Names->GetCapacity(); Index++) {
        WString* Name = NULL;
        if (Names->GetAt(Index, &Name) == S_OK && Name != NULL && !Name->IsEmpty())
            out += PropSelection_Element(Wide_ToNarrow(Name->GetText(), CP_ACP).c_str());
    }
}

// The listing's XML POST client at the depth index, made and bound.
int CreateListingClient(CLvObject* request, DWORD depth)
{
    auto* Client = new (std::nothrow) CHttpClientXmlPost(request);
    if (Client != NULL) {
        Client->DepthIndex = depth;
        Client->ClassScope = (DWORD)request->settings->ClassScopeRestriction;
    }
    // Whatever status the attach step gives, the caller sees only 0 or LVOSTR_E_SYSRES.
    return request->AttachOwnClient(Client) != 0 ? LVOSTR_E_SYSRES : 0;
}

// The body given to the client and the PROPFIND of the target sent.
int SendListing(CLvObject* request, const WCHAR* baseUrl, const std::string& elements, BOOL fixedList)
{
    WString Body;
    // A core word of 0 selects the fixed body, and elements gathered from the other words are then
    // not used.
    if (fixedList) {
        Body.LoadModuleResourceText(DefaultListingBody);
    } else {
        WString List(elements.c_str());
        Body.FormatResource(ListingBody, List.GetText() != NULL ? List.GetText() : u"");
    }
    // An empty text is how a failed resource load or format shows up here.
    if (Body.IsEmpty() || static_cast<CHttpClientPost*>(request->httpClient)->SetBody(Body.GetText()) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    // The target number is read from the request, so Execute has to call SetTargetHandle before it
    // gets here.
    HRESULT Built = request->BuildCommandUrl(Url, u"PROPFIND", baseUrl, request->targetNumber != 0);
    if (FAILED(Built))
        return Built;
    return request->SendRequest(Url.GetText());
}

}  // namespace

// Lists a collection. Two depths are packed in the flags, three bits each: 0x10, 0x20 and 0x40 add
// 1, 2 and 4 to the list depth, and 0x80, 0x100 and 0x200 do the same for the lineage depth.
int CLvXmlCollectionDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD requestFlags)
{
    SetTargetHandle(type, number, requestFlags);
    int LineageDepth = ((requestFlags & 0x80) ? 1 : 0) + ((requestFlags & 0x100) ? 2 : 0) +
                       ((requestFlags & 0x200) ? 4 : 0);
    int ListDepth =
        ((requestFlags & 0x10) ? 1 : 0) + ((requestFlags & 0x20) ? 2 : 0) + ((requestFlags & 0x40) ? 4 : 0);
    // Only a list depth of 1 with a lineage depth below 2 may be answered from the cache; other
    // depths go to the server.
    if (ListDepth == 1 && LineageDepth < 2 && TryCache(baseUrl, requestFlags & 1))
        return LVOSTR_SUCCESS;
    // Flags 0x30 give list depth 3 and index 4. Flags 0x100 give lineage depth 2 and so the root
    // index, whatever the list depth. List depths of 0 to 7 give indexes 1 to 8, which never
    // collide with root's 9.
    if (CreateListingClient(this, LineageDepth >= 2 ? RootDepth : (DWORD)ListDepth + 1) != 0)
        return LVOSTR_E_SYSRES;
    std::string Elements;
    BOOL Custom = FALSE;
    for (const WordGroup& Entry : CollectionGroups) {
        PropSelection_Append(selection[Entry.Word], Elements, Entry.Group);
        // Bit 0 of any listed word asks for the custom names. They are added once after the loop,
        // so several words with the bit do not repeat them.
        Custom = Custom || (selection[Entry.Word] & 1) != 0;
    }
    if (Custom)
        AppendCustomNames(settings, Elements);
    return SendListing(this, baseUrl, Elements, selection[CoreWord] == 0);
}

int CLvXmlContainerDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD requestFlags)
{
    SetTargetHandle(type, number, requestFlags);
    if (TryCache(baseUrl, requestFlags & 1))
        return LVOSTR_SUCCESS;
    // Index 2 is what a collection listing uses for list depth 1.
    if (CreateListingClient(this, 2) != 0)
        return LVOSTR_E_SYSRES;
    std::string Elements;
    PropSelection_Append(selection[CoreWord], Elements, 0);
    const SelectionWord Others[] = {DocumentWord, CollectionWord, BulletinBoardWord, CalendarWord, UrlWord,
                                    SavedQueryWord};
    // The high 16 bits of the flags choose the words added to the core word: 0x00050000 gives 5
    // and adds the event word alone. Values without a case of their own add all of Others, and 20
    // adds the workspace word before them.
    switch ((int)(requestFlags >> 16)) {
    case 5:
        PropSelection_Append(selection[EventWord], Elements, PropSelection_OwnGroup);
        break;
    case 6:
        PropSelection_Append(selection[BulletinWord], Elements, PropSelection_OwnGroup);
        break;
    case 15:
        PropSelection_Append(selection[UserWord], Elements, PropSelection_OwnGroup);
        break;
    default:
        if ((requestFlags >> 16) == 20)
            PropSelection_Append(selection[WorkspaceWord], Elements, PropSelection_OwnGroup);
        for (SelectionWord Word : Others)
            PropSelection_Append(selection[Word], Elements, PropSelection_OwnGroup);
        break;
    }
    // Unlike in the collection listing, only the core word's bit 0 counts here.
    if ((selection[CoreWord] & 1) != 0)
        AppendCustomNames(settings, Elements);
    return SendListing(this, baseUrl, Elements, selection[CoreWord] == 0);
}
