// A downloaded mail message turned into one message file beside its
// folder: the native message part moved into place, or else the outside
// conversion object writing the file from the mail's properties and
// attachments; the folder is then removed by the guarded tree delete.
#pragma once

#include "support/wstring.h"

class CLvObjMailMessageDownloader;

// Bits of the registry value NonFileDownloadFlags (LvOstra\Settings).
constexpr DWORD NonFileDownload_BuildFile = 0x1;
constexpr DWORD NonFileDownload_KeepFolder = 0x2;
constexpr DWORD NonFileDownload_NoLibraryWarning = 0x10;

// The value, read once per process and then kept.
DWORD NonFileDownloadFlags_Get();
// The kept value forgotten, so that the next use reads the registry again.
void NonFileDownloadFlags_Reset();

// path: the mail download's output path (a file in the mail's folder),
// made the message file's path. silent suppresses the warning box about
// the missing conversion library. 0, LVOSTR_E_MODNOTFOUND when the user
// stopped at that box, or the failure the conversion reported.
int BuildMailMessageFile(CLvObjMailMessageDownloader* downloader, WString& path, BOOL silent);
