// Texts of the client's data files and a saved object in global memory:
// the HTML pages load their formatting templates and fill placeholders in
// them; the workers re-create objects from their saved images.
#pragma once

#include "support/narrowstring.h"

// The file of the name from the client's data folder (the Location key's
// "Data.LVClient", else the library's data folder for the language) as
// ReadTextFile with encoding 0 reads it. A path that would exceed
// MAX_PATH characters is refused, never cut.
HRESULT LoadDataFileText(AString& text, const WCHAR* fileName);
// The file's bytes, as UTF-8 when it is UTF-16 (a mark FF FE, or encoding
// 16 without one); encoding 8 and 0 keep the bytes as they are.
HRESULT ReadTextFile(AString& text, const WCHAR* path, int encoding);
// Every occurrence of find, left to right and not overlapping, replaced:
// S_FALSE when there is none; with percentEncode the replacement goes in
// percent-encoded (letters, digits and - _ . ~ stay); E_OUTOFMEMORY.
HRESULT ReplaceAll(AString& text, const char* find, const char* replacement, BOOL percentEncode);
// The object loaded through IPersistStream from a stream over the memory,
// which the stream frees when deleteOnRelease is set.
HRESULT LoadObjectFromHGlobalStream(HGLOBAL block, BOOL deleteOnRelease, IUnknown* object);
