// New files of a type: the templates the system registers ("ShellNew":
// a file in the Windows ShellNew folder or the user's Templates folder, or
// a registry "NullFile" entry for an empty file), made in the client's
// Cache folder; and the friendly names of file types.
#pragma once

#include "support/objlist.h"
#include "support/wstring.h"

class ShellNewTemplateList;

class CShellNewTemplate {
public:
    static constexpr int FileNameChars = 32;
    static constexpr int ExtensionChars = 16;

    // The new file (path: MAX_PATH characters) in the Cache folder: an empty
    // one when asked, else a copy of the template's file, else of a found
    // template of the extension, else an empty one when the registry asks
    // for it. S_FALSE and an empty path when the type has no template.
    HRESULT CreateFile(WCHAR* path, bool useEmptyFile);

    ShellNewTemplateList* List = NULL;
    WCHAR TemplateFileName[FileNameChars] = {};
    WCHAR Extension[ExtensionChars] = {};
    const WCHAR* TargetName = NULL;    // not owned; only its last element counts
    DWORD FromWindowsFolder = 0;

private:
    HRESULT CopyTemplate(WCHAR* path);
    HRESULT CreateEmptyFile(WCHAR* path);
    // The Cache folder, "\" and the target name's last element (else name).
    bool TargetPath(WCHAR* path, const WCHAR* name);
};

class ShellNewTemplateList {
public:
    ShellNewTemplateList() = default;
    ShellNewTemplateList(const ShellNewTemplateList&) = delete;
    ShellNewTemplateList& operator=(const ShellNewTemplateList&) = delete;

    // With the registry: every extension of HKEY_CLASSES_ROOT with a
    // "NullFile"; then the files of the Windows ShellNew folder and of the
    // Templates folder, one template per extension.
    HRESULT Scan(bool withRegistry);
    CShellNewTemplate* FindByExtension(const WCHAR* extension);
    int Count() const { return Templates.GetCount(); }
    CShellNewTemplate* At(int slot) const;

    WCHAR Folder[MAX_PATH] = {};
    CppObjList<CShellNewTemplate> Templates;

private:
    void ScanFolder(const WCHAR* folder, bool windowsFolder);
};

// The extension's key (or its class's key) asks for an empty new file.
bool HasShellNewNullFile(const WCHAR* extension);
// The friendly name of an extension's file type; empty without one.
bool GetFileTypeName(const WCHAR* extension, WString& name);
