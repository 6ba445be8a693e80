/*
 * Builds two kinds of generated data: fixed directory entries for folders, and desktop.ini texts.
 * The constant specs are packed by BuildEntry into single pool blocks, which
 * Config_BuildSpecialEntries stores in the device state's slots. Config_FormatDesktopIni fills the
 * Text of a global template, which starts out NULL, and Config_FreeDesktopIni releases it. Neither
 * path takes a lock, so the caller must keep readers away while entries or texts are replaced.
 */
#include "desktopini.h"

#include "astring.h"
#include "devstate.h"
#include "direntry.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

// One index walks both the spec table and the state's slots, so their sizes must agree.
static_assert(sizeof(((PlvDeviceState*)0)->SpecialEntries) / sizeof(PlvDirEntry*) == PlvSpecialEntry_Count);

namespace {

// Every generated object carries this date: 20 January 2010, 00:00:00.000.
constexpr TIME_FIELDS FixedTime = {2010, 1, 20, 0, 0, 0, 0, 0};

struct SpecialEntrySpec {
    PCWSTR ObjectHandle;
    PCWSTR LongName;
    PCWSTR ShortName;
    ULONG Attributes;
};

// Slot order; the parent handles of every one are empty.
const SpecialEntrySpec SpecialEntries[PlvSpecialEntry_Count] = {
    {u"", u"Lumavault", u"LV", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL},
    {u"Collection-2", u"(Mehr Umgebungen)", u"M~PLACES", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
    // An 8.3 name of its own: one shared with the more-places folder would
    // resolve to that folder.
    {u"Collection-3", u"(Web-Auschecken)", u"W~CHECKS",
     PLV_ATTRIBUTE_WEB_CHECKOUTS | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
};

// Measures all texts first, so that head and strings fit one allocation; NULL when that fails.
PlvDirEntry* BuildEntry(const SpecialEntrySpec& Spec)
{
    UNICODE_STRING Texts[4];
    RtlInitUnicodeString(&Texts[0], Spec.ObjectHandle);
    RtlInitUnicodeString(&Texts[1], u"");
    RtlInitUnicodeString(&Texts[2], Spec.LongName);
    RtlInitUnicodeString(&Texts[3], Spec.ShortName);
    ULONG Size = sizeof(PlvDirEntry);
    // Each text adds its bytes and a NUL, even when empty: the first spec needs 140 + 2 + 2 + 20 +
    // 6 = 170 bytes.
    for (const UNICODE_STRING& Text : Texts)
        Size += Text.Length + sizeof(WCHAR);

    auto* Entry = static_cast<PlvDirEntry*>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Entry == NULL)
        return NULL;
    Entry->Size = Size;
    Entry->CreationTime = FixedTime;
    Entry->LastAccessTime = FixedTime;
    Entry->LastWriteTime = FixedTime;
    Entry->ChangeTime = FixedTime;
    Entry->Attributes = Spec.Attributes;
    PWCHAR Area = PlvDirEntry_TextArea(Entry);
    // Shared by the four calls, so each text lands behind the one before.
    ULONG Cursor = 0;
    PackedString_PutUniStr(&Texts[0], &Entry->ObjectHandle, Area, &Cursor);
    PackedString_PutUniStr(&Texts[1], &Entry->ParentHandles, Area, &Cursor);
    PackedString_PutUniStr(&Texts[2], &Entry->LongName, Area, &Cursor);
    PackedString_PutUniStr(&Texts[3], &Entry->ShortName, Area, &Cursor);
    return Entry;
}

} // namespace

namespace {
constexpr PlvDesktopIniFile DesktopIni = {u"desktop.ini", u"desktop.ini", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
                                          FixedTime, NULL};
}

PlvDesktopIniFile PlvDesktopIniFiles[PlvDesktopIni_Count] = {DesktopIni, DesktopIni, DesktopIni, DesktopIni};

NTSTATUS Config_BuildSpecialEntries(PlvDeviceState* State)
{
    for (ULONG Slot = 0; Slot < PlvSpecialEntry_Count; Slot++) {
        PlvDirEntry* Entry = BuildEntry(SpecialEntries[Slot]);
        if (Entry == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The old entry goes only once its replacement exists; a failed allocation leaves this
        // slot as it was.
        Pool_Free(State->SpecialEntries[Slot]);
        State->SpecialEntries[Slot] = Entry;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Config_FormatDesktopIni(PlvDesktopIniFile* Template, ULONG IconIndex, PCWSTR InfoTip)
{
    // Dropped before anything can fail, so an error never leaves an outdated text behind.
    Config_FreeDesktopIni(Template);
    AString Tip;
    AString_Init(&Tip);
    if (!AString_AssignWideUtf8(&Tip, InfoTip, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    PCSTR TipText = Tip.Buffer != NULL ? Tip.Buffer : "";

    AString Text;
    AString_Init(&Text);
    BOOLEAN Formatted;
    // With an icon file, 53 fixed characters and up to 10 index digits make 63 of the 80 reserved;
    // without one, 29 of 40.
    ULONG IconFileLength = Str_Length(PlvIconFile);
    // The sizes leave room for the fixed text and the largest index.
    if (IconFileLength != 0)
        Formatted = AString_Printf(&Text, (USHORT)(IconFileLength + Tip.Length + 80),
                                   "[.ShellClassInfo]\r\nIconFile=%s\r\nIconIndex=-%u\r\nInfoTip=%s\r\n", PlvIconFile,
                                   IconIndex, TipText);
    else
        Formatted = AString_Printf(&Text, (USHORT)(Tip.Length + 40), "[.ShellClassInfo]\r\nInfoTip=%s\r\n", TipText);
    // TipText may point into Tip, so this waits until the text is formatted, yet precedes the
    // check so that both exits release it.
    AString_Free(&Tip);
    if (!Formatted)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The template takes over the buffer, hence no AString_Free for Text here.
    Template->Text = Text.Buffer;
    return STATUS_SUCCESS;
}

void Config_FreeDesktopIni(PlvDesktopIniFile* Template)
{
    Pool_Free(Template->Text);
    // Keeps a repeated call, or the next formatting, from freeing the same buffer twice.
    Template->Text = NULL;
}
