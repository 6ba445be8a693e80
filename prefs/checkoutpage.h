// The page "Per Web auschecken": whether the drive takes over documents
// checked out from a server's web pages in the browser, whether it
// overrides the browser's editor, the content types and extensions it
// handles, and its troubleshooting log. Each value is written twice: under
// the Preferences key and under its copy for the browser's low-integrity
// side, which reads it there.
#pragma once

#include "prefs/propsheet.h"
#include "support/wstring.h"

#include <memory>
#include <string>
#include <vector>

// The handled types in list view 1116: content-type items (description,
// registered extension, content type) and extension items (description,
// extension, nothing).
class ContentTypeList {
public:
    explicit ContentTypeList(HWND List) : m_list(List) {}
    void Load();
    // The machine's defaults alone.
    BOOL LoadCommonSettings();
    // The new item's index, or -1.
    int AddItem(const WCHAR* Extension, const WCHAR* ContentType);
    // The number of items; writes ContentTypes, FileExtensions and NpOverride.
    int Save();
    BOOL AddExtension(HWND Owner);

private:
    void AddContentTypes(const std::u16string& List);
    HWND m_list;
};

class ProppageCheckout : public CPropPage {
public:
    ProppageCheckout() : CPropPage(101), ControlFlags(0) {}

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;
    INT_PTR OnDestroy() override;

    std::unique_ptr<ContentTypeList> Types;
    DWORD ControlFlags;
    WString LogFolder;
};

// The description of a content type; its registered extension, if any.
WString ContentTypeExtensions(const WCHAR* ContentType, WString& Extension);
// The user's SID as text, empty when it cannot be found.
std::u16string CurrentUserSidText();
// The pieces of a ";" list, each trimmed of blanks; empty pieces left out.
std::vector<std::u16string> SplitTrimmed(const std::u16string& Text);
