// The Libraries folder of the desktop: its items are the user's libraries,
// the .library-ms files of the Libraries known folder, each shown by its name
// without the extension. Binding an item gives its IPersistFolder2, whose
// list opens the library in the shell.
#pragma once

#include "shell/namespace.h"

// "::{031E4825-7B94-4DC3-B131-E946B44C8DD5}".
extern const CLSID CLSID_LibrariesFolder;

// The folder object asked for riid (IShellFolder, IPersist, IPersistFolder,
// IPersistFolder2): what the class's factory makes. Until it is told its
// place it stands at its own class id below the desktop.
HRESULT LibrariesFolder_Create(REFIID riid, void** ppv);
