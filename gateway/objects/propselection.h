// Property-selection words as the element lists of XML requests: the top
// four bits of a word name a property group, the low 28 one property each.
#pragma once

#include "com/com.h"

#include <string>

class CGatewaySettings;

// The group taken from the word itself.
constexpr DWORD PropSelection_OwnGroup = 0xFFFFFFFF;

// Appends the elements of the word's properties in the group's order;
// group is an explicit group value or PropSelection_OwnGroup. A
// memberlength element already in out is not added again.
void PropSelection_Append(DWORD word, std::string& out, DWORD group);
// One property's element: "<name/>" and CR LF.
std::string PropSelection_Element(const char* name);
bool PropSelection_HasMemberLength(const std::string& text);

// The selection record a listing or a search copies from the settings'
// property ids: the core word, then the words of Document, Collection,
// BulletinBoard, Calendar, URL, SavedQuery, Server and VersionRoot (read
// by neither), User, Group, Event, Bulletin and Workspace.
constexpr int PropSelection_WordCount = 14;
// The item type of each word; 0 for the core word.
extern const int PropSelection_WordTypes[PropSelection_WordCount];
void PropSelection_CopyWords(CGatewaySettings* settings, DWORD* words);
