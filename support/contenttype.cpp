/*
 * Maps a file extension to its MIME type through three sources, taking the first that answers. A
 * path is first cut down to the extension of its last component, then takes the same road as a
 * bare extension. The two registry lookups write to the caller's buffer only on success, so a miss
 * leaves it empty for the next source. Comparisons made here ignore case.
 */
#include "support/contenttype.h"

#include "support/regkey.h"
#include "support/texthelpers.h"

namespace {
// Searched from the top and left at the first match, so a second entry for the same extension
// further down would have no effect.
const struct {
    const WCHAR* Extension;
    const WCHAR* Type;
} BuiltInTypes[] = {
    {u".txt", u"text/plain"}, {u".htm", u"text/html"}, {u".html", u"text/html"}, {u".xml", u"text/xml"},
    {u".rtf", u"application/rtf"}, {u".doc", u"application/msword"},
    {u".docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u".wri", u"application/mswrite"}, {u".mdb", u"application/msaccess"}, {u".xls", u"application/ms-excel"},
    {u".ppt", u"application/ms-powerpoint"}, {u".obd", u"application/ms-officebinder"},
    {u".mpp", u"application/ms-project"},
    {u".xlsx", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {u".pptx", u"application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {u".wks", u"application/vnd.ms-works"}, {u".cdr", u"application/vnd.corel-draw"},
    {u".shw", u"application/vnd.corel-presentations"}, {u".mif", u"application/vnd.framemaker"},
    {u".123", u"application/vnd.lotus-123"}, {u".sam", u"application/vnd.lotus-amipro"},
    {u".lwp", u"application/vnd.lotus-wordpro"}, {u".prz", u"application/vnd.lotus-freelance"},
    {u".wb3", u"application/vnd.quattro-pro"}, {u".wrk", u"application/vnd.symphony"},
    {u".wpd", u"application/vnd.wordperfect"}, {u".ws", u"application/vnd.wordstar"},
    {u".psd", u"application/vnd.photoshop"}, {u".vsd", u"application/vnd.visio"},
    {u".qmd", u"application/vnd.rurarivod.vellum"}, {u".qmb", u"application/vnd.rurarivod.vellum.binder"},
    {u".jpg", u"image/jpeg"}, {u".jpeg", u"image/jpeg"}, {u".tif", u"image/tiff"}, {u".tiff", u"image/tiff"},
    {u".gif", u"image/gif"}, {u".png", u"image/png"}, {u".ps", u"application/postscript"},
    {u".eps", u"application/postscript"}, {u".pdf", u"application/pdf"}, {u".m", u"application/x-matlab"},
    {u".msg", u"application/octet-stream"}, {u".exe", u"application/octet-stream"},
    {u".dll", u"application/octet-stream"}, {u".com", u"application/octet-stream"},
    {u".cdf", u"application/cdf"}, {u".fif", u"application/fractals"}, {u".hqx", u"application/mac-binhex40"},
    {u".z", u"application/x-compress"}, {u".tgz", u"application/x-compressed"},
    {u".nsc", u"application/x-conference"}, {u".gz", u"application/x-gzip"},
    {u".ins", u"application/x-internet-signup"}, {u".nix", u"application/x-mix-transfer"},
    {u".sit", u"application/x-stuffit"}, {u".tar", u"application/x-tar"}, {u".man", u"application/x-troff-man"},
    {u".crt", u"application/x-x509-ca-cert"}, {u".zip", u"application/x-zip-compressed"},
    {u".aiff", u"audio/aiff"}, {u".au", u"audio/basic"}, {u".wav", u"audio/wav"},
    {u".ram", u"audio/x-pn-realaudio"}, {u".bmp", u"image/bmp"}, {u".xbm", u"image/xbm"},
    {u".art", u"image/x-jg"}, {u".dwg", u"image/vnd.dwg"}, {u".css", u"text/css"},
    {u".htt", u"text/webviewhtml"}, {u".avi", u"video/avi"}, {u".mpeg", u"video/mpeg"},
    {u".mov", u"video/quicktime"}, {u".eml", u"message/rfc822"},
};

const WCHAR MimeDatabase[] = u"MIME\\Database\\Content Type";

// The registered "Content Type" of the extension's class key; a text of
// four bytes with its terminator or less is no content type.
bool FromClassKey(const WCHAR* extension, WCHAR* buffer, int size)
{
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return false;
    WCHAR Type[260] = {};
    // One character less than the zeroed array is offered, so a value stored without its
    // terminator still ends in a NUL. A longer value makes the query fail and counts as not found.
    DWORD Kind = 0, Bytes = sizeof Type - sizeof(WCHAR);
    // Bytes comes back as the size of the stored data: "a/b" with its NUL takes 8 bytes and is
    // refused, "a/bc" takes 10 and passes.
    bool Found = RegQueryValueExW(Key, u"Content Type", NULL, &Kind, (BYTE*)Type, &Bytes) == ERROR_SUCCESS &&
                 Kind == REG_SZ && Bytes > 8;
    RegCloseKey(Key);
    if (Found)
        Wide_CopyN(Type, size, buffer);
    return Found;
}

// The first content type of the MIME database whose "Extension" is this one.
bool FromMimeDatabase(const WCHAR* extension, WCHAR* buffer, int size)
{
    HKEY Database = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, MimeDatabase, 0, KEY_READ, &Database) != ERROR_SUCCESS)
        return false;
    bool Found = false;
    WCHAR Name[260];
    // Each subkey is named after a content type, so the search runs over all of them until one
    // carries the wanted extension or the enumeration ends.
    for (DWORD Index = 0; !Found; Index++) {
        // Reset on every pass, because the enumeration overwrites it with the length of the name
        // it returned.
        DWORD NameChars = 260;
        if (RegEnumKeyExW(Database, Index, Name, &NameChars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        HKEY Type = NULL;
        // A subkey that cannot be opened is skipped; Found is still false, so the search goes on.
        if (RegOpenKeyExW(Database, Name, 0, KEY_READ, &Type) != ERROR_SUCCESS)
            continue;
        // Fresh and zeroed for each subkey, so nothing from the previous one can match; again one
        // character is held back for the NUL.
        WCHAR Extension[64] = {};
        DWORD Kind = 0, Bytes = sizeof Extension - sizeof(WCHAR);
        Found = RegQueryValueExW(Type, u"Extension", NULL, &Kind, (BYTE*)Extension, &Bytes) == ERROR_SUCCESS &&
                Kind == REG_SZ && _wcsicmp(Extension, extension) == 0;
        RegCloseKey(Type);
    }
    RegCloseKey(Database);
    // Name still holds the matching subkey, as the loop tests Found before it enumerates again.
    if (Found)
        Wide_CopyN(Name, size, buffer);
    return Found;
}
}

WCHAR* LvGetExtensionContentType(const WCHAR* extension, WCHAR* buffer, int size)
{
    if (buffer == NULL || size <= 0)
        return buffer;
    // Emptied before any lookup, so each way out without a match returns "".
    buffer[0] = 0;
    if (extension == NULL || *extension == 0)
        return buffer;
    // The order sets the precedence: the MIME database is read only when the class key gave
    // nothing.
    if (FromClassKey(extension, buffer, size) || FromMimeDatabase(extension, buffer, size))
        return buffer;
    for (const auto& Entry : BuiltInTypes) {
        if (_wcsicmp(Entry.Extension, extension) == 0) {
            Wide_CopyN(Entry.Type, size, buffer);
            break;
        }
    }
    return buffer;
}

WCHAR* LvGetContentTypeOfFile(const WCHAR* path, WCHAR* buffer, int size)
{
    // A NULL path is treated as an empty one, which has no dot and so ends with an empty buffer.
    const WCHAR* Name = path != NULL ? path : u"";
    // Cutting at the last separator first keeps a dot in a folder name out of the search:
    // "docs.old\readme" leaves "readme", which has no extension.
    for (const WCHAR* C = Name; *C != 0; C++) {
        if (*C == u'\\' || *C == u'/')
            Name = C + 1;
    }
    const WCHAR* Dot = wcsrchr(Name, u'.');
    // Only the part from the last dot is checked for blanks: "read me.txt" gives ".txt", while
    // "v1.final copy" is refused. "a.tar.gz" gives ".gz".
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL) {
        if (buffer != NULL && size > 0)
            buffer[0] = 0;
        return buffer;
    }
    return LvGetExtensionContentType(Dot, buffer, size);
}
