// The body texts are fixed ASCII; the propfind bodies follow one rule (the
// declaration, "<propfind>", "<prop>", one line per property, the tail) and
// are written out here whole, as the server receives them.
#include "xmlbody.h"

#include "textutil.h"

namespace {

// Macros, so that the compiler joins the adjacent literals into one constant text per table entry.
#define DECL "<?xml version=\"1.0\" ?>\r\n"
#define HEAD DECL "<propfind>\r\n<prop>\r\n"
#define TAIL "</prop>\r\n</propfind>\r\n"
// Ends inside an open CDATA section. A restricted body is completed in this order: this text, the
// first name, optionally PLV_BODY_SECOND_LITERAL and a second name, then
// PLV_BODY_RESTRICTION_TAIL. The names have to pass through PlvXmlBody_AppendCdataText.
#define RESTRICTION "</prop>\r\n<restrictions>\r\n<eq><prop><displayname/></prop><literal><![CDATA["
#define ITEM_LINES                                                                                             \
    "\t<displayname/>\r\n\t<entityowner/>\r\n\t<modified_by/>\r\n\t<creationdate/>\r\n\t<getlastmodified/>\r\n" \
    "\t<memberlength/>\r\n\t<document/>\r\n\t<getcontentlength/>\r\n\t<getcontenttype/>\r\n"                   \
    "\t<highest_version_used/>\r\n\t<lockdiscovery/>\r\n\t<client_data/>\r\n"
#define ITEM_PARENTS_LINES                                                                                     \
    "\t<displayname/>\r\n\t<parents/>\r\n\t<entityowner/>\r\n\t<modified_by/>\r\n\t<creationdate/>\r\n"        \
    "\t<getlastmodified/>\r\n\t<memberlength/>\r\n\t<document/>\r\n\t<getcontentlength/>\r\n"                  \
    "\t<getcontenttype/>\r\n\t<highest_version_used/>\r\n\t<lockdiscovery/>\r\n\t<client_data/>\r\n"

// The entries are found by position, so their order must be that of PlvXmlBodyIndex. Too many
// entries fail to compile, but a missing one would shift those after it and leave a NULL at the
// end. PlvXmlBody_AppendProperty spells out the shapes of entries 13 and 14 itself, so a change to
// either has to be made there as well.
const PCSTR Bodies[PLV_BODY_COUNT] = {
    DECL "<authorization>\r\n\t<username><![CDATA[%s]]></username>\r\n\t<password><![CDATA[%s]]></password>\r\n"
         "\t<domain><![CDATA[%s]]></domain>\r\n</authorization>\r\n",
    "<?xml version=\"1.0\"?>\r\n<propfind>\r\n<prop>\r\n <read_only/>\r\n <site_access/>\r\n <auto_login/>\r\n"
    " <domains/>\r\n <isthreepermissionmode/>\r\n <time_interval_for_inactive_sessions/>\r\n" TAIL,
    HEAD "\t<displayname/>\r\n\t<entityowner/>\r\n\t<creationdate/>\r\n\t<getlastmodified/>\r\n"
         "\t<memberlength/>\r\n\t<client_data/>\r\n\t<isassociatedcollection/>\r\n" TAIL,
    HEAD ITEM_LINES TAIL,
    HEAD ITEM_PARENTS_LINES TAIL,
    HEAD "\t<displayname/>\r\n\t<document/>\r\n\t<getcontenttype/>\r\n" TAIL,
    HEAD "\t<displayname/>\r\n\t<parents/>\r\n" TAIL,
    HEAD,
    TAIL,
    HEAD "\t<versions/>\r\n" TAIL,
    HEAD ITEM_PARENTS_LINES TAIL,
    DECL "<propertyupdate>\r\n<set>\r\n<prop>\r\n",
    "</prop>\r\n</set>\r\n</propertyupdate>\r\n",
    "<%s>%s</%s>\r\n",
    "<%s><![CDATA[%s]]></%s>\r\n",
    DECL "<propertyupdate>\r\n<set><prop>\r\n<displayname><![CDATA[%s]]></displayname>\r\n</prop></set>\r\n"
         "</propertyupdate>\r\n",
    HEAD "\t<displayname/>\r\n\t<creationdate/>\r\n\t<getlastmodified/>\r\n\t<memberlength/>\r\n"
         "\t<client_data/>\r\n\t<isassociatedcollection/>\r\n" RESTRICTION,
    HEAD ITEM_LINES RESTRICTION,
    "]]></literal>\r\n<literal><![CDATA[",
    "]]></literal></eq>\r\n</restrictions>\r\n</propfind>\r\n",
};

#undef ITEM_PARENTS_LINES
#undef ITEM_LINES
#undef RESTRICTION
#undef TAIL
#undef HEAD
#undef DECL

// The first two brackets are still text, the next three characters close the section, and the ">"
// opens the new section's text, so an XML reader gets back the original three characters.
constexpr char CdataBreak[] = "]]]]><![CDATA[>";
constexpr ULONG ElementNameMax = 80;

BOOLEAN Append(AString* Body, PCSTR Text, LONG Length = -1) { return AString_Append(Body, Text, Length); }

// Explicit ASCII ranges do not depend on a locale, and bytes above 127 fail them whether CHAR is
// signed or not.
BOOLEAN IsNameStart(CHAR C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':'; }

BOOLEAN IsNameChar(CHAR C) { return IsNameStart(C) || (C >= '0' && C <= '9') || C == '.' || C == '-'; }

// Copies the fixed text of Index from Start up to its next "%s" (or to its
// end); *Next is the position after the "%s", NULL at the end.
BOOLEAN AppendUpToSlot(AString* Body, PCSTR Start, PCSTR* Next)
{
    PCSTR Slot = Str_Find(Start, "%s");
    *Next = Slot != NULL ? Slot + 2 : NULL;
    // A slot at the very start gives a length of 0; without a slot, -1 takes the text up to its
    // terminator.
    return Append(Body, Start, Slot != NULL ? (LONG)(Slot - Start) : -1);
}

// The text of Index with each "%s" filled by one text through Fill.
template <typename FillRoutine>
NTSTATUS Build(ULONG Index, PCSTR const* Texts, ULONG Count, AString* Body, FillRoutine Fill)
{
    // Built up separately, so a failure leaves Body as it was. Slots are sought in the fixed text
    // alone, so a "%s" within a user's text is copied like any other characters.
    AString Built{};
    PCSTR Next = Bodies[Index];
    BOOLEAN Ok = AString_Assign(&Built, "", 0);
    for (ULONG I = 0; Ok && Next != NULL; I++) {
        Ok = AppendUpToSlot(&Built, Next, &Next);
        if (Ok && Next != NULL) {
            // A NULL or missing text leaves its element empty, so a login without a domain still
            // sends the domain element.
            PCSTR Text = I < Count && Texts[I] != NULL ? Texts[I] : "";
            Ok = Fill(&Built, Text, Str_Length(Text));
        }
    }
    if (!Ok) {
        AString_Free(&Built);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    AString_Free(Body);
    AString_MoveOwned(&Built, Body);
    return STATUS_SUCCESS;
}

}

PCSTR PlvXmlBody_Text(ULONG Index)
{
    return Index < PLV_BODY_COUNT ? Bodies[Index] : NULL;
}

BOOLEAN PlvXmlBody_AppendCdataText(AString* Body, PCSTR Text, ULONG Length)
{
    ULONG Start = 0;
    // Written as a sum because Length - 3 would wrap around for texts shorter than three bytes. A
    // split is seen only within one call, so a value has to be passed whole.
    for (ULONG At = 0; At + 3 <= Length; At++) {
        if (Text[At] != ']' || Text[At + 1] != ']' || Text[At + 2] != '>')
            continue;
        if (!Append(Body, Text + Start, (LONG)(At - Start)) || !Append(Body, CdataBreak))
            return FALSE;
        Start = At + 3;
        // Together with the loop's own step this skips the three bytes replaced. In "a]]]>b" the
        // match is at 2: "a]" is appended, then the break, and "b" follows from Start = 5.
        At += 2;
    }
    return Length == Start || Append(Body, Text + Start, (LONG)(Length - Start));
}

BOOLEAN PlvXmlBody_AppendEscaped(AString* Body, PCSTR Text, ULONG Length)
{
    ULONG Start = 0;
    // Source bytes are looked at once and inserted entities are not scanned, so "&lt;" in the text
    // becomes "&amp;lt;" and reads back unchanged.
    for (ULONG At = 0; At < Length; At++) {
        PCSTR Entity = Text[At] == '&'    ? "&amp;"
                       : Text[At] == '<'  ? "&lt;"
                       : Text[At] == '>'  ? "&gt;"
                       : Text[At] == '"'  ? "&quot;"
                       : Text[At] == '\'' ? "&apos;"
                                          : NULL;
        if (Entity == NULL)
            continue;
        if (!Append(Body, Text + Start, (LONG)(At - Start)) || !Append(Body, Entity))
            return FALSE;
        Start = At + 1;
    }
    return Length == Start || Append(Body, Text + Start, (LONG)(Length - Start));
}

BOOLEAN PlvXmlBody_IsElementName(PCSTR Name)
{
    if (Name == NULL || !IsNameStart(Name[0]))
        return FALSE;
    ULONG Length = 1;
    // The first character is already checked. A name of 80 bytes ends at Name[80] and passes; with
    // 81 bytes the loop reaches Length 80 on a character and refuses it.
    for (; Name[Length] != 0; Length++)
        if (Length >= ElementNameMax || !IsNameChar(Name[Length]))
            return FALSE;
    return TRUE;
}

NTSTATUS PlvXmlBody_BuildLogin(PCSTR UserName, PCSTR Password, PCSTR Domain, AString* Body)
{
    // The order is that of the slots in the login text, since texts are matched to slots by
    // position alone.
    PCSTR Texts[] = {UserName, Password, Domain};
    return Build(PLV_BODY_LOGIN, Texts, 3, Body, PlvXmlBody_AppendCdataText);
}

NTSTATUS PlvXmlBody_BuildRename(PCSTR DisplayName, AString* Body)
{
    return Build(PLV_BODY_RENAME, &DisplayName, 1, Body, PlvXmlBody_AppendCdataText);
}

NTSTATUS PlvXmlBody_AppendProperty(AString* Body, PCSTR Name, PCSTR Value, BOOLEAN AsText)
{
    if (!PlvXmlBody_IsElementName(Name))
        return STATUS_INVALID_PARAMETER;
    PCSTR Text = Value != NULL ? Value : "";
    ULONG Length = Str_Length(Text);
    // Remembered for the undo below: after a failure the body ends where it did before the call,
    // with no half-written property. This matters because the text is appended straight to the
    // caller's body.
    USHORT Before = Body->Length;
    // The chain stops at the first append that fails. The value "x&y" goes out as "x&amp;y" when
    // escaped, but unchanged inside CDATA.
    BOOLEAN Ok = Append(Body, "<") && Append(Body, Name) &&
                 (AsText ? Append(Body, "><![CDATA[") && PlvXmlBody_AppendCdataText(Body, Text, Length) &&
                               Append(Body, "]]></")
                         : Append(Body, ">") && PlvXmlBody_AppendEscaped(Body, Text, Length) && Append(Body, "</")) &&
                 Append(Body, Name) && Append(Body, ">\r\n");
    if (Ok)
        return STATUS_SUCCESS;
    // A body that was still empty may have no buffer if its first allocation failed, and then
    // there is nothing to cut back.
    if (Body->Buffer != NULL) {
        Body->Length = Before;
        Body->Buffer[Before] = 0;
    }
    return STATUS_INSUFFICIENT_RESOURCES;
}
