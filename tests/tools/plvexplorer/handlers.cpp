/*
 * Finds the shell extension handlers that the registry names for a path. ClassesOf turns the path
 * into class keys, the most specific first, and HandlersOf and DropHandlerOf walk them in that
 * order under HKEY_CLASSES_ROOT, so the order decides which key a handler is credited to and which
 * drop handler wins.
 */
#include "handlers.h"

#include <algorithm>

namespace {
// False also for an empty text, a value that isn't a string and one too long for the buffer;
// REG_EXPAND_SZ is not expanded.
bool DefaultText(HKEY Key, const std::u16string& SubKey, std::u16string& Text)
{
    HKEY Opened = NULL;
    if (RegOpenKeyExW(Key, SubKey.c_str(), 0, KEY_READ, &Opened) != ERROR_SUCCESS)
        return false;
    WCHAR Buffer[260];
    // Holds back one character, because registry strings may be stored without their terminator;
    // Size returns in bytes, so an unterminated "ab" gives 4 and the zero goes to index 2.
    DWORD Size = sizeof Buffer - sizeof(WCHAR);
    DWORD Type = 0;
    LSTATUS Status = RegQueryValueExW(Opened, NULL, NULL, &Type, (LPBYTE)Buffer, &Size);
    RegCloseKey(Opened);
    if (Status != ERROR_SUCCESS || (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return false;
    Buffer[Size / sizeof(WCHAR)] = 0;
    Text = Buffer;
    return !Text.empty();
}

std::u16string Lower(std::u16string Text)
{
    for (char16_t& C : Text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return Text;
}
}

std::vector<std::u16string> ClassesOf(const std::u16string& Path, DWORD Attributes)
{
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
        bool Root = Path.size() == 3 && Path[1] == u':' && Path[2] == u'\\';
        return {Root ? u"Drive" : u"Directory", u"Folder"};
    }
    std::vector<std::u16string> Classes;
    // Looking for either character keeps a folder's dot from counting: "C:\a.b\c" stops at the
    // backslash and gets only "*".
    size_t Dot = Path.find_last_of(u".\\");
    if (Dot != std::u16string::npos && Path[Dot] == u'.') {
        std::u16string Extension = Path.substr(Dot), ProgId;
        // The ProgId replaces the extension as the class; the extension itself stands only when it
        // names none.
        Classes.push_back(DefaultText(HKEY_CLASSES_ROOT, Extension, ProgId) ? ProgId : Extension);
    }
    Classes.push_back(u"*");
    return Classes;
}

std::vector<std::u16string> SubkeysOf(HKEY Key)
{
    std::vector<std::u16string> Names;
    WCHAR Name[260];
    for (DWORD Index = 0;; Index++) {
        // RegEnumKeyExW overwrites Length with the name's length, so it must be reset on each
        // round.
        DWORD Length = 260;
        if (RegEnumKeyExW(Key, Index, Name, &Length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        Names.emplace_back(Name, Length);
    }
    std::stable_sort(Names.begin(), Names.end(),
                     [](const std::u16string& A, const std::u16string& B) { return Lower(A) < Lower(B); });
    return Names;
}

bool ClassOfDefault(HKEY Key, const std::u16string& SubKey, CLSID& Class)
{
    std::u16string Text;
    return DefaultText(Key, SubKey, Text) && SUCCEEDED(CLSIDFromString(Text.c_str(), &Class));
}

std::vector<Handler> HandlersOf(const std::vector<std::u16string>& Classes, const std::u16string& Kind)
{
    std::vector<Handler> Found;
    for (const std::u16string& Key : Classes) {
        HKEY Handlers = NULL;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (Key + u"\\ShellEx\\" + Kind).c_str(), 0, KEY_READ, &Handlers) !=
            ERROR_SUCCESS)
            continue;
        for (const std::u16string& Name : SubkeysOf(Handlers)) {
            Handler H = {{}, Key, Name};
            // The CLSID may be the subkey's name or, failing that, its default value; a subkey
            // with neither is passed over.
            if (FAILED(CLSIDFromString(Name.c_str(), &H.Class)) && !ClassOfDefault(Handlers, Name, H.Class))
                continue;
            // A handler registered under both "Directory" and "Folder" is kept once, with
            // "Directory" as its key.
            if (std::none_of(Found.begin(), Found.end(), [&](const Handler& F) { return F.Class == H.Class; }))
                Found.push_back(H);
        }
        RegCloseKey(Handlers);
    }
    return Found;
}

bool DropHandlerOf(const std::vector<std::u16string>& Classes, Handler& Found)
{
    for (const std::u16string& Key : Classes)
        if (ClassOfDefault(HKEY_CLASSES_ROOT, Key + u"\\ShellEx\\DropHandler", Found.Class)) {
            Found.Key = Key;
            Found.Name = u"DropHandler";
            return true;
        }
    return false;
}
