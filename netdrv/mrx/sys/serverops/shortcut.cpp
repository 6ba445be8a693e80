/*
 * Builds the text of an Internet shortcut for an object handle from the session's server map. The
 * text builder has the URL assembled first, adds the icon lines when an icon file is configured,
 * and formats the whole into the caller's string. The length query runs the same builder and
 * discards the text, so a reported length agrees with the text built under the same settings and
 * user flags.
 */
#include "shortcut.h"

#include "devstate.h"
#include "mapsession.h"
#include "objhandle.h"
#include "settings.h"
#include "textutil.h"
#include "userflags.h"

namespace {

constexpr char ViewPath[] = "lvweb/View/";
// Room of the formatted text beyond its URL and icon file.
constexpr ULONG FormatRoom = 80;

BOOLEAN BuildUrl(PlvMapSession* Session, PCUNICODE_STRING Handle, AString* Url)
{
    const PlvServerMap* Map = Session->ServerMap;
    ULONG Chars = 0;
    // The scan is bounded by the array, so an address that fills it without a terminator is still
    // read correctly.
    while (Chars < RTL_NUMBER_OF(Map->ServerAddress) && Map->ServerAddress[Chars] != 0)
        Chars++;
    // No separator is inserted, so the stored address has to end in its own slash.
    if (Chars == 0 || !AString_AssignWide(Url, Map->ServerAddress, (LONG)Chars) ||
        !AString_Append(Url, ViewPath, -1) || !AString_AppendUniStr(Url, Handle))
        return FALSE;
    if ((PlvAdminOptions & PLV_ADMIN_NO_MAP_IN_SHORTCUTS) == 0 && Map->Handle != 0 &&
        (MapSession_GetUserFlags(PlvDevice, Session) & PLV_USER_MAP_IN_SHORTCUTS) != 0) {
        AString Query{};
        BOOLEAN Ok = AString_Printf(&Query, 0xFFFF, "?LVServerMap=0x%X", Map->Handle) &&
                     AString_AppendAString(Url, (PCANSI_STRING)&Query);
        AString_Free(&Query);
        return Ok;
    }
    return TRUE;
}

}

NTSTATUS PlvBuildInternetShortcut(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, AString* Out)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Out == NULL || Session == NULL || Session->ServerMap == NULL || Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    AString Url{};
    if (!BuildUrl(Session, Handle, &Url)) {
        AString_Free(&Url);
        return STATUS_INVALID_PARAMETER;
    }
    // Out is emptied only once the URL exists; a failure before this leaves the caller's old text
    // in place.
    AString_Free(Out);
    ULONG IconFileLength = Str_LengthMax(PlvIconFile, sizeof PlvIconFile);
    ULONG Size = Url.Length + IconFileLength + FormatRoom;
    // Checked before the casts below, where a size of 65536 would wrap to 0.
    BOOLEAN Ok = Size <= MAXUSHORT;
    if (Ok && IconFileLength != 0) {
        ULONG Type = 0;
        // The class code of the handle's class is its icon's resource number.
        ULONG Icon = HandleName_ClassAndKind(Handle, &Type) >> 16;
        Ok = AString_Printf(Out, (USHORT)Size, "[InternetShortcut]\r\nURL=%s\r\nIconIndex=-%u\r\nIconFile=%s\r\n",
                            Url.Buffer, Icon, PlvIconFile);
    } else if (Ok) {
        Ok = AString_Printf(Out, (USHORT)Size, "[InternetShortcut]\r\nURL=%s\r\n", Url.Buffer);
    }
    AString_Free(&Url);
    return Ok ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

ULONG PlvBuildInternetShortcutForItem(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle)
{
    AString Text{};
    ULONG Length = PlvBuildInternetShortcut(RxContext, Handle, &Text) == STATUS_SUCCESS ? Text.Length : 0;
    AString_Free(&Text);
    return Length;
}
