// The extension to MIME type table of uploads.
#include "mime.h"

#include "astring.h"
#include "textutil.h"

// Row order matters, because both lookups stop at the first match: ".wri" gives
// "application/mswrite", and its second row is not reached. An extension has at most five
// characters with its dot, which leaves room for the NUL in the six-byte field.
const MIME_TYPE_ROW MimeTypeTable[] = {
    {".txt", "text/plain"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".xml", "text/xml"},
    {".rtf", "application/rtf"},
    {".doc", "application/msword"},
    {".wri", "application/mswrite"},
    {".wri", "application/ms-write"},
    {".obd", "application/ms-officebinder"},
    {".mdb", "application/vnd.ms-access"},
    {".mdb", "application/msaccess"},
    {".xls", "application/vnd.ms-excel"},
    {".xls", "application/x-msexcel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".ppt", "application/x-mspowerpoint"},
    {".mpp", "application/vnd.ms-project"},
    {".mpp", "application/msproject"},
    {".wks", "application/vnd.ms-works"},
    {".cdr", "application/vnd.corel-draw"},
    {".shw", "application/vnd.corel-presentations"},
    {".mif", "application/vnd.framemaker"},
    {".123", "application/vnd.lotus-123"},
    {".sam", "application/vnd.lotus-amipro"},
    {".lwp", "application/vnd.lotus-wordpro"},
    {".prz", "application/vnd.lotus-freelance"},
    {".wb3", "application/vnd.quattro-pro"},
    {".wrk", "application/vnd.symphony"},
    {".wpd", "application/vnd.wordperfect"},
    {".ws", "application/vnd.wordstar"},
    {".psd", "application/vnd.photoshop"},
    {".vsd", "application/vnd.visio"},
    {".vlm", "application/vnd.rurarivod.vellum"},
    {".vlb", "application/vnd.rurarivod.vellum.binder"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".gif", "image/gif"},
    {".png", "image/png"},
    {".ps", "application/postscript"},
    {".eps", "application/postscript"},
    {".pdf", "application/pdf"},
    {".m", "application/x-matlab"},
    {".msg", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".dll", "application/octet-stream"},
    {".com", "application/octet-stream"},
    {".cdf", "application/cdf"},
    {".cdf", "application/x-cdf"},
    {".fif", "application/fractals"},
    {".hqx", "application/mac-binhex40"},
    {".z", "application/x-compress"},
    {".tgz", "application/x-compressed"},
    {".nsc", "application/x-conference"},
    {".gz", "application/x-gzip"},
    {".ins", "application/x-internet-signup"},
    {".nix", "application/x-mix-transfer"},
    {".sit", "application/x-stuffit"},
    {".tar", "application/x-tar"},
    {".man", "application/x-troff-man"},
    {".crt", "application/x-x509-ca-cert"},
    {".zip", "application/x-zip-compressed"},
    {".aiff", "audio/aiff"},
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".wav", "audio/wav"},
    {".wav", "audio/x-wav"},
    {".ram", "audio/x-pn-realaudio"},
    {".bmp", "image/bmp"},
    {".xbm", "image/xbm"},
    {".xbm", "image/x-xbitmap"},
    {".art", "image/x-jg"},
    {".css", "text/css"},
    {".htt", "text/webviewhtml"},
    {".avi", "video/avi"},
    {".avi", "video/x-msvideo"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mp4", "video/mp4"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/mp4"},
    {".mov", "video/quicktime"},
    {".eml", "message/rfc822"},
};
// The header declares the table without a size, so other modules cannot compute the count
// themselves and need this constant.
const ULONG MimeTypeCount = RTL_NUMBER_OF(MimeTypeTable);
// Stops the build when a row is added or removed without changing the number. Mime_ExtensionIndex
// returns positions in this table, so a row put in the middle shifts the index of those after it.
static_assert(RTL_NUMBER_OF(MimeTypeTable) == 84);

// Only the part from the last dot counts, dot included as in the table: "a.tar.gz" is looked up as
// ".gz" and gives "application/x-gzip". The result tells whether the type could be stored, not
// whether the extension was known.
BOOLEAN Mime_TypeFromExtension(PCSTR FileName, AString* Type)
{
    PCSTR Extension = Str_FindLastChar(FileName, '.');
    // Set before the search, so that a name without a dot, which skips the loop, and an extension
    // without a row both end with this type.
    PCSTR Found = "application/octet-stream";
    for (ULONG I = 0; Extension != NULL && I < MimeTypeCount; I++) {
        if (Str_Compare(MimeTypeTable[I].Extension, Extension, TRUE) == 0) {
            Found = MimeTypeTable[I].Type;
            break;
        }
    }
    return AString_Assign(Type, Found, -1);
}

// Skip 1 lets a caller pass an extension without its dot. For "html" row 1 (".htm") is left with
// "htm" and fails on length, and row 2 (".html") matches, so the result is 2.
LONG Mime_ExtensionIndex(ULONG Skip, PCANSI_STRING Extension)
{
    if (Extension == NULL)
        return -1;
    for (ULONG I = 0; I < MimeTypeCount; I++) {
        // Bounded by the field size, so the count cannot run on into Type.
        ULONG Length = Str_LengthMax(MimeTypeTable[I].Extension, sizeof(MimeTypeTable[I].Extension));
        // Without this test Length - Skip would wrap for short rows, as with Skip 5 and ".ws". A
        // Skip equal to Length passes and leaves an empty row text, which equals only an empty
        // Extension.
        if (Skip > Length)
            continue;
        // Row is a view straight into the constant table; the cast only satisfies the field's
        // type, and RtlEqualString does not write through it.
        ANSI_STRING Row = {(USHORT)(Length - Skip), (USHORT)(Length - Skip), const_cast<PCHAR>(MimeTypeTable[I].Extension + Skip)};
        if (RtlEqualString(&Row, Extension, TRUE))
            return (LONG)I;
    }
    return -1;
}
