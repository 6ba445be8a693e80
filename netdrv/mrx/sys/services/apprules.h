// Application rules by process image name: editors save documents in very
// different ways, so the create, close, upload and check-in paths ask these
// predicates about the program behind a request. Image names are the last
// component of the process image ("WINWORD.EXE"), compared ignoring case.
// The built-in tables are fixed; the configured lists are the device
// state's application lists (an absent list is empty), read without a lock.
// Every predicate answers FALSE for a missing input.
#pragma once

#include "nt/nt.h"

#include "devstate.h"

// Characters of an image name, terminator excluded.
constexpr ULONG PLV_IMAGE_NAME_CHARS = 62;

// ---- Built-in tables ----
// Equal ignoring case; or the table name has no extension and the image is
// it plus ".exe".
BOOLEAN ImageName_Equals(PCWSTR TableName, PCWSTR Image);
BOOLEAN ImageName_IsOfficeApp(PCWSTR Image);
BOOLEAN ImageName_IsAcrobat(PCWSTR Image);
BOOLEAN ImageName_IsAutoDeferName(PCWSTR Image);
BOOLEAN ImageName_IsExplorerOrOutlook(PCWSTR Image);
BOOLEAN ImageName_IsOutlook(PCWSTR Image);
// Acrobat, or listed as safe-save.
BOOLEAN ImageName_IsSafeSaveOrAcrobat(PlvDeviceState* State, PCWSTR Image);
// Office, or ImageName_IsSafeSaveOrAcrobat.
BOOLEAN ImageName_IsSafeSaveApp(PlvDeviceState* State, PCWSTR Image);

// ---- Configured lists ----
// One configured item names the image (UTF-8): equal; or an item without
// extension is the image without ".exe"; or both extensions equal and the
// parts before them each hold a further dot, the parts after those dots
// equal (or the item's is "*" and the image's is an extension of the MIME
// table) and the parts before them equal (or the item's is "*").
BOOLEAN AppList_MatchName(PCSTR Item, PCSTR Image);
// The image is listed in List; names of 80 bytes or more never are.
BOOLEAN AppList_IsListed(PlvDeviceState* State, PlvAppList List, PCWSTR Image);
// An image holding U+202E (right-to-left override) is unsafe whatever the list says.
BOOLEAN AppList_IsUnsafeApp(PlvDeviceState* State, PCWSTR Image);
// FALSE for a safe-save application; TRUE when the synchronous-read list
// is absent or the name too long for it; else TRUE unless listed.
BOOLEAN AppList_IsNotSyncReadApp(PlvDeviceState* State, PCWSTR Image);
// The name's extension (without its dot, shorter than 16 characters) is one
// of the temporary-file extensions, compared whole, ignoring case.
BOOLEAN AppList_IsTempExtension(PlvDeviceState* State, PCUNICODE_STRING Name);

// ---- Temporary names ----
// Office temporary saves: ".tmp" after more than six hexadecimal digits
// (of the part after the last ']' of a long "[...]" name). With Image the
// name counts only for an Office image.
BOOLEAN Name_IsTempByPattern(PCUNICODE_STRING Name, PCWSTR Image);
// The temporary names of further applications (see the source); with Image
// the name counts only for Acrobat or a safe-save application, and never
// for a silent check-in open of the shell or the mail program.
BOOLEAN Name_IsTempByAppPattern(PlvDeviceState* State, PCUNICODE_STRING Name, PCWSTR Image, BOOLEAN SilentCheckin);
BOOLEAN Name_IsTemp(PlvDeviceState* State, PCUNICODE_STRING Name);
// AdminOptions bit 0x2 and an extension that is only the dot, or begins
// with a letter or digit and is not "TMP".
BOOLEAN Name_HasNonTmpExtension(PCUNICODE_STRING Name);

// AdminOptions bits of the rules.
constexpr ULONG PLV_ADMIN_NON_TMP_EXTENSIONS = 0x2;
constexpr ULONG PLV_ADMIN_ANY_TMP_IS_TEMP = 0x400;
constexpr ULONG PLV_ADMIN_FOLDER_PICTURES = 0x1000;
