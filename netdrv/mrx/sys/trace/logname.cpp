// Names of create dispositions, create options, access and share masks, file
// attributes and NTSTATUS codes, as trace lines print them.
#include "logname.h"

#include "astring.h"

namespace {

// One row of a mask table. The rows are walked from top to bottom, so their order is the order of
// the names in the printed text, and a bit may have several rows.
struct BitName {
    ULONG Bit;
    PCSTR Name;
};

// The rows are not in numeric order, and the printed text shows that: 0x1008 gives
// "DeleteOnClose+NoIntermediateBuffering" because the 0x1000 row stands above the 0x8 row. Sorting
// the table would change the trace text and fail the tests.
const BitName CreateOptionNames[] = {
    {0x1, "DirectoryFile"},
    {0x2, "WriteThrough"},
    {0x4, "SequentialOnly"},
    {0x1000, "DeleteOnClose"},
    {0x8, "NoIntermediateBuffering"},
    {0x10, "SynchronousIoAlert"},
    {0x20, "SynchronousIoNonAlert"},
    {0x40, "NonDirectoryFile"},
    {0x80, "CreateTreeConnection"},
    {0x100, "CompleteIfOplocked"},
    {0x200, "NoEAKnowledge"},
    {0x800, "RandomAccess"},
    {0x2000, "OpenByFileID"},
    {0x4000, "OpenForBackupIntent"},
    {0x8000, "NoCompression"},
    {0x400, "OpenRemoteInstance"},
    {0x10000, "OpenRequiringOplock"},
    {0x20000, "DisallowExclusive"},
    {0x100000, "ReserveOpfilter"},
    {0x200000, "OpenReparsePoint"},
    {0x400000, "OpenNoRecall"},
    {0x800000, "OpenForFreeSpaceQuery"},
};

// Execute and Traverse share one bit; both names are written.
const BitName AccessNames[] = {
    {0x1, "ReadData"},
    {0x2, "WriteData"},
    {0x4, "AppendData"},
    {0x80, "ReadAttributes"},
    {0x100, "WriteAttributes"},
    {0x8, "ReadEA"},
    {0x10, "WriteEA"},
    {0x40, "DeleteChild"},
    {0x10000, "Delete"},
    {0x20, "Execute"},
    {0x20, "Traverse"},
    {0x100000, "Synchronize"},
    {0x20000, "ReadControl"},
    {0x40000, "WriteDAC"},
    {0x80000, "WriteOwner"},
};

// Share value 7 matches the three rows and prints "Read+Write+Delete"; 3 prints "Read+Write".
const BitName ShareNames[] = {
    {0x1, "Read"},
    {0x2, "Write"},
    {0x4, "Delete"},
};

// The four Lv bits are the driver's own directory-entry bits: locked,
// associated collection, hidden by the server's client data, generated entry.
const BitName AttributeNames[] = {
    {0x1, "R"},
    {0x2, "H"},
    {0x4, "S"},
    {0x10, "D"},
    {0x20, "A"},
    {0x80, "N"},
    {0x100, "T"},
    {0x200, "SF"},
    {0x400, "RP"},
    {0x800, "C"},
    {0x1000, "O"},
    {0x2000, "NI"},
    {0x4000, "E"},
    {0x10000, "V"},
    {0x1000000, "LvL"},
    {0x2000000, "LvP"},
    {0x4000000, "LvH"},
    {0x8000000, "LvW"},
};

// An empty text (no named bit, or no memory) is returned as "".
template <SIZE_T N>
PCSTR AppendBitNames(ULONG Value, const BitName (&Table)[N], PCSTR NoneText, AString* Text)
{
    // Without a text object there is no place to build names, so the caller gets the static empty
    // string and can still print the result.
    if (Text == NULL)
        return "";
    // Zero matches no row, so it is answered before the loop with the table's own word. This keeps
    // "no bit set" apart from "only unnamed bits set": access 0 prints "(None)", while access
    // 0x80000000 prints an empty text.
    if (Value == 0) {
        AString_Append(Text, NoneText, -1);
        // The buffer is still NULL when no append has succeeded yet, and callers are promised a
        // printable pointer.
        return Text->Buffer != NULL ? Text->Buffer : "";
    }
    // The loop does not stop at the first hit, and it does not clear bits it has named; that is
    // how access 0x20 yields both "Execute" and "Traverse".
    for (const BitName& Entry : Table) {
        if ((Value & Entry.Bit) != 0) {
            AString_Append(Text, Entry.Name, -1);
            // The separator goes after a name without knowing whether another follows, so the last
            // one is left over for the trim after the loop. For 0x21 the text is
            // "DirectoryFile+SynchronousIoNonAlert+" at that point.
            AString_Append(Text, "+", 1);
        }
    }
    AString_TrimRightChar(Text, '+');
    // The pointer belongs to Text: it is good only until Text is changed or freed, and the caller
    // must not free it separately.
    return Text->Buffer != NULL ? Text->Buffer : "";
}

// Builds the constant and its printed name from one word, so the two cannot drift apart:
// STATUS_NAME(TIMEOUT) becomes {STATUS_TIMEOUT, "TIMEOUT"}. The argument is pasted and quoted as
// written, without macro expansion.
#define STATUS_NAME(Name) {STATUS_##Name, #Name}

// Name points at a string literal, so a name handed out from this table stays valid for the life
// of the module and is not freed.
struct StatusName {
    NTSTATUS Status;
    PCSTR Name;
};

// Searched from the top for an exact code, so the order carries no meaning unless two constants
// share a value; then the upper row wins.
const StatusName StatusNames[] = {
    STATUS_NAME(SUCCESS),
    STATUS_NAME(ABANDONED),
    STATUS_NAME(TIMEOUT),
    STATUS_NAME(PENDING),
    STATUS_NAME(REPARSE),
    STATUS_NAME(MORE_ENTRIES),
    STATUS_NAME(SOME_NOT_MAPPED),
    STATUS_NAME(NO_QUOTAS_FOR_ACCOUNT),
    STATUS_NAME(RESOURCE_REQUIREMENTS_CHANGED),
    STATUS_NAME(PROCESS_NOT_IN_JOB),
    STATUS_NAME(RECEIVE_PARTIAL),
    STATUS_NAME(WAS_UNLOCKED),
    STATUS_NAME(BUFFER_OVERFLOW),
    STATUS_NAME(NO_MORE_FILES),
    STATUS_NAME(NO_MORE_ENTRIES),
    STATUS_NAME(NO_DATA_DETECTED),
    STATUS_NAME(REDIRECTOR_HAS_OPEN_HANDLES),
    STATUS_NAME(ALREADY_DISCONNECTED),
    STATUS_NAME(NO_TXF_METADATA),
    STATUS_NAME(UNSUCCESSFUL),
    STATUS_NAME(NOT_IMPLEMENTED),
    STATUS_NAME(INVALID_INFO_CLASS),
    STATUS_NAME(INFO_LENGTH_MISMATCH),
    STATUS_NAME(INVALID_HANDLE),
    STATUS_NAME(INVALID_PARAMETER),
    STATUS_NAME(NO_SUCH_FILE),
    STATUS_NAME(INVALID_DEVICE_REQUEST),
    STATUS_NAME(END_OF_FILE),
    STATUS_NAME(MORE_PROCESSING_REQUIRED),
    STATUS_NAME(NO_MEMORY),
    STATUS_NAME(ACCESS_DENIED),
    STATUS_NAME(BUFFER_TOO_SMALL),
    STATUS_NAME(INVALID_PARAMETER_MIX),
    STATUS_NAME(OBJECT_NAME_NOT_FOUND),
    STATUS_NAME(OBJECT_NAME_COLLISION),
    STATUS_NAME(OBJECT_PATH_INVALID),
    STATUS_NAME(OBJECT_PATH_NOT_FOUND),
    STATUS_NAME(DATA_ERROR),
    STATUS_NAME(SHARING_VIOLATION),
    STATUS_NAME(QUOTA_EXCEEDED),
    STATUS_NAME(LOCK_NOT_GRANTED),
    STATUS_NAME(NO_SUCH_LOGON_SESSION),
    STATUS_NAME(PRIVILEGE_NOT_HELD),
    STATUS_NAME(USER_EXISTS),
    STATUS_NAME(NO_SUCH_USER),
    STATUS_NAME(LOGON_FAILURE),
    STATUS_NAME(PASSWORD_EXPIRED),
    STATUS_NAME(SERVER_DISABLED),
    STATUS_NAME(INSUFFICIENT_RESOURCES),
    STATUS_NAME(MEDIA_WRITE_PROTECTED),
    STATUS_NAME(IO_TIMEOUT),
    STATUS_NAME(NOT_SUPPORTED),
    STATUS_NAME(BAD_NETWORK_PATH),
    STATUS_NAME(INVALID_NETWORK_RESPONSE),
    STATUS_NAME(UNEXPECTED_NETWORK_ERROR),
    STATUS_NAME(NETWORK_ACCESS_DENIED),
    STATUS_NAME(BAD_NETWORK_NAME),
    STATUS_NAME(NET_WRITE_FAULT),
    STATUS_NAME(FILE_RENAMED),
    STATUS_NAME(INTERNAL_DB_CORRUPTION),
    STATUS_NAME(INTERNAL_ERROR),
    STATUS_NAME(INVALID_USER_BUFFER),
    STATUS_NAME(REDIRECTOR_STARTED),
    STATUS_NAME(FILE_CORRUPT_ERROR),
    STATUS_NAME(NOT_A_DIRECTORY),
    STATUS_NAME(NAME_TOO_LONG),
    STATUS_NAME(PROCESS_IS_TERMINATING),
    STATUS_NAME(CANCELLED),
    STATUS_NAME(CANNOT_DELETE),
    STATUS_NAME(REMOTE_DISCONNECT),
    STATUS_NAME(LINK_FAILED),
    STATUS_NAME(UNRECOGNIZED_VOLUME),
    STATUS_NAME(SHARED_IRQ_BUSY),
    STATUS_NAME(LOG_FILE_FULL),
    STATUS_NAME(NETWORK_CREDENTIAL_CONFLICT),
    STATUS_NAME(NO_USER_SESSION_KEY),
    STATUS_NAME(CONNECTION_DISCONNECTED),
    STATUS_NAME(CONNECTION_RESET),
    STATUS_NAME(TRANSACTION_ABORTED),
    STATUS_NAME(PASSWORD_MUST_CHANGE),
    STATUS_NAME(NOT_FOUND),
    STATUS_NAME(RETRY),
    STATUS_NAME(CONNECTION_REFUSED),
    STATUS_NAME(ADDRESS_NOT_ASSOCIATED),
    STATUS_NAME(NETWORK_UNREACHABLE),
    STATUS_NAME(HOST_UNREACHABLE),
    STATUS_NAME(REQUEST_ABORTED),
    STATUS_NAME(CONNECTION_ABORTED),
    STATUS_NAME(VALIDATE_CONTINUE),
    STATUS_NAME(NOT_A_REPARSE_POINT),
    STATUS_NAME(ONLY_IF_CONNECTED),
    STATUS_NAME(NETWORK_SESSION_EXPIRED),
    STATUS_NAME(STACK_BUFFER_OVERRUN),
    STATUS_NAME(AUTHENTICATION_FIREWALL_FAILED),
    STATUS_NAME(CTX_LICENSE_EXPIRED),
    STATUS_NAME(TRANSACTION_OBJECT_EXPIRED),
};
// Pins the row count, so a row that is added, lost or merged by mistake stops the build. Change
// the number together with the table.
static_assert(RTL_NUMBER_OF(StatusNames) == 96);

}    // namespace

PCSTR Log_CreateDispositionName(ULONG Disposition)
{
    // The disposition value is the index, so the order must follow the values 0 to 5.
    static const PCSTR Names[] = {"Supersede", "Open", "Create", "OpenIf", "Overwrite", "OverwriteIf"};
    // The value is unsigned, so one comparison covers the whole range; 0xFFFFFFFF also ends at
    // "(Unknown)".
    return Disposition < RTL_NUMBER_OF(Names) ? Names[Disposition] : "(Unknown)";
}

PCSTR Log_CreateOptionsText(ULONG CreateOptions, AString* Text)
{
    // The array is passed by reference, so the template takes the row count from its type; a table
    // can grow without a change here.
    return AppendBitNames(CreateOptions, CreateOptionNames, "(None)", Text);
}

PCSTR Log_AccessMaskText(ACCESS_MASK Access, AString* Text) { return AppendBitNames(Access, AccessNames, "(None)", Text); }

PCSTR Log_ShareAccessText(ULONG ShareAccess, AString* Text) { return AppendBitNames(ShareAccess, ShareNames, "(None)", Text); }

PCSTR Log_FileAttributesText(ULONG Attributes, AString* Text)
{
    return AppendBitNames(Attributes, AttributeNames, "(NA)", Text);
}

// Compares the whole 32-bit code, severity and facility included, so codes that share only their
// low bits do not match.
PCSTR Log_NtStatusName(NTSTATUS Status)
{
    for (const StatusName& Entry : StatusNames) {
        if (Entry.Status == Status)
            return Entry.Name;
    }
    // Codes without a row, such as STATUS_WAIT_1, end here. A caller that wants the number in the
    // log must print it itself.
    return "";
}
