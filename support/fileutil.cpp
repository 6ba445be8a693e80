/*
 * Classifies and rewrites Windows path text, finds a file extension for a MIME type, and wraps a
 * file handle in CMyFile. The file tests first judge a path by its form, as root, wildcard or UNC,
 * and search the disk for what form alone cannot settle. The MIME lookup tries the registry before
 * the built-in table and leaves its answer in one shared buffer. CMyFile keeps the handle and path
 * from Open for its other methods, and m_lastError takes the code of a failed open, read or write.
 */
#include "support/fileutil.h"

#include "support/regkey.h"

namespace {
// The longest extensions, such as ".docx", take five characters and a terminator, which fills
// Extension exactly.
struct MimeExtension {
    WCHAR Extension[6];
    WCHAR MimeType[80];
};

// Searched in order: the first row of a type gives its extension.
const MimeExtension MimeExtensionTable[] = {
    {u".txt", u"text/plain"},
    {u".htm", u"text/html"},
    {u".html", u"text/html"},
    {u".xml", u"text/xml"},
    {u".rtf", u"application/rtf"},
    {u".doc", u"application/msword"},
    {u".docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u".wri", u"application/mswrite"},
    {u".mdb", u"application/msaccess"},
    {u".wri", u"application/ms-write"},
    {u".xls", u"application/ms-excel"},
    {u".ppt", u"application/ms-powerpoint"},
    {u".obd", u"application/ms-officebinder"},
    {u".mpp", u"application/ms-project"},
    {u".xls", u"application/x-msexcel"},
    {u".ppt", u"application/x-mspowerpoint"},
    {u".mdb", u"application/vnd.ms-access"},
    {u".xls", u"application/vnd.ms-excel"},
    {u".xlsx", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {u".ppt", u"application/vnd.ms-powerpoint"},
    {u".pptx", u"application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {u".mpp", u"application/vnd.ms-project"},
    {u".wks", u"application/vnd.ms-works"},
    {u".cdr", u"application/vnd.corel-draw"},
    {u".shw", u"application/vnd.corel-presentations"},
    {u".mif", u"application/vnd.framemaker"},
    {u".123", u"application/vnd.lotus-123"},
    {u".sam", u"application/vnd.lotus-amipro"},
    {u".lwp", u"application/vnd.lotus-wordpro"},
    {u".prz", u"application/vnd.lotus-freelance"},
    {u".wb3", u"application/vnd.quattro-pro"},
    {u".wrk", u"application/vnd.symphony"},
    {u".wpd", u"application/vnd.wordperfect"},
    {u".ws", u"application/vnd.wordstar"},
    {u".psd", u"application/vnd.photoshop"},
    {u".vsd", u"application/vnd.visio"},
    {u".xdw", u"application/vnd.rurarivod.vellum"},
    {u".xbd", u"application/vnd.rurarivod.vellum.binder"},
    {u".jpg", u"image/jpeg"},
    {u".jpeg", u"image/jpeg"},
    {u".jpeg", u"image/pjpeg"},
    {u".tif", u"image/tiff"},
    {u".tiff", u"image/tiff"},
    {u".gif", u"image/gif"},
    {u".png", u"image/png"},
    {u".ps", u"application/postscript"},
    {u".eps", u"application/postscript"},
    {u".pdf", u"application/pdf"},
    {u".m", u"application/x-matlab"},
    {u".msg", u"application/octet-stream"},
    {u".exe", u"application/octet-stream"},
    {u".dll", u"application/octet-stream"},
    {u".com", u"application/octet-stream"},
    {u".cdf", u"application/cdf"},
    {u".cdf", u"application/x-cdf"},
    {u".fif", u"application/fractals"},
    {u".hqx", u"application/mac-binhex40"},
    {u".z", u"application/x-compress"},
    {u".tgz", u"application/x-compressed"},
    {u".nsc", u"application/x-conference"},
    {u".gz", u"application/x-gzip"},
    {u".ins", u"application/x-internet-signup"},
    {u".nix", u"application/x-mix-transfer"},
    {u".sit", u"application/x-stuffit"},
    {u".tar", u"application/x-tar"},
    {u".man", u"application/x-troff-man"},
    {u".crt", u"application/x-x509-ca-cert"},
    {u".zip", u"application/x-zip-compressed"},
    {u".aiff", u"audio/aiff"},
    {u".aiff", u"audio/x-aiff"},
    {u".au", u"audio/basic"},
    {u".wav", u"audio/wav"},
    {u".wav", u"audio/x-wav"},
    {u".ram", u"audio/x-pn-realaudio"},
    {u".bmp", u"image/bmp"},
    {u".xbm", u"image/xbm"},
    {u".xbm", u"image/x-xbitmap"},
    {u".art", u"image/x-jg"},
    {u".dwg", u"image/vnd.dwg"},
    {u".css", u"text/css"},
    {u".htt", u"text/webviewhtml"},
    {u".avi", u"video/avi"},
    {u".avi", u"video/x-msvideo"},
    {u".mpeg", u"video/mpeg"},
    {u".mov", u"video/quicktime"},
    {u".eml", u"message/rfc822"},
};
static_assert(sizeof(MimeExtensionTable) / sizeof(MimeExtensionTable[0]) == 86);

constexpr SIZE_T ExtensionChars = 16;
// Mime_ExtensionText returns this buffer itself, so a text obtained from it lasts until the next
// lookup. The size counts the terminator, so SetExtension cuts at 15 characters.
WCHAR ExtensionBuffer[ExtensionChars];
const WCHAR ContentTypeKey[] = u"MIME\\Database\\Content Type\\";

void SetExtension(const WCHAR* extension)
{
    SIZE_T Length = wcsnlen(extension, ExtensionChars - 1);
    memcpy(ExtensionBuffer, extension, Length * sizeof(WCHAR));
    ExtensionBuffer[Length] = 0;
}

// Finds the first entry of a path, past the "." and ".." folders; false
// when nothing is found. Directory tells whether that entry is a folder.
bool FindEntry(const WCHAR* path, bool& directory)
{
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(path, &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return false;
    directory = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    while (directory && Data.cFileName[0] == u'.') {
        if (!FindNextFileW(Find, &Data)) {
            directory = false;
            break;
        }
        directory = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    FindClose(Find);
    return true;
}
}

// Accepts "\", a drive root such as "C:\", and a server name with one closing backslash, "\\srv\".
// In the last case the first backslash after the leading pair must also be the final character, so
// "\\srv\pub\" is no root.
BOOL Path_IsRoot(const WCHAR* path)
{
    SIZE_T Length = wcslen(path);
    if (Length == 1 && path[0] == u'\\')
        return TRUE;
    if (Length == 3 && path[0] < 0x80 && path[1] == u':' && path[2] == u'\\')
        return TRUE;
    if (Length >= 5 && path[0] == u'\\' && path[1] == u'\\') {
        const WCHAR* Next = wcschr(path + 2, u'\\');
        return Next == path + Length - 1;
    }
    return FALSE;
}

BOOL Path_HasWildcard(const WCHAR* path)
{
    const WCHAR* Name = Path_FileName(path);
    return wcschr(Name, u'*') != NULL || wcschr(Name, u'?') != NULL;
}

// Tells how deep a UNC path reaches, counting down: "\\srv" gives 3, "\\srv\pub" 2, and
// "\\srv\pub\a" or deeper 1. Other paths give 0.
int Path_UncDepth(const WCHAR* path)
{
    if (path[0] != u'\\' || path[1] != u'\\')
        return 0;
    int Backslashes = 0;
    for (const WCHAR* P = path + 2; *P != 0; P++)
        if (*P == u'\\')
            Backslashes++;
    return Backslashes == 0 ? 3 : Backslashes == 1 ? 2 : 1;
}

const WCHAR* Path_FileName(const WCHAR* path)
{
    if (path == NULL)
        return NULL;
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

void FileName_Sanitize(WCHAR* name)
{
    if (name == NULL)
        return;
    WCHAR* P = name;
    for (; *P != 0; P++)
        if (*P <= u' ' || wcschr(u":\\/*?\"<>|", *P) != NULL)
            *P = u'_';
    // P has stopped on the terminator, so P[-1] is the last character; the test against name
    // covers an empty string. "a b?." becomes "a_b__".
    if (P != name && P[-1] == u'.')
        P[-1] = u'_';
}

BOOL File_Exists(const WCHAR* path)
{
    // A wildcard would match some other entry's name, and a root has no entry of its own to find.
    if (Path_IsRoot(path) || Path_HasWildcard(path))
        return FALSE;
    bool Directory;
    return FindEntry(path, Directory) && !Directory;
}

BOOL File_IsDirectory(const WCHAR* path)
{
    if (Path_IsRoot(path))
        return TRUE;
    if (Path_HasWildcard(path))
        return FALSE;
    bool Directory;
    if (FindEntry(path, Directory))
        return Directory;
    // A search for the path itself finds no entry for a server or share. A bare server is taken as
    // a folder by its form, while anything below must let its contents be listed.
    switch (Path_UncDepth(path)) {
    case 3:
        return TRUE;
    case 2:
    case 1: {
        WString Pattern(path);
        if (!Pattern.Append(u"\\*.*"))
            return FALSE;
        WIN32_FIND_DATAW Data;
        HANDLE Find = FindFirstFileW(Pattern.GetText(), &Data);
        if (Find == INVALID_HANDLE_VALUE)
            return FALSE;
        FindClose(Find);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Returns 1 only when a backslash was removed. "C:\" keeps its own because "C:" means the drive's
// current folder, and "\\srv\" keeps its closing one; "C:\a\" becomes "C:\a".
int Path_StripTrailingBackslash(WCHAR* path)
{
    SIZE_T Length = wcslen(path);
    if (Length == 0 || path[Length - 1] != u'\\')
        return 0;
    if (Length == 3 && path[1] == u':')
        return 0;
    if (Length > 3 && path[0] == u'\\' && path[1] == u'\\' && wcschr(path + 2, u'\\') == path + Length - 1)
        return 0;
    path[Length - 1] = 0;
    return 1;
}

BOOL Path_Canonical(const WCHAR* path, WCHAR* out, DWORD capacity)
{
    if (path == NULL || path[0] == 0 || capacity == 0)
        return FALSE;
    DWORD Length = GetFullPathNameW(path, capacity, out, NULL);
    // On success the length leaves out the terminator; when out is too small it is the size
    // needed, so a value of capacity or more means that nothing usable was written.
    if (Length == 0 || Length >= capacity) {
        out[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL Path_IsFullPath(const WCHAR* path)
{
    WCHAR Full[MAX_PATH];
    // A path is full when making it canonical changes nothing but case: "C:\a\..\b" turns into
    // "C:\b" and fails.
    return Path_Canonical(path, Full, MAX_PATH) && _wcsicmp(Full, path) == 0;
}

BOOL Path_IsUnder(const WCHAR* path, const WCHAR* folder)
{
    // The extra slot holds the backslash added below: a canonical folder has at most 259
    // characters, or 260 with it, plus the terminator.
    WCHAR Full[MAX_PATH], Folder[MAX_PATH + 1];
    if (!Path_Canonical(path, Full, MAX_PATH) || !Path_Canonical(folder, Folder, MAX_PATH))
        return FALSE;
    SIZE_T Length = wcslen(Folder);
    // With the closing backslash, "C:\ab" does not pass as being under "C:\a". The strict length
    // test excludes the folder itself, even when written as "C:\a\".
    if (Folder[Length - 1] != u'\\') {
        Folder[Length++] = u'\\';
        Folder[Length] = 0;
    }
    return wcslen(Full) > Length && _wcsnicmp(Full, Folder, Length) == 0;
}

int Path_AppendSeparator(WCHAR* text, int capacity, WCHAR character)
{
    SIZE_T Length = wcslen(text);
    if (Length != 0 && text[Length - 1] == character)
        return 1;
    // Two slots are needed, for the character and the terminator. With capacity 5, "abc" fits and
    // "abcd" is refused unchanged.
    if ((int)Length + 1 >= capacity)
        return 0;
    text[Length] = character;
    text[Length + 1] = 0;
    return 1;
}

const WCHAR* Path_FindExtension(const WCHAR* path)
{
    const WCHAR* Name = Path_FileName(path);
    const WCHAR* Dot = wcsrchr(Name, u'.');
    // A closing dot or a space after the dot means no extension: "Dr. Smith" gives NULL,
    // "a.tar.gz" gives ".gz".
    if (Dot == NULL || Dot[1] == 0 || wcschr(Dot, u' ') != NULL)
        return NULL;
    return Dot;
}

DWORD Path_MakeTempFileName(WCHAR* out)
{
    WCHAR Folder[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Folder);
    if (Length == 0 || Length >= MAX_PATH)
        return Length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
    // With 0 as the number, GetTempFileNameW picks a free name and creates the file, so on success
    // an empty file exists that the caller must dispose of. The out buffer must have room for
    // MAX_PATH characters.
    if (GetTempFileNameW(Folder, u"LVX", 0, out) == 0)
        return GetLastError();
    return ERROR_SUCCESS;
}

HRESULT LvExtensionOfMimeType(const WCHAR* mimeType)
{
    // Emptied first so that failures and S_FALSE leave no earlier answer behind;
    // Mime_ExtensionText ignores the result and relies on this.
    ExtensionBuffer[0] = 0;
    if (mimeType == NULL || mimeType[0] == 0)
        return E_INVALIDARG;
    if (_wcsicmp(mimeType, u"application/octet-stream") == 0)
        return S_FALSE;
    // The key prefix has 27 characters, so a type of up to 232 fits in KeyPath with its
    // terminator.
    if (wcslen(ContentTypeKey) + wcslen(mimeType) > MAX_PATH - 1)
        return E_UNEXPECTED;
    WCHAR KeyPath[MAX_PATH];
    wcscpy(KeyPath, ContentTypeKey);
    wcscat(KeyPath, mimeType);
    WCHAR Extension[ExtensionChars];
    RegistryKey Key(HKEY_CLASSES_ROOT, KeyPath);
    if (Key.QueryString(u"Extension", ExtensionChars, Extension) == ERROR_SUCCESS && Extension[0] == u'.') {
        SetExtension(Extension);
        return S_OK;
    }
    for (const auto& Row : MimeExtensionTable) {
        if (_wcsicmp(Row.MimeType, mimeType) == 0) {
            SetExtension(Row.Extension);
            return S_OK;
        }
    }
    return E_FAIL;
}

const WCHAR* Mime_ExtensionText(const WCHAR* mimeType)
{
    LvExtensionOfMimeType(mimeType);
    return ExtensionBuffer;
}

CMyFile::CMyFile() : m_handle(INVALID_HANDLE_VALUE), m_lastError(0) {}

CMyFile::~CMyFile()
{
    CMyFile::Close();
    m_path.Clear();
}

int CMyFile::Open(const WCHAR* name, DWORD flags, DWORD* error)
{
    WCHAR Full[MAX_PATH];
    // The full path is kept so that it does not depend on the current folder later; when it does
    // not fit, the name is used as given.
    DWORD Length = GetFullPathNameW(name, MAX_PATH, Full, NULL);
    m_path.Assign(Length != 0 && Length < MAX_PATH ? Full : name);
    DWORD Access = ((flags & MYFILE_READ) ? GENERIC_READ : 0) | ((flags & MYFILE_WRITE) ? GENERIC_WRITE : 0);
    DWORD Share = (flags & MYFILE_SHARE) ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    DWORD Disposition = (flags & MYFILE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    m_handle = CreateFileW(m_path.GetText(), Access, Share, NULL, Disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_lastError = GetLastError();
        if (error != NULL)
            *error = m_lastError;
        return 0;
    }
    return 1;
}

BOOL CMyFile::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL Result = CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return Result;
}

DWORD CMyFile::Read(void* buffer, DWORD n)
{
    // Cleared first so that a return of 0 can be read: for a request above 0, m_lastError 0 then
    // means the end of the file, another value a failure.
    m_lastError = 0;
    DWORD Read = 0;
    if (!::ReadFile(m_handle, buffer, n, &Read, NULL))
        m_lastError = GetLastError();
    return Read;
}

DWORD CMyFile::Write(const void* buffer, DWORD n)
{
    m_lastError = 0;
    if (n == 0)
        return 0;
    DWORD Written = 0;
    BOOL Result = ::WriteFile(m_handle, buffer, n, &Written, NULL);
    if (!Result) {
        m_lastError = GetLastError();
        return m_lastError;
    }
    return (DWORD)Result;
}

// Gives the low 32 bits, or 0xFFFFFFFF on failure; GetSize64 serves files of 4 GiB and more.
DWORD CMyFile::GetSize() { return GetFileSize(m_handle, NULL); }

namespace {
// FILETIME (100 ns since 1601) as seconds since 1970, cut to 32 bits.
ULONGLONG SecondsSince1970(const FILETIME& time)
{
    // An unset time stays 0, which GetFileInfo tests for.
    if (time.dwHighDateTime == 0 && time.dwLowDateTime == 0)
        return 0;
    ULONGLONG Ticks = ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
    // The division drops the fraction: 116444736015000000 ticks leave 15000000, which gives 1
    // second.
    return (DWORD)((Ticks - 116444736000000000ULL) / 10000000);
}
}

int CMyFile::GetFileInfo(MyFileInfo* info)
{
    BY_HANDLE_FILE_INFORMATION Record;
    if (m_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(m_handle, &Record)) {
        m_lastError = GetLastError();
        return 0;
    }
    // The zeroed record supplies the terminator that wcsncpy omits when it copies all MAX_PATH - 1
    // characters.
    memset(info, 0, sizeof *info);
    if (m_path.GetText() != NULL)
        wcsncpy(info->Path, m_path.GetText(), MAX_PATH - 1);
    info->Size = ((ULONGLONG)Record.nFileSizeHigh << 32) | Record.nFileSizeLow;
    info->Attributes = Record.dwFileAttributes == INVALID_FILE_ATTRIBUTES ? 0 : Record.dwFileAttributes;
    info->Modified = SecondsSince1970(Record.ftLastWriteTime);
    info->Created = SecondsSince1970(Record.ftCreationTime);
    info->Accessed = SecondsSince1970(Record.ftLastAccessTime);
    // File systems without a creation or access time report 0, so the modification time stands in.
    // This must follow the three conversions.
    if (info->Created == 0)
        info->Created = info->Modified;
    if (info->Accessed == 0)
        info->Accessed = info->Modified;
    return 1;
}

ULONGLONG CMyFile::GetSize64()
{
    LARGE_INTEGER Size;
    if (!GetFileSizeEx(m_handle, &Size)) {
        m_lastError = GetLastError();
        return 0;
    }
    return (ULONGLONG)Size.QuadPart;
}
