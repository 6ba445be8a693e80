// What the web check-in library does not build yet refuses plainly: the
// toolbox's new files from the system's templates and its file-type list,
// and asking the server for its language list (the form's locale then
// comes from the user's settings).
#include "webcheckin/formlocation.h"
#include "webcheckin/toolbox.h"

HRESULT CToolBox::SetTemplateFile(IDispatch* FileObj, BSTR FileType, VARIANT_BOOL UseEmptyFile) { return E_NOTIMPL; }

HRESULT CToolBox::BuildFileTypeList(IDispatch* SelectOptions, IDispatch* Document) { return E_NOTIMPL; }

HRESULT QueryServerLocales(IServer* server) { return E_NOTIMPL; }
