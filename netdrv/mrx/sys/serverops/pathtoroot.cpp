/*
 * Asks the server for an object's display name and its paths to the root, and turns one of these
 * paths into a root-first list or a backslash-separated path text. A query sends one depth-0
 * PROPFIND, tries the listed paths in turn, collects the folders of the first acceptable one,
 * reverses them and appends the object itself. The parsers work on views into the reply text; list
 * elements are copies, so the list outlives the reply and the operation. The caller owns the
 * finished list and releases it with PtrVector_Delete.
 */
#include "pathtoroot.h"

#include "pool.h"
#include "propfind.h"
#include "propreplies.h"
#include "querystep.h"
#include "textutil.h"
#include "trace.h"
#include "xmlscan.h"

namespace {

// The object's own display name is asked for too, because the paths list its folders and the
// object is appended from this name.
constexpr char PathProps[] = "\t<displayname/>\r\n\t<paths_to_root/>\r\n";
// Number texts of this length or more are not read.
constexpr ULONG NumberMax = 16;

// A view, not a copy: it has no terminator and is valid only while the reply text is.
// PlvLvref_AddToList copies what is to be kept.
ANSI_STRING View(PCSTR Start, PCSTR End)
{
    return {(USHORT)(End - Start), (USHORT)(End - Start), const_cast<PCHAR>(Start)};
}

// The decimal value of the lvref element's attribute Name (the element
// runs from Start to End), or Default.
LONG AttributeNumber(PCSTR Name, PCSTR Start, PCSTR End, LONG Default)
{
    PCSTR ValueStart, ValueEnd;
    if (PlvXml_GetAttributeValue("lvref", Name, Start, End, &ValueStart, &ValueEnd) == 0 ||
        (ULONG)(ValueEnd - ValueStart) >= NumberMax)
        return Default;
    return PlvXml_ParseNumber(ValueStart, ValueEnd);
}

}  // namespace

NTSTATUS PlvLvref_AddToList(PtrVector* List, PCANSI_STRING DisplayName, PCANSI_STRING Handle, USHORT Position,
                            USHORT Orphan)
{
    // One block holds the head and both texts. A display name of 4 bytes and a handle of 13 give
    // 22 + 4 + 13 = 39 bytes.
    ULONG Total = PLV_OBJECT_REF_HEAD + DisplayName->Length + Handle->Length;
    auto* Ref = static_cast<PlvObjectRef*>(Pool_Alloc(Total, PLV_TAG_MISC));
    if (Ref == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Ref->TotalLength = Total;
    Ref->Position = Position;
    Ref->Orphan = Orphan;
    // Both calls advance the same cursor, so the handle is packed behind the display name;
    // resetting it in between would overwrite the name.
    ULONG Cursor = 0;
    PackedString_PutAString(DisplayName, &Ref->DisplayName, PlvObjectRef_Texts(Ref), &Cursor);
    PackedString_PutAString(Handle, &Ref->Handle, PlvObjectRef_Texts(Ref), &Cursor);
    // The list owns the block only after a successful add; until then it has to be freed here.
    if (PtrVector_Add(List, Ref, NULL) != S_OK) {
        Pool_Free(Ref);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvLvref_Parse(PCSTR Start, PCSTR End, PCANSI_STRING First, PtrVector** List)
{
    *List = NULL;
    PtrVector* Refs = PtrVector_New();
    if (Refs == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    PlvXmlElement Element;
    // Each round continues behind the element just read. The status test comes first, so after a
    // mismatch or a failed allocation no further element is looked for.
    for (PCSTR Cursor = Start; Status == STATUS_SUCCESS && PlvXml_GetElementTextLvref("lvref", Cursor, End, &Element) != 0;
         Cursor = Element.After) {
        PCSTR HandleStart, HandleEnd;
        if (PlvXml_GetAttributeValue("lvref", "handle", Element.Start, Element.After, &HandleStart, &HandleEnd) == 0) {
            PlvLog_Printf(TRACE_TRANSPORT, 1, "Possibly corrupt lvref - handle not found: %.*s",
                          (int)(Element.After - Element.Start), Element.Start);
            // Status stays STATUS_SUCCESS, so what was read before is kept: two good elements and
            // then one without a handle give a list of two.
            break;
        }
        ANSI_STRING Handle = View(HandleStart, HandleEnd);
        // An empty list marks the path's first element, the only one compared with First.
        // STATUS_NO_SUCH_FILE tells PlvPathToRoot_Parse to try the next path.
        if (Refs->Count == 0 && First != NULL && AnsiStr_Compare(&Handle, First, FALSE) != 0)
            Status = STATUS_NO_SUCH_FILE;
        PlvXmlElement Name;
        ANSI_STRING Display = {};
        // An element without a display name is kept with an empty one, since the handle alone
        // identifies it.
        if (PlvXml_GetElementText("displayname", Element.ValueStart, Element.ValueEnd, &Name) != 0)
            Display = View(Name.ValueStart, Name.ValueEnd);
        if (Status == STATUS_SUCCESS)
            Status = PlvLvref_AddToList(Refs, &Display, &Handle,
                                        (USHORT)AttributeNumber("position", Element.Start, Element.After, -1),
                                        (USHORT)AttributeNumber("isOrphan", Element.Start, Element.After, 0));
    }
    if (Status == STATUS_SUCCESS && Refs->Count == 0)
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (Status != STATUS_SUCCESS) {
        PtrVector_Delete(&Refs);
        return Status;
    }
    // The server begins with the parent: parent, grandparent, root becomes root, grandparent,
    // parent, the order in which PlvPathToRoot_Join writes the names.
    PtrVector_Reverse(Refs);
    *List = Refs;
    return STATUS_SUCCESS;
}

NTSTATUS PlvPathToRoot_Parse(PCSTR Start, PCSTR End, PCANSI_STRING First, PtrVector** List)
{
    *List = NULL;
    // This value is returned when the loop finds no path at all.
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    PlvXmlElement Path;
    PCSTR Cursor = Start;
    for (ULONG Read = 0; Read < PLV_PATHS_TO_ROOT_MAX && PlvXml_GetElementText("path_to_root", Cursor, End, &Path) != 0;
         Read++, Cursor = Path.After) {
        Status = PlvLvref_Parse(Path.ValueStart, Path.ValueEnd, First, List);
        // Only a wrong first element moves on to the next path. Success and every other failure,
        // such as short memory, end the search at once.
        if (Status != STATUS_NO_SUCH_FILE)
            return Status;
    }
    return Status;
}

NTSTATUS PlvPathToRoot_Join(PtrVector* List, UString* Path)
{
    if (List == NULL)
        return STATUS_INVALID_PARAMETER;
    for (LONG I = 0; I < List->Count; I++) {
        auto* Ref = static_cast<PlvObjectRef*>(List->Items[I]);
        if (Ref == NULL)
            continue;
        ANSI_STRING Display;
        PackedString_GetAnsi(&Display, &Ref->DisplayName, PlvObjectRef_Texts(Ref));
        UString Name{};
        // The steps stop at the first failure. Names "Home" and "Plans" append "\Home\Plans"; an
        // empty display name still adds its backslash, so the number of levels stays right.
        BOOLEAN Done = (Display.Length == 0 || UString_FromUtf8FileName(&Name, Display.Buffer, Display.Length, FALSE)) &&
                       UString_Append(Path, u"\\", 1) &&
               (Name.Length == 0 || UString_Append(Path, Name.Buffer, Name.Length / sizeof(WCHAR)));
        AString_Free(&Name);
        if (!Done) {
            // A failure releases the whole of Path, including any text the caller had in it before
            // the call.
            AString_Free(Path);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvNetQueryPathsToRoot(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR First, PtrVector** List)
{
    *List = NULL;
    AString FirstText{};
    if (First != NULL && !AString_AssignWideUtf8(&FirstText, First, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYPROPS, Session, Handle, 0, PLV_QUERY_CHOSEN, &Op);
    if (NT_SUCCESS(Status)) {
        Op->ExtraPath = PathProps;
        Status = PlvHttp_Propfind(RxContext, Op);
        auto* Reply = static_cast<PlvPropertyReply*>(Op->Results);
        Op->Results = NULL;
        if (Status == STATUS_SUCCESS && Reply == NULL)
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
        if (Status == STATUS_SUCCESS) {
            PCSTR Text = Reply->Text.Buffer, TextEnd = Text + Reply->Text.Length;
            PlvXmlElement Paths, Name;
            ANSI_STRING Display = {};
            if (PlvXml_GetElementText("displayname", Text, TextEnd, &Name) != 0)
                Display = View(Name.ValueStart, Name.ValueEnd);
            // Without a First, NULL is passed and not the empty FirstText, because PlvLvref_Parse
            // compares the first handle with any First that is not NULL and would then reject the
            // paths.
            Status = PlvXml_GetElementText("paths_to_root", Text, TextEnd, &Paths) != 0
                         ? PlvPathToRoot_Parse(Paths.ValueStart, Paths.ValueEnd,
                                               First != NULL ? (PCANSI_STRING)&FirstText : NULL, List)
                         : STATUS_OBJECT_NAME_NOT_FOUND;
            ANSI_STRING Target;
            RtlInitAnsiString(&Target, Op->Target);
            // The list is already root first, so the object belongs at the end. With two folders
            // before it, its position is 2. Display points into Reply and Target into Op, so this
            // copy has to be made before both are released below.
            if (Status == STATUS_SUCCESS)
                Status = PlvLvref_AddToList(*List, &Display, &Target, (USHORT)(*List)->Count, 0);
            if (Status != STATUS_SUCCESS)
                PtrVector_Delete(List);
        }
        if (Reply != NULL) {
            PlvPropertyReply_Free(Reply);
            Pool_Free(Reply);
        }
        PlvQuery_Finish(Op, Status, Session, PlvDevice);
    }
    AString_Free(&FirstText);
    return Status;
}

NTSTATUS PlvNetGetPathToRoot(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR First, UString* Path)
{
    PtrVector* List;
    NTSTATUS Status = PlvNetQueryPathsToRoot(RxContext, Handle, First, &List);
    if (Status == STATUS_SUCCESS) {
        // Path is appended to, not replaced. The list is deleted whether or not the join succeeds.
        Status = PlvPathToRoot_Join(List, Path);
        PtrVector_Delete(&List);
    }
    return Status;
}
