// Property ids of item records: the top four bits a class code, the rest
// one bit per property of that class (class code 0: the properties every
// class has). Bit 0 within a class stands for any other property of it.
// Server property names map to ids leniently (reading the server's
// replies: aliases known, unknown names 0) or strictly (the property-id
// objects: unknown names the class's bit 0).
#pragma once

#include "com/com.h"

constexpr DWORD LvxClassCodeShift = 28;
constexpr DWORD LvxPropertyBits = 0x0FFFFFFF;

// Mapping flags.
constexpr DWORD LvxNamesStrict = 0x1;
// LvxInfo_NameTable flags: the short Event names, "content_type" and
// "document"; then "title" and "file1_name".
constexpr DWORD LvxNamesShort = 0x1;
constexpr DWORD LvxNamesUpload = 0x2;
// Class number asking all classes.
constexpr int LvxAllClasses = -1;

DWORD LvxInfo_NameToBitsInClass(const WCHAR* name, int classNumber, DWORD flags);
DWORD LvxInfo_NameToBits(const WCHAR* name);
// The name of an id, "" for an id not in the table.
const WCHAR* LvxInfo_NameTable(DWORD id, DWORD flags);
const WCHAR* LvxInfo_NameOf(DWORD id);
// The value type of an id; 0 (binary) for an id not in the table.
int LvxInfo_PropertyType(DWORD id);
// value with the class code of the class number (unchanged without one).
DWORD LvxInfo_TypeBits(DWORD value, int classNumber);
// The class number of the id's class code; 0 for code 0 and codes no class has.
int LvxInfo_ClassOfId(DWORD id);
