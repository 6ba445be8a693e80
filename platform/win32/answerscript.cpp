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
