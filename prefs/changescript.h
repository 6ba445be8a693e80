// Machine-wide changes of a program that does not run elevated: each change
// is a line of a change script, written as a change file into a private
// folder of the user's temporary folder; the program runs itself elevated
// with "-s@" naming the file and its SHA-256, and that instance applies
// the lines and deletes the file.
//
// Change file: "Plv1", the u32 total length, the line count n, the offset
// of the string area 16 + 12 n, then per line three u32 (line bytes, key
// bytes, value bytes) and the string area: per line the key line and the
// value line, UTF-16 with their NULs. A key line is the root key as 16
// hexadecimal digits, the sub-key and the value name ("(Default)" the
// unnamed value) separated by backslashes; a value line is "wsz:", "dword:",
// "delname:" or "delkey:" and its text.
//
// The elevated instance applies only the values the pages may change: the
// driver's logging parameters, the version-drop file types and the drop
// handler of a file class; a file with any other line is refused whole.
#pragma once

#include "support/filenamestring.h"
#include "support/objlist.h"
#include "support/stringprop.h"

#include <string>

// The shell extension's file drop handler, the one handler a class may get.
inline constexpr WCHAR PrefsDropHandlerClass[] = u"{22e85b01-9726-11d3-BA5D-00104BC64064}";

class PrefsChangeScript {
public:
    PrefsChangeScript();
    ~PrefsChangeScript();
    PrefsChangeScript(const PrefsChangeScript&) = delete;
    PrefsChangeScript& operator=(const PrefsChangeScript&) = delete;

    // Value name NULL: the unnamed value. Each appends one line; S_OK.
    HRESULT AddChangeLineString(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName, const WCHAR* Text);
    HRESULT AddChangeLineDword(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName, DWORD Number);
    HRESULT AddChangeLineDeleteValue(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName);
    HRESULT AddChangeLineDeleteKey(HKEY Root, const WCHAR* ParentKey, const WCHAR* Name);
    // Lines for the driver's Parameters key and for CommonSettings\<SubKey>.
    HRESULT AddParametersString(const WCHAR* Name, const WCHAR* Text);
    HRESULT AddParametersDword(const WCHAR* Name, DWORD Number);
    HRESULT AddCommonSettingsDword(const WCHAR* SubKey, const WCHAR* Name, DWORD Number);
    HRESULT DeleteCommonSettingsValue(const WCHAR* SubKey, const WCHAR* Name);

    // The file image of the lines.
    std::string Image() const;
    // Writes the image to Path, a new file that only the user may open.
    BOOL Serialize();
    // Writes a new change file and runs the program elevated on it, waiting
    // for it: TRUE when that instance applied the file. The file and its
    // folder are gone afterwards.
    BOOL RunElevated(HWND Owner);
    // The lines of the change file at Path, read whole; FALSE for a file
    // that is not a change file, whose SHA-256 is not Hash (64 hexadecimal
    // digits, NULL: not checked), or that holds an entry past its end.
    BOOL Load(const char* Hash = NULL);
    // The elevated instance's command line "-s@<path> <hash>" (the path
    // quoted, the line itself maybe too): loads the file and, when every
    // line is allowed, applies the lines in order and deletes the file;
    // FALSE when nothing was applied.
    BOOL Apply(const char* CommandLine);
    // Deletes the file at Path when it is one, and empties Path.
    void DeleteFile();

    CppObjList<WStringProp> Lines;
    TFilenameString Path;

private:
    HRESULT AddLine(HKEY Root, const WCHAR* SubKey, const WCHAR* Name, const std::u16string& Value);
    // The line's effect on the registry; FALSE for one outside the
    // allowed values, which refuses the whole file.
    BOOL IsAllowed(const WStringProp& Line) const;
    void ApplyLine(const WStringProp& Line) const;
};
