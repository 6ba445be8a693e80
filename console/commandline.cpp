/*
 * Turns the command line into a DriveUiCommand by trying groups of switches in a fixed order,
 * where the first match returns. Help and the text switches come first, then the word table, then
 * lines that must match as a whole, and last "-removeforms" and "-c". A null or unknown line keeps
 * the structure's defaults, which open the window with code 1.
 */
#include "console/commandline.h"

#include <cstring>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Word anywhere in the line, bounded by blanks or the line's ends.
bool HasWord(const char* Line, const char* Word)
{
    size_t Length = std::strlen(Word);
    // A rejected hit moves the search on by one character: in "-unpackforms -u" the "-u" at 0 is
    // followed by "n", and the one at 13 matches.
    for (const char* At = std::strstr(Line, Word); At; At = std::strstr(At + 1, Word)) {
        bool Starts = At == Line || IsBlank(At[-1]);
        bool Ends = At[Length] == 0 || IsBlank(At[Length]);
        if (Starts && Ends)
            return true;
    }
    return false;
}

struct WordRow {
    const char* Word;
    DriveUiOperation Operation;
    WPARAM Code;
    LPARAM LParam;
};

}

DriveUiCommand ParseDriveUiCommandLine(const char* Line)
{
    DriveUiCommand Command;
    if (!Line)
        return Command;
    for (const char* Help : {"--help", "-?", "/?"}) {
        if (std::strcmp(Line, Help) == 0) {
            Command.Operation = DriveUiOperation::Help;
            return Command;
        }
    }
    for (auto [Prefix, Operation] : {std::pair{"-encrypt ", DriveUiOperation::Encrypt},
                                     std::pair{"-decrypt ", DriveUiOperation::Decrypt}}) {
        // 9 is the length of either prefix with its blank, so the text starts right behind it,
        // further blanks included.
        if (std::strncmp(Line, Prefix, 9) == 0) {
            Command.Operation = Operation;
            Command.Text = Line + 9;
            return Command;
        }
    }
    // With several switches the table's order decides, not the line's: "-x -m" is taken as "-m".
    static const WordRow Words[] = {
        {"-m", DriveUiOperation::Window, 5, 1},
        {"-k", DriveUiOperation::Kill, 2, 1},
        {"-unpackforms", DriveUiOperation::UnpackForms, 0, 0},
        {"-u", DriveUiOperation::Window, 3, 1},
        {"-h", DriveUiOperation::Window, 4, 1},
        {"-i", DriveUiOperation::Window, 7, 2},
        {"-x", DriveUiOperation::Window, 8, 2},
        {"-l", DriveUiOperation::Window, 1, 1},
    };
    for (const WordRow& Row : Words) {
        if (!HasWord(Line, Row.Word))
            continue;
        Command.Operation = Row.Operation;
        Command.Code = Row.Code;
        Command.CommandLParam = Row.LParam;
        if (Row.Operation == DriveUiOperation::Kill)
            Command.CommandOnly = TRUE;
        if (Row.Code == 3)
            Command.Show = SW_SHOWNORMAL;
        if (Row.LParam == 2) {
            Command.InstallSwitch = TRUE;
            Command.Result = 0;
        }
        // Code and LParam equal the defaults for "-l", so the menu command is what sets it apart.
        if (std::strcmp(Row.Word, "-l") == 0)
            Command.MenuCommand = 11;
        return Command;
    }
    // Compared with the whole line, so an extra blank or switch prevents a match.
    static const WordRow Lines[] = {
        {"-sc start", DriveUiOperation::StartService, 9, 1},
        {"-a -sc start", DriveUiOperation::StartService, 9, 1},
        {"-sc stop", DriveUiOperation::StopService, 10, 1},
        {"-a -sc stop", DriveUiOperation::StopService, 10, 1},
        {"-fixnetproviderorder", DriveUiOperation::FixProviderOrder, 13, 1},
    };
    for (const WordRow& Row : Lines) {
        if (std::strcmp(Line, Row.Word) == 0) {
            Command.Operation = Row.Operation;
            Command.Code = Row.Code;
            Command.CommandLParam = Row.LParam;
            Command.CommandOnly = TRUE;
            Command.Result = 0;
            return Command;
        }
    }
    if (HasWord(Line, "-removeforms"))
        Command.Operation = DriveUiOperation::RemoveForms;
    else if (std::strcmp(Line, "-c") == 0)
        Command.Operation = DriveUiOperation::ConsolePrompt;
    return Command;
}
