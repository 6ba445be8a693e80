// PROPFIND reply parsing. One pass over the reply; each response is copied
// into its own block, and its "prop" element bounds every later search, so
// a property of one response is never read from the next.
#include "propparse.h"

#include "classlist.h"
#include "devstate.h"
#include "entryrecord.h"
#include "handlenames.h"
#include "logname.h"
#include "objhandle.h"
#include "openfile.h"
#include "pathutil.h"
#include "pool.h"
#include "response.h"
#include "settings.h"
#include "shortcut.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "xmlscan.h"

#include <string_view>

PlvUsersListServices PlvUsersListHooks;

namespace {

constexpr NTSTATUS StatusSkipped = STATUS_MORE_ENTRIES;
constexpr ULONG KindBitsFolder = 0x8002;
constexpr ULONG KindBitsDocument = 0x8001;
constexpr ULONG AttributesSystemFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM;
constexpr ULONG AttributesAssociated = PLV_ATTRIBUTE_ASSOCIATED_COLLECTION | AttributesSystemFolder;
constexpr ULONG DateTextMax = 40;
constexpr ULONG TmpExtensionMin = 4;
constexpr ULONG TmpExtensionMax = 10;
// The server version from which a name restriction is applied by the server.
constexpr ULONG VersionWithRestriction = 0x604FF;

// A range of the reply; within a response, the response's tag index, which
// every element read from it passes on.
struct View {
    PCSTR Start;
    PCSTR End;
    const PlvXmlTagIndex* Tags = NULL;
    ULONG Length() const { return (ULONG)(End - Start); }
};

View ValueOf(const PlvXmlElement& Element) { return {Element.ValueStart, Element.ValueEnd}; }

// The element's value, or FALSE when the element is missing in [Text, End).
BOOLEAN Element(PCSTR Name, View Text, View* Value)
{
    PlvXmlElement Found;
    if (!PlvXmlTagIndex_GetElementText(Text.Tags, Name, Text.Start, Text.End, &Found))
        return FALSE;
    *Value = ValueOf(Found);
    Value->Tags = Text.Tags;
    return TRUE;
}

BOOLEAN IsXmlBlank(CHAR C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// XML white space around a value goes; control characters are the name's
// own and stay (a valid-names listing shows each as "^"), so that "\x01.txt"
// never turns into a second ".txt".
void Trim(View* Text)
{
    while (Text->Start < Text->End && IsXmlBlank(*Text->Start))
        Text->Start++;
    while (Text->End > Text->Start && IsXmlBlank(Text->End[-1]))
        Text->End--;
}

// Values are read whole even where the server split their CDATA section.
BOOLEAN AssignNarrow(AString* Target, View Text)
{
    return PlvXml_JoinCdata(Text.Start, Text.End, Target);
}

// Reply texts must be valid UTF-8: a name that does not decode is refused
// rather than listed with replacement characters no server object has.
BOOLEAN AssignUtf8(UString* Target, View Text)
{
    ULONG Size = 0;
    AString Joined{};
    AString_Free(Target);
    BOOLEAN Ok = PlvXml_JoinCdata(Text.Start, Text.End, &Joined);
    if (Ok && Joined.Length != 0)
        Ok = RtlUTF8ToUnicodeN(NULL, 0, &Size, Joined.Buffer, Joined.Length) == STATUS_SUCCESS &&
             UString_AssignUtf8(Target, Joined.Buffer, (LONG)Joined.Length);
    AString_Free(&Joined);
    return Ok;
}

UNICODE_STRING WideView(const UString& Text) { return {Text.Length, Text.MaximumLength, Text.Buffer}; }

// A character that would make a name of a listing more than one component:
// a path separator, the stream separator, or a NUL that cuts the name.
BOOLEAN IsSeparator(WCHAR C)
{
    return C == 0 || C == '\\' || C == '/' || C == ':';
}

// Names of a listing stand for one component: never empty, "." or "..",
// never with a separator.
BOOLEAN IsSafeName(const UString& Name)
{
    ULONG Chars = Name.Length / sizeof(WCHAR);
    if (Chars == 0 || (Chars == 1 && Name.Buffer[0] == '.') ||
        (Chars == 2 && Name.Buffer[0] == '.' && Name.Buffer[1] == '.'))
        return FALSE;
    for (ULONG I = 0; I < Chars; I++)
        if (IsSeparator(Name.Buffer[I]))
            return FALSE;
    return TRUE;
}

BOOLEAN RebuildShortName(PlvPropfindItem* Item)
{
    AString_Free(&Item->ShortName);
    if (UString_MakeShortName(&Item->ShortName, Item->LongName.Buffer, Item->LongName.Length / sizeof(WCHAR),
                              Item->Handle.Buffer, Item->Handle.Length / sizeof(WCHAR)))
        return TRUE;
    PlvLog_Text(TRACE_DIR_MANAGEMENT, 3, "ShortFilename_AssignW failed");
    return FALSE;
}

NTSTATUS MakeUniqueName(PlvPropfindItem* Item, BOOLEAN Folder)
{
    UNICODE_STRING Long = WideView(Item->LongName);
    UNICODE_STRING Handle = WideView(Item->Handle);
    UString Unique{};
    NTSTATUS Status = PlvItem_MakeUniqueName(Folder, &Long, &Handle, &Unique);
    if (Status == STATUS_SUCCESS) {
        AString_Free(&Item->LongName);
        AString_MoveOwned(&Unique, &Item->LongName);
        return RebuildShortName(Item) ? STATUS_SUCCESS : STATUS_INVALID_NETWORK_RESPONSE;
    }
    AString_Free(&Unique);
    // The two special folders keep their names.
    return Status == STATUS_INVALID_PARAMETER ? STATUS_SUCCESS : Status;
}

NTSTATUS PlvItem_MakeUniqueFolderName(PlvPropfindItem* Item) { return MakeUniqueName(Item, TRUE); }

NTSTATUS PlvItem_MakeUniqueDocumentName(PlvPropfindItem* Item) { return MakeUniqueName(Item, FALSE); }

// " [handle]" after the name of a URL object.
BOOLEAN PlvItem_AppendHandleSuffix(UString* Name, PCUNICODE_STRING Handle)
{
    return UString_Append(Name, u" [", 2) && UString_AppendUniStr(Name, Handle) && UString_Append(Name, u"]", 1);
}

// The number of the element's user handle; a request context's users list
// learns the user's names.
ULONG UserNumber(PRX_CONTEXT RxContext, PCSTR Name, View Prop)
{
    View Value;
    ULONG Number = 0;
    if (Element(Name, Prop, &Value) && PlvXml_ParseHandle("lvref", Value.Start, Value.End, &Number) &&
        RxContext != NULL && PlvUsersListHooks.AddFromItem != NULL)
        PlvUsersListHooks.AddFromItem(RxContext, Value.Start, Value.End, &Number);
    return Number;
}

// The "handle" attributes of the "lvref" children of "parents", joined by ",".
BOOLEAN ReadParents(View Prop, PlvPropfindItem* Item)
{
    View Parents;
    if (!Element("parents", Prop, &Parents))
        return TRUE;
    PCSTR Cursor = Parents.Start;
    PlvXmlChild Child;
    while (PlvXml_NextChildElement(&Cursor, Parents.End, &Child)) {
        PCSTR Start, End;
        if (!AnsiStr_EqualStr(&Child.Name, "lvref", FALSE) ||
            !PlvXml_GetAttributeValue("lvref", "handle", Child.Element.Start, Child.Element.After, &Start, &End) ||
            End == Start)
            continue;
        if ((Item->Parents.Length != 0 && !UString_Append(&Item->Parents, u",", 1)) ||
            !UString_AppendUtf8(&Item->Parents, Start, (LONG)(End - Start)))
            return FALSE;
        Item->ParentCount++;
    }
    return TRUE;
}

// The document name's extension for the long name, as the options say.
BOOLEAN ApplyDocumentName(PlvPropfindItem* Item, View Document, BOOLEAN* Changed)
{
    UString DocName{};
    if (!AssignUtf8(&DocName, Document))
        return FALSE;
    UNICODE_STRING Doc = WideView(DocName), Long = WideView(Item->LongName);
    UNICODE_STRING DocExt{}, LongExt{};
    BOOLEAN DocHasExt = UniStr_GetExtension(&Doc, &DocExt) && DocExt.Length > sizeof(WCHAR);
    BOOLEAN LongHasExt = UniStr_GetExtension(&Long, &LongExt) && LongExt.Length > sizeof(WCHAR);
    BOOLEAN Ok = TRUE;
    if (PlvTransport_Has(PLV_TRANSPORT_DOCUMENT_NAME_AS_LONG_NAME)) {
        if (IsSafeName(DocName)) {
            AString_Free(&Item->LongName);
            AString_MoveOwned(&DocName, &Item->LongName);
            *Changed = TRUE;
        }
    } else if (!PlvTransport_Has(PLV_TRANSPORT_KEEP_NAME_EXTENSION) && DocHasExt) {
        BOOLEAN Take = !LongHasExt;
        // An extension the document name has already ("b.tmp#" of the
        // document "b.tmp#") is never taken twice.
        if (LongHasExt && UniStr_HasPrefix(&LongExt, u".tmp", 4 * sizeof(WCHAR), TRUE) == 0) {
            ULONG ExtBytes = LongExt.Length;
            Take = !UniStr_Equal(&LongExt, &DocExt, TRUE) &&
                   (PlvTransport_Has(PLV_TRANSPORT_TMP_TAKES_EXTENSION) ||
                    ExtBytes < TmpExtensionMin * sizeof(WCHAR) || ExtBytes > TmpExtensionMax * sizeof(WCHAR) ||
                    !UniStr_IsDotName(&LongExt));
        }
        if (Take) {
            Ok = UString_AppendUniStr(&Item->LongName, &DocExt);
            *Changed = TRUE;
        }
    }
    AString_Free(&DocName);
    return Ok;
}

// A handle of a class the handle table does not know names a custom class
// of the server; the class list learns it (failures leave the list as it
// was and the item as parsed).
void LearnClass(PRX_CONTEXT RxContext, PlvDeviceState* State, ULONG BaseType, const PlvPropfindItem* Item)
{
    if ((PlvAdminOptions & PLV_ADMIN_LEARN_CLASSES) != 0 && RxContext != NULL && State != NULL)
        ClassList_AddFromItem(State, RxContext, BaseType, Item->Handle.Buffer);
}

struct ParseContext {
    PRX_CONTEXT RxContext;
    PlvDeviceState* State;
    PlvMapSession* Session;
};

}

void PlvPropfindItem_Free(PlvPropfindItem* Item)
{
    AString_Free(&Item->Href);
    AString_Free(&Item->CreationText);
    AString_Free(&Item->ModifiedText);
    AString_Free(&Item->Handle);
    AString_Free(&Item->LongName);
    AString_Free(&Item->ShortName);
    AString_Free(&Item->DisplayName);
    AString_Free(&Item->Parents);
    AString_Free(&Item->ContentType);
    RtlZeroMemory(Item, sizeof *Item);
}

namespace {

// The item of one response whose tags Tags indexes.
NTSTATUS ParseItem(PRX_CONTEXT RxContext, PlvDeviceState* State, PlvMapSession* Session, ULONG Index, View Response,
                   PCUNICODE_STRING QueryTarget, ULONG Options, PlvPropfindItem* Item)
{
    View Href, Prop, Value;
    if (!Element("href", Response, &Href)) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 3, " href not found");
        return STATUS_DATA_ERROR;
    }
    if (!AssignNarrow(&Item->Href, Href))
        return STATUS_NO_MEMORY;
    PCSTR Slash = NULL;
    for (PCSTR At = Href.Start; At < Href.End; At++)
        if (*At == '/')
            Slash = At;
    if (Slash == NULL)
        return StatusSkipped;
    View HandleText{Slash + 1, Href.End};
    if (HandleText.Length() == 0 || HandleText.Length() > HANDLE_TEXT_MAX_BYTES)
        return STATUS_INVALID_NETWORK_RESPONSE;
    if (!AssignUtf8(&Item->Handle, HandleText) || !IsSafeName(Item->Handle))
        return STATUS_INVALID_NETWORK_RESPONSE;
    UNICODE_STRING Handle = WideView(Item->Handle);
    ULONG TypeNumber = 0;
    Item->Kind = HandleName_ClassAndKind(&Handle, &TypeNumber) & 0xFFFF;
    Item->Type = (USHORT)TypeNumber;
    BOOLEAN Folder = (Item->Kind & HANDLE_KIND_FOLDER) != 0;
    BOOLEAN QueryNamed = QueryTarget != NULL && QueryTarget->Length != 0;
    if ((Options & (PLV_PARSE_SINGLE | PLV_PARSE_RESTRICTED)) != 0 || Folder) {
        Item->IsCollection = Folder;
        if ((Options & (PLV_PARSE_SINGLE | PLV_PARSE_RESTRICTED)) == 0 && Index == 0 && QueryNamed)
            return StatusSkipped;
    } else if (Index == 0 && QueryNamed) {
        return StatusSkipped;
    } else if ((Options & PLV_PARSE_CLASS_FOLDERS) != 0 && State != NULL &&
               !(RxContext != NULL ? ClassList_IsFolderForContext(State, &Handle, RxContext)
                                   : ClassList_IsFolderForSession(State, &Handle, Session))) {
        return StatusSkipped;
    }

    if (!Element("prop", Response, &Prop))
        return STATUS_DATA_ERROR;
    View Base{NULL, NULL};
    AString Title{};
    if (Element("displayname", Prop, &Value)) {
        if (!AssignUtf8(&Item->DisplayName, Value) || !AssignNarrow(&Title, Value)) {
            AString_Free(&Title);
            return STATUS_INVALID_NETWORK_RESPONSE;
        }
        Base = {Title.Buffer, Title.Buffer + Title.Length};
        Trim(&Base);
    }
    UString Name{};
    BOOLEAN Ok;
    if (Base.Length() != 0) {
        Ok = UString_FromUtf8FileName(&Name, Base.Start, (LONG)Base.Length(), (Options & PLV_PARSE_VALID_NAMES) == 0);
    } else {
        Ok = UString_Assign(&Name, u"(Untitled ", -1) && UString_AppendUniStr(&Name, &Handle) &&
             UString_Append(&Name, u")", 1);
    }
    if (Ok && (Item->Kind & HANDLE_KIND_OTHER) != 0) {
        if ((Options & PLV_PARSE_URL_HANDLES) != 0)
            Ok = PlvItem_AppendHandleSuffix(&Name, &Handle);
        Ok = Ok && UString_Append(&Name, u".url", 4);
    }
    AString_Free(&Title);
    AString_MoveOwned(&Name, &Item->LongName);
    if (!Ok || !IsSafeName(Item->LongName)) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 3, "LongFilename_AssignUTF8 failed");
        return STATUS_INVALID_NETWORK_RESPONSE;
    }
    if (!RebuildShortName(Item))
        return STATUS_INVALID_NETWORK_RESPONSE;

    if ((Options & PLV_PARSE_PARENTS) != 0 && !ReadParents(Prop, Item))
        return STATUS_NO_MEMORY;
    if ((Options & PLV_PARSE_PARENTS_ONLY) != 0)
        return STATUS_SUCCESS;
    Item->Owner = UserNumber(RxContext, "entityowner", Prop);
    Item->Modifier = UserNumber(RxContext, "modified_by", Prop);
    View Created, Modified;
    if (!Element("creationdate", Prop, &Created) || !Element("getlastmodified", Prop, &Modified))
        return STATUS_DATA_ERROR;
    if (!AssignNarrow(&Item->CreationText, Created) || !AssignNarrow(&Item->ModifiedText, Modified))
        return STATUS_NO_MEMORY;

    View Members;
    BOOLEAN HasMembers = Element("memberlength", Prop, &Members);
    if (!Item->IsCollection && Item->Type == 0 && HasMembers) {
        Item->Type = PLV_OBJECT_TYPE_COLLECTION;
        Item->IsCollection = 1;
        Item->Kind = KindBitsFolder;
        LearnClass(RxContext, State, CLASSLIST_BASE_COLLECTION, Item);
    }
    if (Item->IsCollection) {
        Item->Attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if (!HasMembers)
            return STATUS_DATA_ERROR;
        Item->Size = PlvXml_ParseNumber64(Members.Start, Members.End);
        if (PlvAutogenDesktopini != 0) {
            PCSTR Start, End;
            if (Item->Type == PLV_OBJECT_TYPE_WORKSPACE ||
                WStr_CompareN(Item->LongName.Buffer, u"Collection-2", 13, FALSE) == 0)
                Item->Attributes = AttributesSystemFolder;
            else if (!QueryNamed && (LONG)Options >= 0 &&
                     PlvXmlTagIndex_FindEmptyElement(Prop.Tags, "isassociatedcollection", Prop.Start, Prop.End,
                                                     &Start, &End))
                Item->Attributes |= AttributesAssociated;
        }
        if ((Options & PLV_PARSE_FOLDER_HANDLES) != 0)
            return PlvItem_MakeUniqueFolderName(Item);
        return STATUS_SUCCESS;
    }
    if ((Item->Kind & HANDLE_KIND_OTHER) != 0) {
        if (RxContext != NULL)
            Item->Size = PlvBuildInternetShortcutForItem(RxContext, &Handle);
        if (HasMembers)
            Item->Version = (USHORT)PlvXml_ParseNumber(Members.Start, Members.End);
    } else {
        View Document;
        BOOLEAN Changed = FALSE;
        if (Element("document", Prop, &Document)) {
            Trim(&Document);
            if (Document.Length() != 0 && !ApplyDocumentName(Item, Document, &Changed))
                return STATUS_INVALID_NETWORK_RESPONSE;
            if ((Item->Kind & HANDLE_KIND_DOCUMENT) == 0) {
                Item->Type = PLV_OBJECT_TYPE_DOCUMENT;
                Item->Kind = KindBitsDocument;
                LearnClass(RxContext, State, CLASSLIST_BASE_DOCUMENT, Item);
            }
        } else if (Item->Type == 0) {
            Item->Type = PLV_OBJECT_TYPE_URL;
            Item->Kind = HANDLE_KIND_OTHER;
            if (!UString_Append(&Item->LongName, u".url", 4))
                return STATUS_NO_MEMORY;
            Changed = TRUE;
        }
        if (Changed && (!IsSafeName(Item->LongName) || !RebuildShortName(Item)))
            return STATUS_INVALID_NETWORK_RESPONSE;
        if ((Options & PLV_PARSE_DOCUMENT_HANDLES) != 0) {
            NTSTATUS Status = PlvItem_MakeUniqueDocumentName(Item);
            if (Status != STATUS_SUCCESS)
                return Status;
        }
        if (Element("getcontentlength", Prop, &Value))
            Item->Size = PlvXml_ParseNumber64(Value.Start, Value.End);
        if (Element("getcontenttype", Prop, &Value) && !AssignNarrow(&Item->ContentType, Value))
            return STATUS_NO_MEMORY;
        if (Element("highest_version_used", Prop, &Value))
            Item->Version = (USHORT)PlvXml_ParseNumber(Value.Start, Value.End);
        PlvXmlTagIndex_ParseLockDiscovery(Prop.Tags, Prop.Start, Prop.End, &Item->LockOwner);
        PlvXmlTagIndex_ParseClientData(Prop.Tags, Prop.Start, Prop.End, &Item->Attributes);
    }
    if (Item->Type == PLV_OBJECT_TYPE_URL && (PlvGeneralOptions & PLV_GENERAL_URL_OBJECTS_WRITABLE) == 0)
        Item->Attributes |= FILE_ATTRIBUTE_READONLY;
    return STATUS_SUCCESS;
}

}

NTSTATUS PlvHttp_ParsePropfindItem(PRX_CONTEXT RxContext, PlvDeviceState* State, PlvMapSession* Session, ULONG Index,
                                   PCSTR Text, ULONG Length, PCUNICODE_STRING QueryTarget, ULONG Options,
                                   PlvPropfindItem* Item)
{
    RtlZeroMemory(Item, sizeof *Item);
    // A response is searched for a dozen properties: its tags are found once.
    PlvXmlTagIndex Tags;
    PlvXmlTagIndex_Build(&Tags, Text, Text + Length);
    NTSTATUS Status = ParseItem(RxContext, State, Session, Index, {Text, Text + Length, &Tags}, QueryTarget, Options,
                                Item);
    PlvXmlTagIndex_Free(&Tags);
    return Status;
}

void PlvHttp_ComputeAttributes(ULONG UserFlags, BOOLEAN IsCollection, ULONG Owner, ULONG LockOwner, ULONG CurrentUser,
                               ULONG Attributes, PULONG Out)
{
    ULONG Base = Attributes & ~(PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
    ULONG Answer = Base | FILE_ATTRIBUTE_READONLY;
    if (CurrentUser != PLV_GUEST_USER && (UserFlags & PLV_USER_ALL_READONLY) == 0) {
        if (IsCollection)
            Answer = Base;
        else if (LockOwner != 0)
            Answer = Base | PLV_ATTRIBUTE_LOCKED |
                     (LockOwner == CurrentUser ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY);
        else if ((UserFlags & (PLV_USER_OWNER_WRITABLE | PLV_USER_ALL_WRITABLE)) != 0 &&
                 ((UserFlags & PLV_USER_ALL_WRITABLE) != 0 || (Attributes & PLV_ATTRIBUTE_WEB_CHECKOUTS) != 0 ||
                  Owner == CurrentUser))
            Answer = Base | FILE_ATTRIBUTE_NORMAL;
    }
    *Out = Answer;
}

namespace {

BOOLEAN DateOf(const AString& Text, TIME_FIELDS* Fields)
{
    CHAR Buffer[DateTextMax + 1] = {};
    if (Text.Length == 0)
        return FALSE;
    RtlCopyMemory(Buffer, Text.Buffer, Text.Length < DateTextMax ? Text.Length : DateTextMax);
    return IsoDate_Parse(Buffer, Fields) != 0;
}

NTSTATUS BuildEntry(const PlvPropfindItem& Item, ULONG Options, PCUNICODE_STRING QueryTarget, ULONG UserFlags,
                    LONG UserId, PlvDirEntry** Entry)
{
    PlvDirEntry Head{};
    DateOf(Item.CreationText, &Head.CreationTime);
    DateOf(Item.ModifiedText, &Head.LastWriteTime);
    Head.LastAccessTime = Head.LastWriteTime;
    if (Item.IsCollection) {
        Head.AllocationSize = Item.Size;
    } else {
        Head.EndOfFile = Item.Size;
        Head.AllocationSize = PlvDirEntry_AllocationFor(Item.Size);
    }
    if (Item.Type == PLV_OBJECT_TYPE_COLLECTION || Item.Type == PLV_OBJECT_TYPE_DOCUMENT ||
        Item.Type == PLV_OBJECT_TYPE_WORKSPACE)
        PlvHttp_ComputeAttributes(UserFlags, Item.IsCollection, Item.Owner, Item.LockOwner, (ULONG)UserId,
                                  Item.Attributes, &Head.Attributes);
    else
        Head.Attributes = FILE_ATTRIBUTE_READONLY;
    Head.OwnerId = Item.Owner;
    Head.ModifierId = Item.Modifier;
    Head.LockOwnerId = Item.LockOwner;
    Head.Version = (SHORT)Item.Version;
    Head.ObjectType = Item.Type;
    UNICODE_STRING Parent = (Options & PLV_PARSE_PARENTS) != 0 ? WideView(Item.Parents)
                            : QueryTarget != NULL                ? *QueryTarget
                                                                 : UNICODE_STRING{};
    Head.ParentCount = (Options & PLV_PARSE_PARENTS) != 0 ? Item.ParentCount : (Parent.Length != 0 ? 1 : 0);
    UNICODE_STRING Handle = WideView(Item.Handle), Long = WideView(Item.LongName), Short = WideView(Item.ShortName);
    UNICODE_STRING Title = WideView(Item.DisplayName);
    BOOLEAN SameTitle = UniStr_Equal(&Title, &Long, FALSE);
    PlvCachedEntry* Built = NULL;
    NTSTATUS Status = PlvDirEntry_Build(&Head, &Handle, &Parent, &Long, &Short, SameTitle ? NULL : &Title, NULL, &Built);
    if (!NT_SUCCESS(Status))
        return Status == STATUS_INSUFFICIENT_RESOURCES ? Status : STATUS_INVALID_NETWORK_RESPONSE;
    *Entry = PlvDirEntry_Copy(&Built->Entry);
    Pool_Free(Built);
    return *Entry != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

struct ListRequest {
    ParseContext Context;
    ULONG Options;
    ULONG QueryFlags;
    PCUNICODE_STRING Target;
    LONG UserId;
    BOOLEAN FirstOnly;
    ULONG FirstIndex;
    PCSTR Name;
    UNICODE_STRING Parent;  // Target's record when the request chose the parent
};

// The names listed so far: vector positions in an open-addressed table keyed
// by the upper-cased name, so that a folder of many thousand entries finds a
// twin in constant time instead of comparing with every entry before it.
struct ListedNames {
    LONG* Slots = NULL;  // -1 free, else a position in the vector
    ULONG Size = 0;      // a power of two, at least twice the names held
    ULONG Held = 0;
};

UNICODE_STRING NameOf(const PtrVector* Vector, LONG Position)
{
    const auto* Entry = (const PlvDirEntry*)Vector->Items[Position];
    return PlvDirEntry_Text(Entry, Entry->LongName);
}

ULONG FoldedHash(PCUNICODE_STRING Name)
{
    ULONG Hash = 2166136261u;
    for (USHORT I = 0; I < Name->Length / sizeof(WCHAR); I++)
        Hash = (Hash ^ RtlUpcaseUnicodeChar(Name->Buffer[I])) * 16777619u;
    return Hash;
}

// The slot of Name: where it is held, or the free slot where it goes.
ULONG SlotOf(const ListedNames& Names, const PtrVector* Vector, PCUNICODE_STRING Name)
{
    ULONG Slot = FoldedHash(Name) & (Names.Size - 1);
    while (Names.Slots[Slot] >= 0) {
        UNICODE_STRING Other = NameOf(Vector, Names.Slots[Slot]);
        if (Other.Length == Name->Length && UniStr_Equal(&Other, Name, TRUE))
            break;
        Slot = (Slot + 1) & (Names.Size - 1);
    }
    return Slot;
}

BOOLEAN GrowListedNames(ListedNames* Names, const PtrVector* Vector)
{
    ULONG Size = Names->Size == 0 ? 256 : Names->Size * 2;
    auto* Slots = (LONG*)Pool_Alloc(Size * sizeof(LONG), PLV_TAG_MISC);
    if (Slots == NULL)
        return FALSE;
    for (ULONG I = 0; I < Size; I++)
        Slots[I] = -1;
    ListedNames Grown{Slots, Size, 0};
    for (ULONG I = 0; I < Names->Size; I++) {
        if (Names->Slots[I] >= 0) {
            UNICODE_STRING Name = NameOf(Vector, Names->Slots[I]);
            Slots[SlotOf(Grown, Vector, &Name)] = Names->Slots[I];
        }
    }
    Grown.Held = Names->Held;
    if (Names->Slots != NULL)
        Pool_Free(Names->Slots);
    *Names = Grown;
    return TRUE;
}

// An entry of that name (ignoring case) is in the vector already.
BOOLEAN ListedBefore(const ListedNames& Names, const PtrVector* Vector, const PlvDirEntry* Entry)
{
    if (Names.Size == 0)
        return FALSE;
    UNICODE_STRING Name = PlvDirEntry_Text(Entry, Entry->LongName);
    return Names.Slots[SlotOf(Names, Vector, &Name)] >= 0;
}

// Adds the vector's last entry to the names; FALSE when memory is short.
BOOLEAN HoldLastName(ListedNames* Names, const PtrVector* Vector)
{
    if ((Names->Held + 1) * 2 > Names->Size && !GrowListedNames(Names, Vector))
        return FALSE;
    UNICODE_STRING Name = NameOf(Vector, Vector->Count - 1);
    Names->Slots[SlotOf(*Names, Vector, &Name)] = Vector->Count - 1;
    Names->Held++;
    return TRUE;
}

// A listing's parse as far as its reply has come: the responses before
// Cursor, an offset (a body that grows may move), are read.
struct ListParse {
    PtrVector* Vector;
    ListedNames Names;
    ULONG UserFlags;
    ULONG Cursor;
    ULONG Waited;     // the body's length when no whole response was left in it
    ULONG Read;
    BOOLEAN Found;
    BOOLEAN Stopped;  // cut, the first one read, or memory short: the rest is not read
    NTSTATUS Status;  // the last response's
};

BOOLEAN BeginParse(const ListRequest& List, ListParse* Parse)
{
    *Parse = ListParse{};
    Parse->Vector = PtrVector_New();
    Parse->UserFlags = List.Context.Session != NULL && List.Context.State != NULL
                           ? MapSession_GetUserFlags(List.Context.State, List.Context.Session)
                           : 0;
    return Parse->Vector != NULL;
}

void FreeParse(ListParse* Parse)
{
    if (Parse->Names.Slots != NULL)
        Pool_Free(Parse->Names.Slots);
    PlvHttp_FreeEntries(Parse->Vector);
    *Parse = ListParse{};
}

// The item as the listing's next entry, unless a filter or an earlier twin
// leaves it out: the item's status, or that of the entry's making.
NTSTATUS TakeItem(const ListRequest& List, ListParse* Parse, const PlvPropfindItem& Item, NTSTATUS Status)
{
    BOOLEAN Hidden = (Item.Attributes & PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA) != 0;
    if (Status != STATUS_SUCCESS || ((List.QueryFlags & PLV_QUERY_NO_HIDDEN) != 0 && Hidden) ||
        ((List.QueryFlags & PLV_QUERY_ONLY_HIDDEN) != 0 && !Hidden))
        return Status;
    PtrVector* Vector = Parse->Vector;
    PlvDirEntry* Entry = NULL;
    Status = BuildEntry(Item, List.Options, List.Target, Parse->UserFlags, List.UserId, &Entry);
    if (Status != STATUS_SUCCESS)
        return Status;
    // A full vector doubles its slots: growing by its own step, a listing of
    // many thousand entries copied every slot at each eighth add. Should that
    // fail, the add grows by its own step or reports the shortage.
    if (Vector->Count == Vector->Capacity && Vector->Capacity != 0 && Vector->Capacity <= MAXLONG / 2)
        PtrVector_Reserve(Vector, Vector->Capacity * 2);
    if (ListedBefore(Parse->Names, Vector, Entry)) {
        // One folder holds one file of a name: the first stands.
        UNICODE_STRING Name = PlvDirEntry_Text(Entry, Entry->LongName);
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "%s: %wZ listed twice, the later one is left out", List.Name, &Name);
        Pool_Free(Entry);
        return STATUS_SUCCESS;
    }
    if (PtrVector_Add(Vector, Entry, NULL) != 0) {
        Pool_Free(Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return HoldLastName(&Parse->Names, Vector) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

constexpr std::string_view ResponseOpen = "<response>", ResponseClose = "</response>";

// A response found before the body is whole is the one the search of the
// whole body finds only when its open and close tags are both in and in
// lower case: a search that fell back on another case could still meet a
// lower-case tag further on.
BOOLEAN FoundForGood(const PlvXmlElement& Found)
{
    return std::string_view(Found.Start, ResponseOpen.size()) == ResponseOpen &&
           std::string_view(Found.CloseTag, ResponseClose.size()) == ResponseClose;
}

// Whether a response can be whole now that the body grew past Waited: only
// a new lower-case close tag completes one, and looking for it alone keeps
// a response that trickles in from being searched again at every block.
BOOLEAN MayHaveGrownWhole(const ListParse& Parse, PCSTR Body, ULONG Length)
{
    ULONG From = Parse.Waited > Parse.Cursor + ResponseClose.size() ? Parse.Waited - (ULONG)ResponseClose.size() + 1
                                                                    : Parse.Cursor;
    return Parse.Waited == 0 || Parse.Waited > Length ||
           std::string_view(Body + From, Length - From).find(ResponseClose) != std::string_view::npos;
}

// Reads the responses of the body from the parse's cursor on; before the
// body is whole (Whole FALSE) only those no later byte can change.
void ReadResponses(const ListRequest& List, ListParse* Parse, PCSTR Body, ULONG Length, BOOLEAN Whole)
{
    PCSTR End = Body + Length;
    PlvXmlElement Found;
    if (!Whole && !MayHaveGrownWhole(*Parse, Body, Length))
        return;
    Parse->Waited = 0;
    while (!Parse->Stopped) {
        if (!PlvXml_GetElementText("response", Body + Parse->Cursor, End, &Found) || (!Whole && !FoundForGood(Found))) {
            Parse->Waited = Length;
            return;
        }
        Parse->Cursor = (ULONG)(Found.After - Body);
        // A longer reply is cut here; what was read is kept and stored.
        if (Parse->Read >= PlvDirectoryMaxItems) {
            PlvLog_Printf(TRACE_DIR_MANAGEMENT, 3, "%s: cut at %d items", List.Name, PlvDirectoryMaxItems);
            Parse->Stopped = TRUE;
            return;
        }
        Parse->Found = TRUE;
        // Read in place: every search stays within the response's bounds.
        View Response = ValueOf(Found);
        PlvPropfindItem Item;
        NTSTATUS Status = PlvHttp_ParsePropfindItem(List.Context.RxContext, List.Context.State, List.Context.Session,
                                                    Parse->Read + List.FirstIndex, Response.Start, Response.Length(),
                                                    List.Target, List.Options, &Item);
        Parse->Read++;
        Parse->Status = TakeItem(List, Parse, Item, Status);
        PlvPropfindItem_Free(&Item);
        if ((Status == STATUS_SUCCESS && Parse->Status == STATUS_INSUFFICIENT_RESOURCES) || List.FirstOnly)
            Parse->Stopped = TRUE;
    }
}

// The listing of the whole reply, read on from where Parse stopped (a
// parse begun as the reply arrived) or from its start.
NTSTATUS ParseList(const ListRequest& List, PlvHttpResponse* Reply, ListParse* Parse, PtrVector** Entries)
{
    *Entries = NULL;
    PCSTR Body;
    ULONG Length;
    if (!PlvHttpResponse_GetMemoryBody(Reply, &Body, &Length))
        return STATUS_NO_MEMORY;
    if (Length == 0)
        return STATUS_BUFFER_TOO_SMALL;
    if (Parse->Vector == NULL && !BeginParse(List, Parse))
        return STATUS_INSUFFICIENT_RESOURCES;
    ReadResponses(List, Parse, Body, Length, TRUE);
    NTSTATUS Status = Parse->Status == StatusSkipped ? STATUS_SUCCESS : Parse->Status;
    if (List.FirstOnly && !Parse->Found)
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    // A reply cut short or never closed is no listing: what it holds may be
    // any part of the folder.
    if (Status == STATUS_SUCCESS && PlvXml_FindText("</multistatus>", Body + Parse->Cursor, Body + Length) == NULL) {
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "%s: the multistatus does not end", List.Name);
        Status = STATUS_INVALID_NETWORK_RESPONSE;
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "%s succeeded: Status=%s (%X), ItemCount=%d", List.Name,
                  Log_NtStatusName(Status), Status, Parse->Vector->Count);
    if (Status != STATUS_SUCCESS)
        return Status;
    *Entries = Parse->Vector;
    Parse->Vector = NULL;
    return STATUS_SUCCESS;
}

// The listing of the whole reply by a parse of its own.
NTSTATUS ParseWhole(const ListRequest& List, PlvHttpResponse* Reply, PtrVector** Entries)
{
    ListParse Parse{};
    NTSTATUS Status = ParseList(List, Reply, &Parse, Entries);
    FreeParse(&Parse);
    return Status;
}

ULONG UserOptions(ULONG UserFlags)
{
    ULONG Options = 0;
    if (UserFlags & PLV_USER_CLASS_FOLDERS)
        Options |= PLV_PARSE_CLASS_FOLDERS;
    if (UserFlags & PLV_USER_ALL_READONLY)
        Options |= PLV_PARSE_USER_ALL_WRITABLE;
    if (UserFlags & PLV_USER_OWNER_WRITABLE)
        Options |= PLV_PARSE_USER_OWNERSHIP;
    if (UserFlags & PLV_USER_ALL_WRITABLE)
        Options |= PLV_PARSE_USER_WRITABLE;
    return Options;
}

UNICODE_STRING FcbText(PWCHAR Text)
{
    USHORT Chars = 0;
    while (Chars < PLV_OPEN_HANDLE_CHARS && Text[Chars] != 0)
        Chars++;
    return {(USHORT)(Chars * sizeof(WCHAR)), (USHORT)(Chars * sizeof(WCHAR)), Text};
}

ULONG SessionUserFlags(PlvDeviceState* State, PlvMapSession* Session)
{
    return State != NULL && Session != NULL ? MapSession_GetUserFlags(State, Session) : 0;
}

// The listing request of PlvHttp_ParsePropfindResponse.
void PrepareContextList(ListRequest* List, PRX_CONTEXT RxContext, ULONG Depth, ULONG QueryFlags,
                        PCUNICODE_STRING Target, LONG UserId, ULONG Version)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    *List = {{RxContext, PlvDevice, Session}, 0, QueryFlags, Target, UserId, FALSE, 0,
             "PlvHttp_ParsePropfindResponse", {}};
    ULONG UserFlags = SessionUserFlags(PlvDevice, Session);
    if (Depth == 1) {
        if ((QueryFlags & PLV_QUERY_RESTRICT_NAME) != 0 && Version > VersionWithRestriction)
            List->Options |= PLV_PARSE_RESTRICTED | ((QueryFlags & PLV_QUERY_RESTRICT_BASE) != 0 ? PLV_PARSE_TWO_LITERALS : 0);
        if (QueryFlags & PLV_QUERY_WITH_PARENTS)
            List->Options |= PLV_PARSE_PARENTS;
        List->Options |= (QueryFlags & PLV_QUERY_VALID_NAMES) != 0 ? PLV_PARSE_VALID_NAMES : 0;
    } else {
        List->FirstIndex = 1;
        PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
        if (Session != NULL && Session->NetRootKind == PlvNetRoot_OfflineFiles) {
            List->Options |= PLV_PARSE_SINGLE | PLV_PARSE_PARENTS;
        } else if ((QueryFlags & PLV_QUERY_WITH_PARENTS) != 0 ||
                   (PlvMRxIsNetRootKind(RxContext, PlvNetRoot_FolderMap) && Fcb != NULL && Fcb->ParentHandle[0] == 0)) {
            List->Options |= PLV_PARSE_PARENTS;
        } else {
            // The item's parent as its open resolved it: the FCB's parent for
            // the FCB's own object, else the FCB's object.
            if (Fcb != NULL) {
                UNICODE_STRING Object = FcbText(Fcb->ObjectHandle), ParentOfObject = FcbText(Fcb->ParentHandle);
                List->Parent = Target != NULL && UniStr_Equal(Target, &Object, FALSE) ? ParentOfObject : Object;
                List->Target = &List->Parent;
            }
            if (QueryFlags & PLV_QUERY_NAME_PARENTS)
                List->Options |= PLV_PARSE_PARENTS | PLV_PARSE_PARENTS_ONLY;
        }
    }
    List->Options |= UserOptions(UserFlags);
    if ((QueryFlags & PLV_QUERY_NO_NAME_OPTIONS) == 0 && PlvDevice != NULL && Target != NULL)
        List->Options |= PlvNotifyFilterForContext(PlvDevice, RxContext, Target, PLV_NAMEOPT_BIT_SETS);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2,
                  "PlvHttp_ParsePropfindResponse: DEPTH=%d, FLAGS=%X, TARGET=%wZ, USER=%d; Options=%X; Version=%X",
                  Depth, QueryFlags, Target, UserId, List->Options, Version);
}

// The listing request of PlvHttp_NRExParsePropfindChildrenResponse.
void PrepareSessionList(ListRequest* List, PlvDeviceState* State, PlvMapSession* Session, ULONG Depth,
                        ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId)
{
    *List = {{NULL, State, Session}, 0, QueryFlags, Target, UserId, FALSE, 0,
             "PlvHttp_NRExParsePropfindChildrenResponse", {}};
    if (QueryFlags & PLV_QUERY_RESTRICT_NAME)
        List->Options |= PLV_PARSE_RESTRICTED | ((QueryFlags & PLV_QUERY_RESTRICT_BASE) != 0 ? PLV_PARSE_TWO_LITERALS : 0);
    if (QueryFlags & PLV_QUERY_WITH_PARENTS)
        List->Options |= PLV_PARSE_PARENTS;
    if (QueryFlags & PLV_QUERY_VALID_NAMES)
        List->Options |= PLV_PARSE_VALID_NAMES;
    List->Options |= UserOptions(SessionUserFlags(State, Session));
    if (State != NULL && Session != NULL && Target != NULL)
        List->Options |= PlvHandleNameBits_ForFolder(State, Session, Target, PLV_NAMEOPT_BIT_SETS);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2,
                  "PlvHttp_NRExParsePropfindChildrenResponse: DEPTH=%d, FLAGS=%X, TARGET=%wZ, USER=%d; Options=%X",
                  Depth, QueryFlags, Target, UserId, List->Options);
}

}

// The listing's request is made at the first bytes of a 207, when the
// reply's version is known, as the parse of the whole reply makes it.
struct PlvListingStream {
    PlvHttpBodyReader Reader;  // first: the reader's callbacks are handed the stream
    PlvHttpResponse* Reply;
    BOOLEAN ForContext;
    PRX_CONTEXT RxContext;
    PlvDeviceState* State;
    PlvMapSession* Session;
    ULONG QueryFlags;
    PCUNICODE_STRING Target;
    LONG UserId;
    BOOLEAN Begun;
    ListRequest List;
    ListParse Parse;
};

namespace {

constexpr ULONG ListingDepth = 1;

void PrepareStreamList(PlvListingStream* Stream)
{
    if (Stream->ForContext)
        PrepareContextList(&Stream->List, Stream->RxContext, ListingDepth, Stream->QueryFlags, Stream->Target,
                           Stream->UserId, PlvHttp_ReadVersionHeader(Stream->Reply));
    else
        PrepareSessionList(&Stream->List, Stream->State, Stream->Session, ListingDepth, Stream->QueryFlags,
                           Stream->Target, Stream->UserId);
}

void StreamArrived(PlvHttpBodyReader* Reader, PlvHttpResponse* Reply)
{
    auto* Stream = reinterpret_cast<PlvListingStream*>(Reader);
    const HttpHeaderSet* Set = Reply->Headers;
    PCSTR Body;
    ULONG Length;
    if (Set == NULL || !Set->Complete || Set->StatusCode != 207 || !PlvHttpResponse_GetMemoryBody(Reply, &Body, &Length) ||
        Length == 0)
        return;
    if (!Stream->Begun) {
        PrepareStreamList(Stream);
        // Memory short now: the parse of the whole reply tries again.
        if (!BeginParse(Stream->List, &Stream->Parse))
            return;
        Stream->Begun = TRUE;
    }
    ReadResponses(Stream->List, &Stream->Parse, Body, Length, FALSE);
}

void StreamRestart(PlvHttpBodyReader* Reader)
{
    auto* Stream = reinterpret_cast<PlvListingStream*>(Reader);
    FreeParse(&Stream->Parse);
    Stream->Begun = FALSE;
}

PlvListingStream* NewStream(PlvHttpResponse* Reply, ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId)
{
    auto* Stream = (PlvListingStream*)Pool_Alloc(sizeof(PlvListingStream), PLV_TAG_MISC);
    if (Stream == NULL)
        return NULL;
    *Stream = PlvListingStream{};
    Stream->Reader = {StreamArrived, StreamRestart};
    Stream->Reply = Reply;
    Stream->QueryFlags = QueryFlags;
    Stream->Target = Target;
    Stream->UserId = UserId;
    Reply->BodyReader = &Stream->Reader;
    return Stream;
}

}

void PlvHttp_FreeEntries(PtrVector* Entries)
{
    if (Entries == NULL)
        return;
    PtrVector_FreeItems(Entries);
    PtrVector_Delete(&Entries);
}

NTSTATUS PlvHttp_ParsePropfindResponse(PRX_CONTEXT RxContext, ULONG Depth, ULONG QueryFlags, PCUNICODE_STRING Target,
                                       LONG UserId, PlvHttpResponse* Reply, ULONG Version, PtrVector** Entries)
{
    ListRequest List;
    PrepareContextList(&List, RxContext, Depth, QueryFlags, Target, UserId, Version);
    return ParseWhole(List, Reply, Entries);
}

NTSTATUS PlvHttp_NRExParsePropfindChildrenResponse(PlvDeviceState* State, PlvMapSession* Session, ULONG Depth,
                                                   ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId,
                                                   PlvHttpResponse* Reply, PtrVector** Entries)
{
    ListRequest List;
    PrepareSessionList(&List, State, Session, Depth, QueryFlags, Target, UserId);
    return ParseWhole(List, Reply, Entries);
}

NTSTATUS PlvHttp_NRExParsePropfindResponse(PlvDeviceState* State, PlvMapSession* Session, ULONG Depth,
                                           ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId,
                                           PlvHttpResponse* Reply, PtrVector** Entries)
{
    ListRequest List{{NULL, State, Session}, PLV_PARSE_SINGLE | PLV_PARSE_PARENTS, QueryFlags, Target, UserId, TRUE,
                     1, "PlvHttp_NRExParsePropfindResponse", {}};
    if (QueryFlags == PLV_QUERY_NAME_PARENTS)
        List.Options |= PLV_PARSE_PARENTS_ONLY;
    List.Options |= UserOptions(SessionUserFlags(State, Session));
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvHttp_NRExParsePropfindResponse: DEPTH=%d, FLAGS=%X, TARGET=%wZ, USER=%d",
                  Depth, QueryFlags, Target, UserId);
    return ParseWhole(List, Reply, Entries);
}

PlvListingStream* PlvListingStream_ForContext(PlvHttpResponse* Reply, PRX_CONTEXT RxContext, ULONG QueryFlags,
                                              PCUNICODE_STRING Target, LONG UserId)
{
    PlvListingStream* Stream = NewStream(Reply, QueryFlags, Target, UserId);
    if (Stream != NULL) {
        Stream->ForContext = TRUE;
        Stream->RxContext = RxContext;
    }
    return Stream;
}

PlvListingStream* PlvListingStream_ForSession(PlvHttpResponse* Reply, PlvDeviceState* State, PlvMapSession* Session,
                                              ULONG QueryFlags, PCUNICODE_STRING Target, LONG UserId)
{
    PlvListingStream* Stream = NewStream(Reply, QueryFlags, Target, UserId);
    if (Stream != NULL) {
        Stream->State = State;
        Stream->Session = Session;
    }
    return Stream;
}

NTSTATUS PlvListingStream_Finish(PlvListingStream* Stream, PtrVector** Entries)
{
    if (!Stream->Begun)
        PrepareStreamList(Stream);
    NTSTATUS Status = ParseList(Stream->List, Stream->Reply, &Stream->Parse, Entries);
    StreamRestart(&Stream->Reader);
    return Status;
}

void PlvListingStream_Free(PlvListingStream* Stream)
{
    if (Stream == NULL)
        return;
    if (Stream->Reply->BodyReader == &Stream->Reader)
        Stream->Reply->BodyReader = NULL;
    FreeParse(&Stream->Parse);
    Pool_Free(Stream);
}
