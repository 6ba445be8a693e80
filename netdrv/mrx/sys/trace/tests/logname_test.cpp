/*
 * Tests the name routines for masks, create dispositions and status codes against literal expected
 * texts. Mask cases run through one helper that builds the text, checks the returned pointer and
 * length against the string object, and frees it. Separate tests cover appending to existing text
 * and running out of memory.
 */
#include "logname.h"

#include "astring.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

class LogNameTest : public PlvRootTest {};

namespace {

// One pointer type fits the four mask routines, because ACCESS_MASK is an unsigned long like
// ULONG.
typedef PCSTR (*MASK_TEXT)(ULONG, AString*);

struct MaskCase {
    const char* Routine;
    MASK_TEXT Text;
    ULONG Value;
    const char* Expected;
};

// Runs one mask routine on a fresh text and returns a copy of the result, since the buffer is gone
// after the free.
std::string Named(MASK_TEXT Text, ULONG Value)
{
    AString Out;
    AString_Init(&Out);
    PCSTR Buffer = Text(Value, &Out);
    EXPECT_NE(Buffer, nullptr);
    std::string Result = Buffer != NULL ? std::string(Buffer) : std::string();
    // With nothing appended there is no buffer and the routine returns a static "", so the
    // pointers are compared only when a buffer exists.
    if (Out.Buffer != NULL) {
        EXPECT_EQ(Buffer, Out.Buffer);
    }
    // The length must shrink with the trimmed "+", not just the visible text.
    EXPECT_EQ(Result.size(), Out.Length);
    AString_Free(&Out);
    return Result;
}

}    // namespace

TEST_F(LogNameTest, MasksNameTheirBitsInTableOrder)
{
    // Access 0x120089 is 0x1 + 0x80 + 0x8 + 0x100000 + 0x20000, listed in table order: ReadEA
    // follows ReadAttributes although its bit is lower.
    const MaskCase Cases[] = {
        {"options", Log_CreateOptionsText, 0x21, "DirectoryFile+SynchronousIoNonAlert"},
        {"options", Log_CreateOptionsText, 0, "(None)"},
        // DeleteOnClose comes before NoIntermediateBuffering in the table.
        {"options", Log_CreateOptionsText, 0x1008, "DeleteOnClose+NoIntermediateBuffering"},
        {"options", Log_CreateOptionsText, 0x800000, "OpenForFreeSpaceQuery"},
        // Bits outside the table are not named; no "+" is left behind.
        {"options", Log_CreateOptionsText, 0x1000000 | 0x40, "NonDirectoryFile"},
        {"access", Log_AccessMaskText, 0x20, "Execute+Traverse"},
        {"access", Log_AccessMaskText, 0x120089, "ReadData+ReadAttributes+ReadEA+Synchronize+ReadControl"},
        {"access", Log_AccessMaskText, 0x80000000, ""},
        {"access", Log_AccessMaskText, 0, "(None)"},
        {"share", Log_ShareAccessText, 7, "Read+Write+Delete"},
        {"share", Log_ShareAccessText, 0, "(None)"},
        {"attributes", Log_FileAttributesText, 0, "(NA)"},
        {"attributes", Log_FileAttributesText, 0x8000010, "D+LvW"},
        {"attributes", Log_FileAttributesText, 0x2000014, "S+D+LvP"},
        {"attributes", Log_FileAttributesText, 0x4000002, "H+LvH"},
        {"attributes", Log_FileAttributesText, 0x1000000 | 0x20, "A+LvL"},
        // The reparse-point bit has a name of its own, distinct from read-only.
        {"attributes", Log_FileAttributesText, 0x401, "R+RP"},
    };
    for (const MaskCase& Case : Cases)
        EXPECT_EQ(Named(Case.Text, Case.Value), Case.Expected) << Case.Routine << " " << std::hex << Case.Value;
}

TEST_F(LogNameTest, NamesAppendToTheGivenText)
{
    AString Out;
    AString_Init(&Out);
    ASSERT_TRUE(AString_Assign(&Out, "Share=", -1));
    EXPECT_STREQ(Log_ShareAccessText(3, &Out), "Share=Read+Write");
    AString_Free(&Out);
}

TEST_F(LogNameTest, OutOfMemoryLeavesNoText)
{
    AString Out;
    AString_Init(&Out);
    // Enough failures for the repeated appends of two names and their separators; with a single
    // failure a later append could still succeed.
    NtTest_FailAllocations(100);
    EXPECT_STREQ(Log_CreateOptionsText(0x21, &Out), "");
    NtTest_FailAllocations(0);
    EXPECT_EQ(Out.Length, 0);
    AString_Free(&Out);
}

TEST_F(LogNameTest, CreateDispositions)
{
    const char* Names[] = {"Supersede", "Open", "Create", "OpenIf", "Overwrite", "OverwriteIf"};
    for (ULONG I = 0; I < 6; I++)
        EXPECT_STREQ(Log_CreateDispositionName(I), Names[I]);
    EXPECT_STREQ(Log_CreateDispositionName(6), "(Unknown)");
    // The largest value checks that the index is treated as unsigned.
    EXPECT_STREQ(Log_CreateDispositionName(0xFFFFFFFF), "(Unknown)");
}

TEST_F(LogNameTest, StatusNames)
{
    // Raw numbers in some rows check the constants themselves, not only the lookup. The last three
    // rows have no name and must give "", not NULL.
    const struct {
        NTSTATUS Status;
        const char* Name;
    } Cases[] = {
        {(NTSTATUS)0xC0000022, "ACCESS_DENIED"},
        {STATUS_SUCCESS, "SUCCESS"},
        {STATUS_PENDING, "PENDING"},
        {STATUS_BUFFER_OVERFLOW, "BUFFER_OVERFLOW"},
        {STATUS_LOGON_FAILURE, "LOGON_FAILURE"},
        {STATUS_NETWORK_SESSION_EXPIRED, "NETWORK_SESSION_EXPIRED"},
        {STATUS_RETRY, "RETRY"},
        {(NTSTATUS)0xC00A0014, "CTX_LICENSE_EXPIRED"},
        {(NTSTATUS)0xC0190055, "TRANSACTION_OBJECT_EXPIRED"},
        {(NTSTATUS)0x80190029, "NO_TXF_METADATA"},
        {STATUS_IO_DEVICE_ERROR, ""},
        {STATUS_WAIT_1, ""},
        {(NTSTATUS)0xDEADBEEF, ""},
    };
    for (const auto& Case : Cases) {
        PCSTR Name = Log_NtStatusName(Case.Status);
        ASSERT_NE(Name, nullptr);
        EXPECT_STREQ(Name, Case.Name) << std::hex << (ULONG)Case.Status;
    }
}
