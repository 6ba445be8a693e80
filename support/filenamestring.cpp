/*
 * Tests, builds and deletes folder trees for a path held as text in the inherited string. Folder
 * and file tests hand the text to File_IsDirectory and File_Exists, while deletion recurses in
 * DeleteContents with the root fixed and the relative path growing by one name per level. Each
 * level reports what stayed through its two counters, and the level above removes a folder when
 * both are 0.
 */
#include "support/filenamestring.h"

#include "support/fileutil.h"

#include <string>

HANDLE TFilenameString::FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data)
{
    return ::FindFirstFileW(pattern, data);
}

BOOL TFilenameString::FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) { return ::FindNextFileW(find, data); }
BOOL TFilenameString::RemoveDirectoryW(const WCHAR* path) { return ::RemoveDirectoryW(path); }
BOOL TFilenameString::DeleteFileW(const WCHAR* path) { return ::DeleteFileW(path); }

int TFilenameString::AppendPathPart(const WCHAR* part)
{
    int Length = GetLength();
    // Text "C:\a" with part "\b" gives "C:\a\b"; text already ending in a backslash gets no second
    // one.
    if (Length > 0 && m_text[Length - 1] != u'\\' && !Append(u"\\"))
        return 0;
    if (part[0] == u'\\')
        part++;
    return Append(part);
}

BOOL TFilenameString::IsDirectory() const
{
    if (IsEmpty())
        return FALSE;
    std::u16string Path = m_text;
    // A drive root keeps its backslash: "C:" names a current folder.
    if (Path.size() > 1 && Path.back() == u'\\' && !(Path.size() == 3 && Path[1] == u':'))
        Path.pop_back();
    return File_IsDirectory(Path.c_str());
}

BOOL TFilenameString::FileExists() const { return !IsEmpty() && File_Exists(m_text); }

int TFilenameString::SetToTempPath()
{
    WCHAR Folder[MAX_PATH + 1];
    DWORD Chars = GetTempPathW(MAX_PATH, Folder);
    // A result of MAX_PATH or more is the size GetTempPathW would need, not a length, so Folder
    // then holds no usable path.
    if (Chars == 0 || Chars >= MAX_PATH || !Assign(Folder) || !IsDirectory()) {
        Clear();
        return 0;
    }
    return 1;
}

int TFilenameString::CreateDirectoryTree()
{
    if (IsEmpty())
        return 0;
    if (IsDirectory())
        return 1;
    std::u16string Path = m_text;
    size_t At = 0;
    // The components before the first one that can be made: a drive, or a
    // UNC path's server and share.
    if (Path.size() >= 2 && Path[1] == u':')
        At = 2;
    else if (Path.compare(0, 2, u"\\\\") == 0) {
        At = Path.find(u'\\', 2);
        At = At != std::u16string::npos ? Path.find(u'\\', At + 1) : At;
        if (At == std::u16string::npos)
            return 0;
    }
    // Each round makes the prefix up to the next backslash: "C:\a\b" starts at 2, makes "C:\a" and
    // then "C:\a\b". A trailing backslash gives a last prefix that is skipped.
    for (;;) {
        size_t Next = Path.find(u'\\', At + 1);
        std::u16string Prefix = Path.substr(0, Next);
        if (!Prefix.empty() && Prefix.back() != u'\\' && Prefix.back() != u':' && !File_IsDirectory(Prefix.c_str()) &&
            !::CreateDirectoryW(Prefix.c_str(), NULL))
            return 0;
        if (Next == std::u16string::npos)
            return 1;
        At = Next;
    }
}

HRESULT TFilenameString::DeleteContents(const WCHAR* root, const WCHAR* relative, BOOL deleteFiles, int* filesLeft,
                                        int* foldersLeft)
{
    TFilenameString Folder(root);
    if (relative != NULL && relative[0] != 0)
        Folder.AppendPathPart(relative);
    TFilenameString Pattern(Folder.GetText());
    Pattern.AppendPathPart(u"*.*");
    WIN32_FIND_DATAW Data;
    HANDLE Find = FindFirstFileW(Pattern.GetText(), &Data);
    if (Find == INVALID_HANDLE_VALUE)
        return E_FAIL;
    HRESULT Hr = S_OK;
    do {
        // The continue jumps to the loop's condition, so the next entry is still fetched; walking
        // "." or ".." would recurse without end or leave the folder.
        if (wcscmp(Data.cFileName, u".") == 0 || wcscmp(Data.cFileName, u"..") == 0)
            continue;
        TFilenameString Relative(relative != NULL ? relative : u"");
        Relative.AppendPathPart(Data.cFileName);
        TFilenameString Full(root);
        Full.AppendPathPart(Relative.GetText());
        if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            int Files = 0, Folders = 0;
            Hr = DeleteContents(root, Relative.GetText(), deleteFiles, &Files, &Folders);
            if (FAILED(Hr))
                break;
            *filesLeft += Files;
            *foldersLeft += Folders;
            // The folder goes only after its own walk left nothing. One kept for its contents is
            // not counted itself; the counts added above already keep its parents.
            if (Files == 0 && Folders == 0 && !RemoveDirectoryW(Full.GetText()))
                (*foldersLeft)++;
        } else if (!deleteFiles || !DeleteFileW(Full.GetText())) {
            (*filesLeft)++;
        }
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
    return Hr;
}

HRESULT TFilenameString::DeleteTree()
{
    int Files = 0, Folders = 0;
    HRESULT Hr = DeleteContents(m_text, NULL, TRUE, &Files, &Folders);
    if (FAILED(Hr))
        return Hr;
    if (Files != 0 || Folders != 0)
        return 0;
    return RemoveDirectoryW(m_text) ? 0 : 1;
}
