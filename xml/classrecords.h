// Classes of the server's class schema: their numbers in the client's
// custom type registry, so that items of a class get a stable local type,
// and the packed record that describes a class or the schema's version.
#pragma once

#include "support/records/lvxinfoeditor.h"

class CXmlParser;

// The type number of a property type name ("String" 1 ... "HandleList"
// 19), 0 for any other name.
int PropTypeFromName(const WCHAR* name);

// Registers the class and appends its record to the reader's output: 1.
int WriteClassRecord(CXmlParser& reader, const WCHAR* className, const WCHAR* label, const WCHAR* baseName,
                     const WCHAR* const* legalChildren, int legalCount, const WCHAR* const* definitions,
                     int definitionCount);
int WriteSchemaVersionRecord(CXmlParser& reader, const WCHAR* version);
// What a definition line gives its property: every field (the schema cache),
// or the fields up to the menu items without the cache's big-number rule
// (an item's own definitions).
enum class DefinitionFields { All, UpToMenuItems };
// One property of the record from one definition line.
void AddDefinitionProperty(LvxInfoEditor* editor, const WCHAR* line, DefinitionFields fields = DefinitionFields::All);
// Finds or assigns the class's number: 1 with the local type (16 when the
// class has none), 0 on a registry failure.
int RegisterCustomType(const WCHAR* classHandle, int* localType);
int WriteCustomTypeLabel(const WCHAR* classHandle, const WCHAR* label);
bool WriteClassFlags(const WCHAR* classKey, int legalCount, const WCHAR* const* legalChildren);
bool WriteClassBaseName(const WCHAR* classKey, const WCHAR* baseName);

// Custom classes take the types 33 to 255: at most this many numbers.
constexpr DWORD CustomTypeNumbers = 223;
