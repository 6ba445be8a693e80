// File type descriptions (filetypes.h).
#include "prefs/filetypes.h"

#include "support/productkeys.h"
#include "support/resstring.h"
#include "win32/win32case.h"

#include <string>

// Follows the extension's default value to its class and returns that class's default text. If
// either read fails or gives an empty text, string 214 is formatted with the extension in upper
// case, ".abc" going in as ".ABC".
WString FileTypeDescription(const WCHAR* Extension)
{
    WCHAR Class[256] = {}, Description[256] = {};
    if (RegistryKeyHolder(HKEY_CLASSES_ROOT, Extension, NULL).QueryString(NULL, 256, Class) == ERROR_SUCCESS &&
        Class[0] != 0 &&
        RegistryKeyHolder(HKEY_CLASSES_ROOT, Class, NULL).QueryString(NULL, 256, Description) == ERROR_SUCCESS &&
        Description[0] != 0)
        return WString(Description);
    std::u16string Upper = Extension;
    CharUpperBuffW(Upper.data(), (DWORD)Upper.size());
    TResString Text(0);
    Text.Format(214, Upper.c_str());
    return WString(Text.GetText());
}
