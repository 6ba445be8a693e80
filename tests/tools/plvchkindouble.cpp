// PLVCHKIN.exe, the outside check-in program, as a test double: it reads
// the request file that /dp= names (plus ".reqdata"), notes in PLVCHKIN.log
// of the temporary folder its command line, the request's file name, its
// token's length (never the token) and size, and answers with PLVCHKIN.answer
// there: a first line "class:<name>" names the document class, every other
// line is a property line; a line "lying-lengths" makes the reply's head
// claim more bytes than it has. Without an answer file, or with an empty
// one, it writes no reply (the user cancelled).
#include "doublefiles.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void Write(const std::u16string& Path, const std::string& Bytes)
{
    HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return;
    DWORD Written = 0;
    WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
    CloseHandle(File);
}

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

}  // namespace

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    std::u16string Line = lpCmdLine;
    size_t At = Line.find(u"/dp=\"");
    if (At == std::u16string::npos)
        return 1;
    size_t End = Line.find(u'"', At + 5);
    std::u16string Data = Line.substr(At + 5, End == std::u16string::npos ? End : End - At - 5);
    std::string Request = DoubleFile_Read((Data + u".reqdata").c_str());
    std::string Note = "args=" + Narrow(Line) + " bytes=" + std::to_string(Request.size());
    if (Request.size() >= PLV_K2U_CHECKIN_HEAD) {
        PlvK2UCheckin Head;
        memcpy(&Head, Request.data(), sizeof Head);
        const char* Name = Request.data() + PLV_K2U_CHECKIN_HEAD;
        size_t Room = Request.size() - PLV_K2U_CHECKIN_HEAD;
        Note += " name=" + std::string(Name, strnlen(Name, Room)) + " token=" + std::to_string(Head.CookieLength);
    }
    WCHAR Temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, Temp);
    std::u16string Folder = Temp;
    DoubleFile_Append((Folder + u"PLVCHKIN.log").c_str(), Note + "\n");

    std::string Answer = DoubleFile_Read((Folder + u"PLVCHKIN.answer").c_str());
    if (Answer.empty())
        return 0;
    std::vector<std::string> Lines;
    for (size_t From = 0; From < Answer.size();) {
        size_t Stop = Answer.find('\n', From);
        if (Stop == std::string::npos)
            Stop = Answer.size();
        if (Stop > From)
            Lines.push_back(Answer.substr(From, Stop - From));
        From = Stop + 1;
    }
    PlvK2UCheckin Head = {};
    std::string Texts;
    bool Lying = false;
    USHORT Properties = 0;
    for (size_t i = 0; i < Lines.size(); i++) {
        if (Lines[i] == "lying-lengths") {
            Lying = true;
        } else if (i == 0 && Lines[i].compare(0, 6, "class:") == 0) {
            Texts += Lines[i].substr(6) + '\0';
            Head.ClassLength = (USHORT)(Lines[i].size() - 6 + 1);
        } else {
            Texts += Lines[i] + '\0';
            Properties++;
        }
    }
    Head.TextCount = (USHORT)(PLV_K2U_CHECKIN_ANSWER_TEXTS + Properties);
    Head.TextsLength = (ULONG)Texts.size();
    Head.Size = PLV_K2U_CHECKIN_HEAD + Head.TextsLength;
    if (Head.Size < PLV_K2U_CHECKIN_ANSWER_MIN)
        Head.Size = PLV_K2U_CHECKIN_ANSWER_MIN;
    if (Lying)
        Head.TextsLength += 4096;
    std::string Reply((const char*)&Head, sizeof Head);
    Reply += Texts;
    if (Reply.size() < PLV_K2U_CHECKIN_ANSWER_MIN)
        Reply.resize(PLV_K2U_CHECKIN_ANSWER_MIN, '\0');
    Write(Data + u".respdata", Reply);
    return 0;
}
