/*
 * Names the certificate files of a user and derives the pass code that protects a client
 * certificate. A path is the user's certificate folder plus a cleaned file name; the second path
 * function wraps the first and converts its result. The pass code comes from a credential look-up
 * made as a system caller, whose reply is hashed together with the salt, host and port. Result
 * strings belong to the caller, while working buffers are released before returning.
 */
#include "certfile.h"

#include "credcache.h"
#include "digest.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

NTSTATUS PlvCertFile_BuildPath(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Name, ULONG Port,
                               PCSTR Extension, UString* Path)
{
    if (State == NULL || SysUser_GetFolder(State, UserKey, PlvUserFolder_Home, u"Cache\\Certs", Path) < 0)
        return STATUS_NO_MEMORY;
    if (Name == NULL || Name[0] == 0)
        return STATUS_SUCCESS;
    // The limit includes the terminator, so name, port and extension together may take at most 399
    // bytes; anything longer fails instead of being cut.
    CHAR File[400];
    NTSTATUS Status = Port != 0 ? RtlStringCbPrintfA(File, sizeof File, "%s@%d.%s", Name, Port, Extension)
                                : RtlStringCbPrintfA(File, sizeof File, "%s.%s", Name, Extension);
    if (!NT_SUCCESS(Status)) {
        AString_Free(Path);
        return STATUS_NAME_TOO_LONG;
    }
    // Only the file part is cleaned, before it is joined, so the folder keeps its separators while
    // a name such as "a/b" becomes "a_b" and cannot add a folder level.
    Str_ReplaceInvalidNameChars(File, '_', TRUE, FALSE);
    // Length counts bytes, hence the division to reach the last character. A separator is added
    // only if the folder does not already end in one.
    BOOLEAN Separated = Path->Length != 0 && Path->Buffer[Path->Length / sizeof(WCHAR) - 1] == u'\\';
    if ((!Separated && !UString_Append(Path, u"\\", 1)) || !UString_AppendUtf8(Path, File, -1)) {
        AString_Free(Path);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvCertFile_BuildPathW(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Name, ULONG Port,
                                PCSTR Extension, AString* Path)
{
    UString Wide;
    AString_Init(&Wide);
    NTSTATUS Status = PlvCertFile_BuildPath(State, UserKey, Name, Port, Extension, &Wide);
    // Path is assigned only after the wide path was built; the wide copy is freed either way.
    if (NT_SUCCESS(Status) && !AString_AssignUniStrUtf8(Path, (PCUNICODE_STRING)&Wide))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    AString_Free(&Wide);
    return Status;
}

NTSTATUS PlvCertFile_DerivePassCode(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                                    AString* PassCode)
{
    if (State == NULL || UserKey == NULL)
        return STATUS_INVALID_PARAMETER;
    // One block holds the request and, right behind it, the reply, so a single wipe and a single
    // free at the end cover both.
    auto* Request = (PlvCredReply*)Pool_Alloc(2 * sizeof(PlvCredReply), PLV_TAG_MISC);
    if (Request == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvCredReply* Reply = Request + 1;
    // The identity with a digest of the password, never the password itself.
    Request->Flags = PLV_CREDREQ_BY_KEY | PLV_CREDREQ_MD5_HASH;
    Request->DataLength = sizeof(SysuserId);
    RtlCopyMemory(Request->Data, UserKey, sizeof(SysuserId));
    PlvCaller System = {};
    System.IsSystem = TRUE;
    NTSTATUS Status = Cred_FillReply(State, &System, Request, sizeof(PlvCredReply), Reply, sizeof(PlvCredReply));
    if (NT_SUCCESS(Status)) {
        CHAR PortText[12];
        RtlStringCbPrintfA(PortText, sizeof PortText, "%u", Port);
        PCSTR HostText = Host != NULL ? Host : "";
        // Each part with its terminator, so that no two inputs run together.
        Md5Context Context;
        Md5_Init(&Context);
        Md5_Update(&Context, PlvCertPassCodeSalt, (ULONG)strlen(PlvCertPassCodeSalt) + 1);
        Md5_Update(&Context, HostText, (ULONG)strlen(HostText) + 1);
        Md5_Update(&Context, PortText, (ULONG)strlen(PortText) + 1);
        // These two fields are hashed at full width, the reply's data only up to its length.
        // Changing an order or size here changes every pass code, and files stored under the old
        // ones no longer open.
        Md5_Update(&Context, Reply->Domain, sizeof Reply->Domain);
        Md5_Update(&Context, Reply->UserName, sizeof Reply->UserName);
        Md5_Update(&Context, Reply->Data, Reply->DataLength);
        UCHAR Digest[MD_DIGEST_BYTES];
        Md5_Final(Digest, &Context);
        PCHAR Text = NULL;
        ULONG Length = 0;
        // The 16 digest bytes become 24 characters of text. The encoder reports an HRESULT, which
        // is mapped to an NTSTATUS below.
        HRESULT Result = Base64_Encode(Digest, sizeof Digest, &Text, &Length);
        if (Result == PLV_E_NO_MEMORY)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        else if (Result != S_OK)
            Status = STATUS_INTERNAL_ERROR;
        else if (!AString_Assign(PassCode, Text, (LONG)Length))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(Digest, sizeof Digest);
        RtlZeroMemory(&Context, sizeof Context);
        if (Text != NULL) {
            RtlZeroMemory(Text, Length);
            Pool_Free(Text);
        }
    }
    RtlZeroMemory(Request, 2 * sizeof(PlvCredReply));
    Pool_Free(Request);
    return Status;
}
