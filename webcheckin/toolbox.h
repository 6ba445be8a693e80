// The toolbox of the form's scripts (icons, new files from templates,
// valid file names, the file-type list), and the document filters that
// decide whether a form may offer link extraction or property parsing.
#pragma once

#include "lvwebcheckinui.h"

#include "support/dispatchroot.h"
#include "support/wstring.h"

class CToolBox : public MyIDispatchImpl<IToolBox, IID_IToolBox, LIBID_LvWebCheckinUILib> {
public:
    // The icon of an item (or the file of a picture): a relative web path,
    // or a local file given the name "PictureName" (a bare file name: one
    // with a path separator or ".." is refused).
    HRESULT GetPictureURL(IDispatch* Picture, VARIANT flags, BSTR* URL) override;
    HRESULT SetTemplateFile(IDispatch* FileObj, BSTR FileType, VARIANT_BOOL UseEmptyFile) override;
    // The title and the content type's extension made a valid file name;
    // "_" put before the title while a file of that name exists, when asked.
    HRESULT CreateValidFileName(BSTR FileTitle, BSTR FileType, VARIANT_BOOL NameMustNotExist, BSTR* Filename) override;
    HRESULT BuildFileTypeList(IDispatch* SelectOptions, IDispatch* Document) override;
    HRESULT FolderContainsFile(IDispatch* FolderObj, LONG* Result) override;
};

// A new toolbox for the page.
HRESULT ToolBox_Create(IToolBox** out);
// The value of a name in an option text of ";"-separated "name=value"
// entries: the text after the first "name=" up to the next ";".
bool ToolBox_Option(const WCHAR* options, const WCHAR* name, WString& value);

// A content handler serves the extension, or a document filter of the
// extension (or of ".*") can extract links and its object says CanRun.
bool DocFilterCanExtractLinks(const WCHAR* extension);
// A document filter of the extension (or of ".*") can parse properties
// and its object says CanRun.
bool DocFilterCanParseProps(const WCHAR* extension);
