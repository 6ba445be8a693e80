// A new document item without content gets a local file made from the
// Windows new-file template of its extension, the one Explorer's New menu
// would use: from the Windows ShellNew folder, else the user's Templates
// folder, else an empty file where the file type asks for one. Also the
// small shell helpers of the item library.
#pragma once

#include "support/objlist.h"
#include "support/wstring.h"

#include "shell/shellfolder.h"

#include <string>

constexpr int TemplateNameChars = 32;
constexpr int TemplateExtensionChars = 16;
// Kinds of a template: where its file lies.
constexpr DWORD TemplateInTemplatesFolder = 0;
constexpr DWORD TemplateInShellNew = 1;

class CShellNewTemplate;
typedef CppObjList<CShellNewTemplate> CShellNewTemplateList;

class CShellNewTemplate {
public:
    CShellNewTemplate();

    // The record's template file copied into the Cache folder under the
    // target name's last part (or the template's name): 0 with the path in
    // target (260 characters); 1 with target emptied when no template
    // applies; else an HRESULT (0x80070002 for a missing template file).
    // A record without a template file name looks its extension up among
    // the templates of both folders, then in the file type's "NullFile".
    HRESULT MakeFile(WCHAR* target);

    // Lists the plain files of the ShellNew folder (kind 1), then of the
    // Templates folder (kind 0), one per extension (compared ignoring case;
    // a name without an extension, or whose extension holds a blank, is
    // left out). The records are the list's and borrow it.
    static HRESULT ListTemplates(CShellNewTemplateList& list);

    WString SourceFolder;                      // may be empty
    WCHAR FileName[TemplateNameChars];         // "" for a registry-only entry
    WCHAR Extension[TemplateExtensionChars];   // with its dot
    CShellNewTemplateList* List;               // borrowed
    WString TargetName;                        // may be empty
    DWORD Kind;

private:
    HRESULT CopyTemplate(WCHAR* target);
    HRESULT MakeEmptyFile(WCHAR* target);
};

// The Windows ShellNew folder: the Windows folder and "\ShellNew".
std::u16string LvShellNewFolder();
// Whether the file type of an extension asks for an empty new file: its
// "ShellNew" key, or its class's, has a "NullFile" value.
bool LvExtensionWantsNullFile(const WCHAR* extension);

// A unique file "LVX….TMP" in the temporary folder holding one zero byte;
// 0 with its path (260 characters), or the Win32 error.
DWORD LvCreateOneByteTempFile(WCHAR* path);

// Components outside the system that the library works with.
constexpr int ComponentNamespaceExtension = 1;
constexpr int ComponentDocumentProvider = 3;
constexpr DWORD ComponentInstalled = 0x60602;
// ComponentInstalled when the component's registry key opens for reading,
// else 0 (also for any other kind).
DWORD LvIsComponentInstalled(int kind);

// "File" for class 3, else the class name of the handle's class, in one
// process-wide buffer of 80 characters that the next call overwrites.
const WCHAR* LvTypeNameOfClass(int classNumber);

// The shell's allocator for the lifetime of the holder; none when the
// shell gives none.
class ShellMalloc {
public:
    ShellMalloc();
    ~ShellMalloc();
    ShellMalloc(const ShellMalloc&) = delete;
    ShellMalloc& operator=(const ShellMalloc&) = delete;

    void Free(void* block);
    IMalloc* Get() const { return m_malloc; }

private:
    IMalloc* m_malloc;
};
