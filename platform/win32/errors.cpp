// Win32 errors: the one table from NTSTATUS codes of the lower layers, and
// the system texts that FormatMessageW gives.
#include "debugapi.h"
#include "imageint.h"

#include "nt/ntmsgtable.h"

#include <cstdio>

namespace {
// Codes that only the registry store gives (kept in its own header).
constexpr NTSTATUS RegistryCorrupt = (NTSTATUS)0xC000014CL;
constexpr NTSTATUS RegistryIoFailed = (NTSTATUS)0xC000014DL;
constexpr NTSTATUS KeyDeleted = (NTSTATUS)0xC000017CL;
// Errors no stand-in gives of its own.
constexpr DWORD ErrorNoSuchLogonSession = 1312;
constexpr DWORD ErrorUserExists = 1316;
constexpr DWORD ErrorNoSystemResources = 1450;
constexpr DWORD ErrorWriteProtect = 19;
constexpr DWORD ErrorBadCommand = 22;
constexpr DWORD ErrorBadLength = 24;
constexpr DWORD ErrorLockViolation = 33;
constexpr DWORD ErrorNetworkBusy = 54;
constexpr DWORD ErrorBadNetResponse = 58;
constexpr DWORD ErrorUnexpectedNetError = 59;
constexpr DWORD ErrorNetNameDeleted = 64;
constexpr DWORD ErrorNetworkAccessDenied = 65;
constexpr DWORD ErrorRequestNotAccepted = 71;
constexpr DWORD ErrorEasNotSupported = 282;
constexpr DWORD ErrorCantWait = 554;
constexpr DWORD ErrorNoAccess = 998;
constexpr DWORD ErrorIoDevice = 1117;
constexpr DWORD ErrorSessionCredentialConflict = 1219;
constexpr DWORD ErrorConnectionAborted = 1236;
constexpr DWORD ErrorAccountRestriction = 1327;
constexpr DWORD ErrorPasswordExpired = 1330;
constexpr DWORD ErrorAccountDisabled = 1331;
constexpr DWORD ErrorInvalidUserBuffer = 1784;
constexpr DWORD ErrorNotAReparsePoint = 4390;
constexpr DWORD ErrorNotConnected = 2250;
// A status of this facility carries a Win32 error in its low word.
constexpr ULONG FacilityNtWin32 = 0x7;

// One row of the status table. Several statuses may share an error, so the mapping cannot be
// turned round.
struct StatusMapping {
    NTSTATUS Status;
    DWORD Error;
};

// Searched from the top, and the first match wins. STATUS_PENDING has to be listed although it is
// a success code: without its row the NT_SUCCESS test in Win32_ErrorFromStatus would turn it into
// ERROR_SUCCESS, and a caller would take an unfinished request for a finished one.
const StatusMapping StatusTable[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NO_SUCH_FILE, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {STATUS_OBJECT_PATH_INVALID, ERROR_BAD_PATHNAME},
    {STATUS_OBJECT_PATH_SYNTAX_BAD, ERROR_BAD_PATHNAME},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_NAME_TOO_LONG, ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
    {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
    {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
    {STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
    {STATUS_DIRECTORY_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
    {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_INSUFFICIENT_RESOURCES, ErrorNoSystemResources},
    {STATUS_NO_MORE_FILES, ERROR_NO_MORE_FILES},
    {STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
    {STATUS_END_OF_FILE, ERROR_HANDLE_EOF},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_DISK_FULL, ERROR_DISK_FULL},
    {STATUS_TOO_MANY_OPENED_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_PENDING, ERROR_IO_PENDING},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_DATA_ERROR, ERROR_CRC},
    {STATUS_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
    {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
    {STATUS_BAD_NETWORK_PATH, ERROR_BAD_NETPATH},
    {STATUS_BAD_NETWORK_NAME, ERROR_BAD_NET_NAME},
    {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
    {STATUS_REQUEST_ABORTED, ERROR_REQUEST_ABORTED},
    {STATUS_USER_EXISTS, ErrorUserExists},
    {STATUS_LOGON_FAILURE, ERROR_LOGON_FAILURE},
    {STATUS_REDIRECTOR_STARTED, ERROR_SERVICE_ALREADY_RUNNING},
    {STATUS_REDIRECTOR_NOT_STARTED, ERROR_PATH_NOT_FOUND},
    {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
    {STATUS_NOT_SAME_DEVICE, ERROR_NOT_SAME_DEVICE},
    {STATUS_MEDIA_WRITE_PROTECTED, ErrorWriteProtect},
    {STATUS_INVALID_DEVICE_STATE, ErrorBadCommand},
    {STATUS_INFO_LENGTH_MISMATCH, ErrorBadLength},
    {STATUS_FILE_LOCK_CONFLICT, ErrorLockViolation},
    {STATUS_LOCK_NOT_GRANTED, ErrorLockViolation},
    {STATUS_RANGE_NOT_LOCKED, ERROR_NOT_LOCKED},
    {STATUS_ACCESS_VIOLATION, ErrorNoAccess},
    {STATUS_INVALID_USER_BUFFER, ErrorInvalidUserBuffer},
    {STATUS_IO_DEVICE_ERROR, ErrorIoDevice},
    {STATUS_EAS_NOT_SUPPORTED, ErrorEasNotSupported},
    {STATUS_NOT_A_REPARSE_POINT, ErrorNotAReparsePoint},
    {STATUS_CANT_WAIT, ErrorCantWait},
    {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD},
    {STATUS_DLL_NOT_FOUND, ERROR_MOD_NOT_FOUND},
    {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
    {STATUS_CONNECTION_REFUSED, ERROR_CONNECTION_REFUSED},
    {STATUS_NETWORK_UNREACHABLE, ERROR_NETWORK_UNREACHABLE},
    {STATUS_HOST_UNREACHABLE, ERROR_HOST_UNREACHABLE},
    {STATUS_CONNECTION_RESET, ErrorNetNameDeleted},
    {STATUS_NETWORK_NAME_DELETED, ErrorNetNameDeleted},
    {STATUS_ALREADY_DISCONNECTED, ErrorNotConnected},
    {STATUS_CONNECTION_ABORTED, ErrorConnectionAborted},
    {STATUS_NETWORK_BUSY, ErrorNetworkBusy},
    {STATUS_INVALID_NETWORK_RESPONSE, ErrorBadNetResponse},
    {STATUS_UNEXPECTED_NETWORK_ERROR, ErrorUnexpectedNetError},
    {STATUS_NETWORK_ACCESS_DENIED, ErrorNetworkAccessDenied},
    {STATUS_REQUEST_NOT_ACCEPTED, ErrorRequestNotAccepted},
    {STATUS_NETWORK_CREDENTIAL_CONFLICT, ErrorSessionCredentialConflict},
    {STATUS_WRONG_PASSWORD, ERROR_INVALID_PASSWORD},
    {STATUS_NO_SUCH_USER, ERROR_NO_SUCH_USER},
    {STATUS_NO_SUCH_LOGON_SESSION, ErrorNoSuchLogonSession},
    {STATUS_ACCOUNT_RESTRICTION, ErrorAccountRestriction},
    {STATUS_PASSWORD_EXPIRED, ErrorPasswordExpired},
    {STATUS_ACCOUNT_DISABLED, ErrorAccountDisabled},
    {STATUS_ACCOUNT_LOCKED_OUT, ERROR_ACCOUNT_LOCKED_OUT},
    {RegistryCorrupt, ERROR_REGISTRY_CORRUPT},
    {RegistryIoFailed, ERROR_CANTWRITE},
    {KeyDeleted, ERROR_KEY_DELETED},
};

// A system message as FormatMessageW gives it, with its closing line break included.
struct ErrorText {
    DWORD Error;
    const WCHAR* Text;
};

// Covers fewer errors than StatusTable can produce. ERROR_IO_PENDING, for one, has no row, and
// asking for its text fails with ERROR_MR_MID_NOT_FOUND. No text here holds a '%', so the result
// is the same whether or not inserts are expanded; a new text with a '%' would end that.
const ErrorText ErrorTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, u"Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, u"The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_NO_MORE_FILES, u"There are no more files.\r\n"},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, u"Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, u"The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_NEGATIVE_SEEK, u"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid.\r\n"},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, u"The system could not find the environment option that was entered.\r\n"},
    {ERROR_MORE_DATA, u"More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, u"No more data is available.\r\n"},
    {ERROR_DIRECTORY, u"The directory name is invalid.\r\n"},
    {ERROR_INVALID_FLAGS, u"Invalid flags.\r\n"},
    {ERROR_CANTWRITE, u"The configuration registry key could not be written.\r\n"},
    {ERROR_REGISTRY_CORRUPT, u"The structure of one of the files containing registry data is corrupt.\r\n"},
    {ERROR_KEY_DELETED, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The specified resource name cannot be found in the image file.\r\n"},
    {ERROR_INVALID_ACCOUNT_NAME, u"The name provided is not a properly formed account name.\r\n"},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found.\r\n"},
    {ERROR_BAD_EXE_FORMAT, u"The file is not a valid module.\r\n"},
    {ERROR_DLL_INIT_FAILED, u"A dynamic link library (DLL) initialization routine failed.\r\n"},
};
}

DWORD Win32_ErrorFromStatus(NTSTATUS Status)
{
    // The table goes first so that a listed status keeps its own error, even where one of the
    // general rules below would also apply.
    for (const auto& M : StatusTable)
        if (M.Status == Status)
            return M.Error;
    // Success and informational codes without a row become plain success. Warning codes do not
    // pass this test and need a row.
    if (NT_SUCCESS(Status))
        return ERROR_SUCCESS;
    // The mask drops the severity and flag bits above the facility. For 0xC0070005 the upper half
    // is 0xC007, the mask leaves 7, and the low word gives error 5.
    if ((((ULONG)Status >> 16) & 0xFFF) == FacilityNtWin32)
        return (ULONG)Status & 0xFFFF;
    // No nearer error: the status itself goes to the log, where it can be read.
    char Line[80];
    // The line takes 61 bytes with its terminator, so it fits the buffer; a longer wording must
    // still do so.
    snprintf(Line, sizeof Line, "Win32_ErrorFromStatus: no Win32 error for status 0x%08X\n", (unsigned)Status);
    OutputDebugStringA(Line);
    return ERROR_MR_MID_NOT_FOUND;
}

namespace {

// The text of Id in a message table's data (nt/ntmsgtable.h), read inside it.
bool TableText(const std::vector<BYTE>& Table, DWORD Id, std::u16string& Text)
{
    // Walks the records one after another: a header that begins with the id and the text length,
    // then the text, then padding. The condition asks for room for a whole header, so an empty
    // table or a short tail ends the search without a read past the end.
    for (size_t At = 0; At + PlvMessageEntryHeader <= Table.size();) {
        DWORD EntryId, Length;
        // The fields are copied out because a byte vector's contents are read here as numbers, and
        // memcpy needs neither alignment nor a matching type.
        memcpy(&EntryId, Table.data() + At, sizeof EntryId);
        memcpy(&Length, Table.data() + At + 4, sizeof Length);
        At += PlvMessageEntryHeader;
        // Compares with the bytes that remain, and does not add Length to At, so a huge length
        // cannot wrap round. At is at most the table size here, so the subtraction cannot wrap
        // either. A length that is too large ends the whole search, since the next record could
        // not be located.
        if (Length > Table.size() - At)
            return false;
        if (EntryId == Id) {
            // The stored text is single-byte in code page 1252 and is taken by its length, without
            // looking for a terminator.
            Text = Win32_Widen(std::string_view((const char*)Table.data() + At, Length), 1252);
            return true;
        }
        // Texts are padded to a multiple of four: 5 bytes advance by 8, and 8 bytes advance by 8.
        // The last step may go past the end of the table, which the loop condition then catches.
        At += (Length + 3) & ~(size_t)3;
    }
    return false;
}

// The message with its inserts and escapes expanded.
std::u16string Expand(const std::u16string& Text, const ULONG_PTR* Arguments)
{
    std::u16string Out;
    for (size_t i = 0; i < Text.size(); i++) {
        // Ordinary characters are copied, and so is a '%' that ends the text, as nothing follows
        // it to name an insert or an escape.
        if (Text[i] != u'%' || i + 1 == Text.size()) {
            Out += Text[i];
            continue;
        }
        WCHAR C = Text[++i];
        if (C >= u'1' && C <= u'9') {
            size_t Number = C - u'0';
            // A second digit belongs to the number, so "%12" is insert 12 and not insert 1
            // followed by "2". Inserts therefore run from 1 to 99.
            if (i + 1 < Text.size() && Text[i + 1] >= u'0' && Text[i + 1] <= u'9')
                Number = Number * 10 + (Text[++i] - u'0');
            // An insert without a format of its own is a string.
            std::u16string Spec = u"s";
            size_t Close;
            // For "%1!u!" the format is "u" and i stops on the closing '!', which the loop then
            // steps over. If there is no closing '!', the first one stays as ordinary text and the
            // insert is a string.
            if (i + 1 < Text.size() && Text[i + 1] == u'!' && (Close = Text.find(u'!', i + 2)) != std::u16string::npos) {
                Spec = Text.substr(i + 2, Close - i - 2);
                i = Close;
            }
            // Inserts count from 1 and the array from 0. The length of the array is not known
            // here, so the caller must supply an entry for the highest number the message uses.
            ULONG_PTR Argument = Arguments[Number - 1];
            // Strings are appended directly, so their length is not bound by the Piece buffer
            // below. A null pointer shows as "(null)".
            if (Spec == u"s" || Spec == u"ws") {
                Out += Argument != 0 ? (const WCHAR*)Argument : u"(null)";
                continue;
            }
            std::u16string Format = u"%" + Spec;
            WCHAR Piece[512];
            _snwprintf(Piece, 512, Format.c_str(), Argument);
            // A result that fills the buffer may come back without a terminator, so one is set
            // here; a formatted insert is thus cut at 511 characters.
            Piece[511] = 0;
            Out += Piece;
        } else if (C == u'0') {
            // "%0" ends the message at once, and whatever follows it in the text is dropped, a
            // closing line break included.
            break;
        } else if (C == u'n') {
            Out += u"\r\n";
        } else if (C == u'r') {
            Out += u'\r';
        } else if (C == u't') {
            Out += u'\t';
        } else if (C == u'b') {
            Out += u' ';
        } else {
            // Any other character after '%' stands for itself, which is how "%%" gives "%" and
            // "%!" gives "!".
            Out += C;
        }
    }
    return Out;
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments)
{
    (void)dwLanguageId;
    // Flags outside this set are refused and not ignored, so a caller asking for a message from a
    // string, for example, gets ERROR_INVALID_PARAMETER.
    const DWORD Supported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    const bool Inserts = !(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS);
    // At least one source must be named. Unless inserts are ignored, the arguments must come as an
    // array, even for a message without inserts, because Expand reads them as ULONG_PTR values and
    // not as a va_list.
    if ((dwFlags & ~Supported) != 0 || !(dwFlags & (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE)) ||
        lpBuffer == NULL || (Inserts && (!(dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) || Arguments == NULL))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string Text;
    bool Found = false;
    // The error to report if no source has the message; it changes with the source that was
    // searched last.
    DWORD Missing = ERROR_MR_MID_NOT_FOUND;
    // The module's own table is searched before the system texts, so with both flags a module's
    // message hides a system message of the same id.
    if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) {
        std::vector<BYTE> Table;
        if (!Win32Module_MessageTable((HMODULE)lpSource, Table) || Table.empty())
            Missing = ERROR_RESOURCE_TYPE_NOT_FOUND;
        else
            Found = TableText(Table, dwMessageId, Text);
    }
    if (!Found && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        for (const auto& T : ErrorTexts)
            if (T.Error == dwMessageId) {
                Text = T.Text;
                Found = true;
            }
        // Once the system texts have been searched, the failure is a missing message, even if the
        // module had no table at all.
        Missing = ERROR_MR_MID_NOT_FOUND;
    }
    if (!Found) {
        SetLastError(Missing);
        return 0;
    }
    // Expansion comes before the length is taken, since inserts change it and both the size check
    // and the allocation depend on the final text.
    if (Inserts)
        Text = Expand(Text, (const ULONG_PTR*)Arguments);
    DWORD Length = (DWORD)Text.size();
    WCHAR* Out;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // In this mode nSize is a minimum: a text of 19 characters with nSize 0 gets room for 20,
        // and with nSize 100 it gets room for 100.
        DWORD Chars = Length + 1 > nSize ? Length + 1 : nSize;
        // In this mode lpBuffer is really the address of a pointer, which receives this block. The
        // caller owns the block and releases it with LocalFree.
        Out = (WCHAR*)LocalAlloc(LPTR, Chars * sizeof(WCHAR));
        if (Out == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *(WCHAR**)lpBuffer = Out;
    } else {
        // nSize counts characters including the terminator: "Access is denied." with its line
        // break has 19, so 20 are needed. A short buffer is left unwritten; the text is not cut to
        // fit.
        if (nSize < Length + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        Out = lpBuffer;
    }
    // The terminator is copied with the text, but the returned length leaves it out.
    memcpy(Out, Text.c_str(), (Length + 1) * sizeof(WCHAR));
    return Length;
}

// Sends the text to the standard error stream as narrow characters and adds no line break, so the
// caller supplies one. A null string writes nothing. The flush brings the text out at once even
// where the stream has been given a buffer.
void OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString == NULL)
        return;
    std::string Text = Win32_Narrow(lpOutputString);
    fputs(Text.c_str(), stderr);
    fflush(stderr);
}
