// A test driver object whose dispatch slots answer from an in-memory tree
// of folders and files, the way a redirector answers the I/O manager, and
// log each request with its parameters and its requestor. It stands in for
// the redirector so the front end's tests check the front end alone.
#pragma once

#include "nt/nt.h"
#include "nt/ntio.h"

#include <mutex>
#include <string>
#include <vector>

namespace treedriver {

// One request as the driver saw it.
struct Seen {
    UCHAR Major = 0;
    UCHAR Minor = 0;
    UCHAR Flags = 0;
    std::u16string Name;      // the file object's
    ULONG Disposition = 0;    // create
    ULONG Options = 0;        // create
    ACCESS_MASK Access = 0;   // create
    ULONG Class = 0;          // information, volume or directory class
    ULONG Length = 0;
    LONGLONG Offset = 0;      // read, write and lock; the new size of an end-of-file change
    LONGLONG LockLength = 0;  // lock and unlock
    ULONG Key = 0;            // lock and unlock
    std::vector<std::string> Eas;    // the names an EA query listed, or an EA set carried
    std::string EaEntry;      // the first bytes of an EA query's buffer as it came, or of an EA set's entry
    BOOLEAN Replace = FALSE;  // rename
    std::u16string Target;    // rename
    FILE_BASIC_INFORMATION Basic{};    // set basic information
    ULONG Code = 0;           // file-system or device control
    ULONG OutputLength = 0;   // control
    std::string Input;        // a control's input as it arrived
    const void* File = nullptr;    // the request's file object
    ULONG Uid = 0;
    ULONG ProcessId = 0;
    NTSTATUS Status = 0;
};

// Device \Device\FsFrontTree, its tree holding the share \PLV@srv\share.
void Start();
void Stop();
PCUNICODE_STRING DeviceName();

// Adds a folder or a file (Data) under its parent, which must exist; Path
// is \PLV@srv\share\... Attributes beside the folder bit, times as FILETIME.
void AddFolder(const std::u16string& Path);
void AddFile(const std::u16string& Path, const std::string& Data, ULONG Attributes = 0, LONGLONG WriteTime = 0);
// Takes a file away, as another client's delete on the server does.
void Remove(const std::u16string& Path);
// A file the given uid may not open (STATUS_ACCESS_DENIED).
void DenyTo(const std::u16string& Path, ULONG Uid);
// The driver's answers to a create of this file, and to a listing that
// holds it, are the caller's process's alone (as a rule by program would).
void AnswerForProcess(const std::u16string& Path);
// Reads of this file wait (up to 5 s) until another read of it is running.
void MakeGate(const std::u16string& Path);
int MostReadsAtOnce();

// The file's EAs, name by name (as set) with their values.
void AddEa(const std::u16string& Path, const std::string& Name, const std::string& Value);
std::vector<std::pair<std::string, std::string>> EasOf(const std::u16string& Path);

// How the driver answers the control Code on any file or folder: with
// Status, Output (at most the caller's output length of it, laid out for the
// code's method) and Information as the count it reports. A code without
// an answer is STATUS_INVALID_DEVICE_REQUEST.
void AnswerControl(ULONG Code, NTSTATUS Status, const std::string& Output, ULONG_PTR Information);

bool Exists(const std::u16string& Path);
std::string DataOf(const std::u16string& Path);
ULONG AttributesOf(const std::u16string& Path);
FILE_BASIC_INFORMATION TimesOf(const std::u16string& Path);

// Opens the driver has not closed yet.
size_t OpenCount();

std::vector<Seen> Log();
void ClearLog();

}  // namespace treedriver
