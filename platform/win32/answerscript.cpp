/*
 * Reads a script file named by an environment variable, splits its lines into parts, and appends
 * to the log beside it. Both file functions look the variable up on each call and keep no state,
 * so a caller gets the whole script every time.
 */
#include "answerscript.h"

#include <cstdlib>
#include <fstream>

namespace {
const char* ScriptFile(const char* Variable)
{
    const char* File = getenv(Variable);
    return File != nullptr && *File != 0 ? File : nullptr;
}
}

std::vector<std::string> Win32_AnswerScriptLines(const char* Variable)
{
    std::vector<std::string> Lines;
    const char* File = ScriptFile(Variable);
    if (File == nullptr)
        return Lines;
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(std::move(Line));
    }
    return Lines;
}

void Win32_LogToAnswerScript(const char* Variable, const std::string& Line)
{
    const char* File = ScriptFile(Variable);
    if (File != nullptr)
        std::ofstream(std::string(File) + ".log", std::ios::app) << Line << "\n";
}

std::vector<std::string> Win32_SplitScriptLine(const std::string& Line, char Separator)
{
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (;;) {
        size_t End = Line.find(Separator, Start);
        // The last part runs to the end of the line; an empty Line still gives one empty part, so
        // the result is never empty.
        Parts.push_back(Line.substr(Start, End == std::string::npos ? End : End - Start));
        if (End == std::string::npos)
            return Parts;
        Start = End + 1;
    }
}
