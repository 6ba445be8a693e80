// What the tests of the plug-ins that item properties name share: the
// plug-in double (tests/tools/taskprocessordouble.cpp) registered, the
// machine's allow-list written, the double's answers given and its log
// read back, and the skip line the library writes for a plug-in that is
// not allowed.
#pragma once

#include "items/uploadhelper.h"

#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "testing/localfile.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// The double's two classes, and a ProgID that resolves to nothing.
inline const WCHAR FirstPlugIn[] = u"PlvTaskProcessor.First";
inline const WCHAR SecondPlugIn[] = u"PlvTaskProcessor.Second";
inline const WCHAR AbsentPlugIn[] = u"Plv.AbsentProcessor";

inline void RegisterPlugInDouble()
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvTaskProcessor.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
}

// The machine's allow-list holding exactly these ProgIDs; an entry that
// the count leaves out stays behind it, as a list that shrank has it.
inline void AllowPlugIns(std::initializer_list<const WCHAR*> progIds)
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, LvAllowedProcessorsKey);
    ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
    DWORD At = 0;
    for (const WCHAR* ProgId : progIds) {
        WString Name;
        Name.Format(u"Item-%u", At++);
        Key.SetString(ProgId, Name.GetText());
    }
    WString Behind;
    Behind.Format(u"Item-%u", At);
    Key.SetString(FirstPlugIn, Behind.GetText());
    Key.SetDword(u"Count", At);
    Key.Close();
}

// The item property that names a plug-in; NULL names none.
inline void NamePlugIn(IDispatch* item, const WCHAR* property, const WCHAR* progId)
{
    if (progId == NULL)
        return;
    LvVariant Name, Value;
    Name.Value.vt = Value.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(property);
    Value.Value.bstrVal = SysAllocString(progId);
    EXPECT_EQ(Dispatch_CallByName(item, u"Prop", DISPATCH_PROPERTYPUT, {Name.Value, Value.Value}, NULL), S_OK);
}

// The double's answers ("<class> <Init|Run> <status> [<HRESULT>]" lines),
// and its log emptied.
inline void AnswerPlugIns(const std::string& lines)
{
    DeleteFileW(u"C:\\TaskProcessor.log");
    HANDLE File = CreateFileW(u"C:\\TaskProcessor.answers", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    EXPECT_TRUE(WriteFile(File, lines.data(), (DWORD)lines.size(), &Written, NULL));
    CloseHandle(File);
}

// What the double noted, "" when it was never created.
inline std::string PlugInLog()
{
    std::string Log = PlvTest_ReadLocalFile(u"C:\\TaskProcessor.log");
    return Log == "<missing>" ? "" : Log;
}

// Whether the captured debug output holds the skip of that ProgID named by
// that property.
inline bool SkipLogged(const std::string& logged, const WCHAR* progId, const WCHAR* property)
{
    WString Line;
    Line.Format(u"plug-in \"%s\" of \"%s\" is not allowed; skipped", progId, property);
    return logged.find(Line.GetNarrow()) != std::string::npos;
}

// Each "{handle}" of the text replaced by the number.
inline std::string WithHandle(std::string text, LONG handle)
{
    for (size_t At = text.find("{handle}"); At != std::string::npos; At = text.find("{handle}"))
        text.replace(At, 8, std::to_string(handle));
    return text;
}
