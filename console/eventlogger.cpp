/*
 * Builds a log path below the temporary folder and sends every text through Write, which opens the
 * file, appends and closes it. Open has to come first, since it makes the folders and sets Path;
 * if a folder cannot be made it clears Enabled, and writes then return without touching the disk.
 */
#include "console/eventlogger.h"

#include "support/texthelpers.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// Makes every folder of the path that is missing.
bool MakeTree(const std::u16string& path)
{
    // Starts at index 3 to step over a drive root: for C:\a\b the loop makes C:\a and the last
    // call C:\a\b.
    for (size_t At = path.find(u'\\', 3); At != std::u16string::npos; At = path.find(u'\\', At + 1)) {
        std::u16string Part = path.substr(0, At);
        if (!CreateDirectoryW(Part.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return CreateDirectoryW(path.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}
}

TempdirEventLogger::TempdirEventLogger() : Enabled(true) {}

bool TempdirEventLogger::Open(const WCHAR* folder, const WCHAR* name, const char* header)
{
    WCHAR Temp[MAX_PATH] = {};
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    std::u16string Full(Temp);
    if (Length == 0 || Length >= MAX_PATH || !MakeTree(Full.substr(0, Full.size() - 1))) {
        Enabled = false;
        return false;
    }
    if (folder != NULL && *folder != 0) {
        if (*folder == u'\\')
            folder++;
        if (Full.back() != u'\\')
            Full += u'\\';
        Full += folder;
        if (!Full.empty() && Full.back() == u'\\')
            Full.pop_back();
        if (!MakeTree(Full)) {
            Enabled = false;
            return false;
        }
    }
    if (Full.back() != u'\\')
        Full += u'\\';
    Full += name != NULL && *name == u'\\' ? name + 1 : (name != NULL ? name : u"");
    Path.Assign(Full.c_str());
    // Write creates the file again after the delete. Without a header, new text goes behind what
    // the file already holds.
    if (header != NULL) {
        DeleteFileW(Path.GetText());
        Write(header, -1);
    }
    return true;
}

void TempdirEventLogger::WriteLine(const char* text)
{
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    WriteFormat("[%02d/%02d-%02d:%02d:%02d] %s\n", Now.wMonth, Now.wDay, Now.wHour, Now.wMinute, Now.wSecond,
                text != NULL ? text : "");
}

void TempdirEventLogger::WriteLineW(const WCHAR* text) { WriteLine(Wide_ToUtf8(text).c_str()); }

DWORD TempdirEventLogger::WriteFormat(const char* format, ...)
{
    if (!Enabled)
        return ERROR_SUCCESS;
    va_list Arguments;
    va_start(Arguments, format);
    va_list Again;
    va_copy(Again, Arguments);
    // The first pass only measures, and it uses up Arguments, so the second needs the copy.
    int Needed = vsnprintf(NULL, 0, format, Arguments);
    va_end(Arguments);
    std::string Text;
    if (Needed > 0)
        Text.resize((size_t)Needed);
    if (Needed > 0)
        vsnprintf(Text.data(), (size_t)Needed + 1, format, Again);
    va_end(Again);
    return Write(Text.c_str(), (int)Text.size());
}

DWORD TempdirEventLogger::Write(const char* text, int count)
{
    if (!Enabled)
        return ERROR_SUCCESS;
    // Append access puts each write at the end. Share mode 0 makes the open fail while another
    // handle to the file is in use.
    HANDLE File = CreateFileW(Path.GetText(), FILE_APPEND_DATA, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Bytes = count < 0 ? (DWORD)strlen(text) : (DWORD)count;
    DWORD Written = 0;
    // The error is read before CloseHandle, which could overwrite it.
    DWORD Error = WriteFile(File, text, Bytes, &Written, NULL) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(File);
    return Error;
}

DWORD TempdirEventLogger::WriteW(const WCHAR* text, int count)
{
    // The count changes with the encoding: one ü is one wide character but two bytes.
    std::string Utf8 = Wide_ToUtf8(std::u16string_view(text, count < 0 ? wcslen(text) : (size_t)count));
    return Write(Utf8.data(), (int)Utf8.size());
}
