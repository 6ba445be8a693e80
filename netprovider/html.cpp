// The web-login engine's reader of answers: header lines and the few HTML
// elements a login page is made of. Everything works on (text, length) and
// stays inside the length, so a page that is cut anywhere, or holds NULs,
// is read as far as it goes and no further.
#include "netprovider/weblogin.h"

namespace {

char Lower(char C) { return C >= 'A' && C <= 'Z' ? (char)(C - 'A' + 'a') : C; }

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Pattern (case ignored) at Text[At], inside Length.
bool MatchAt(const char* Text, SIZE_T Length, SIZE_T At, const char* Pattern)
{
    for (SIZE_T I = 0; Pattern[I] != 0; I++)
        if (At + I >= Length || Lower(Text[At + I]) != Lower(Pattern[I]))
            return false;
    return true;
}

// The first Pattern (case ignored) at or after From, or Length.
SIZE_T FindNoCase(const char* Text, SIZE_T Length, SIZE_T From, const char* Pattern)
{
    for (SIZE_T At = From; At < Length; At++)
        if (MatchAt(Text, Length, At, Pattern))
            return At;
    return Length;
}

bool HasNoEndTag(const char* Tag) { return _stricmp(Tag, "input") == 0 || _stricmp(Tag, "meta") == 0; }

bool SameText(const char* Value, const char* Wanted) { return Value != nullptr && _stricmp(Value, Wanted) == 0; }

}

BOOL PlvNp_SplitResponse(const char* Text, SIZE_T Length, SIZE_T* HeaderLength, const char** Body,
                         SIZE_T* BodyLength)
{
    for (SIZE_T At = 0; At + 4 <= Length; At++) {
        if (memcmp(Text + At, "\r\n\r\n", 4) != 0)
            continue;
        *HeaderLength = At + 4;
        *Body = Text + At + 4;
        SIZE_T Rest = Length - At - 4;
        while (Rest > 0 && (*Body)[Rest - 1] == 0)
            Rest--;
        *BodyLength = Rest;
        return TRUE;
    }
    return FALSE;
}

LONG PlvNp_GetHeader(const char* Headers, SIZE_T Length, const char* Name, const char** Value, SIZE_T* Cursor)
{
    SIZE_T NameLength = strlen(Name);
    for (SIZE_T Line = *Cursor; Line < Length;) {
        SIZE_T End = Line;
        while (End < Length && Headers[End] != '\n')
            End++;
        SIZE_T Next = End < Length ? End + 1 : Length;
        *Cursor = Next;
        if (MatchAt(Headers, End, Line, Name) && Line + NameLength < End && Headers[Line + NameLength] == ':') {
            SIZE_T From = Line + NameLength + 1;
            while (From < End && IsBlank(Headers[From]))
                From++;
            SIZE_T To = From;
            while (To < End && Headers[To] != '\r')
                To++;
            *Value = Headers + From;
            return (LONG)(To - From);
        }
        Line = Next;
    }
    *Value = nullptr;
    return -1;
}

char* PlvNp_GetHeaderCopy(const char* Headers, SIZE_T Length, const char* Name)
{
    SIZE_T Cursor = 0;
    const char* Value;
    LONG Found = PlvNp_GetHeader(Headers, Length, Name, &Value, &Cursor);
    return Found < 0 ? nullptr : PlvNp_DupRange(Value, (SIZE_T)Found);
}

void PlvNp_FreeElement(PlvNpElement* Element)
{
    PlvNp_Free(Element->Name);
    PlvNp_Free(Element->Id);
    PlvNp_Free(Element->Class);
    memset(Element, 0, sizeof *Element);
}

char* PlvNp_GetAttribute(const PlvNpElement* Element, const char* Attribute)
{
    const char* Text = Element->Attributes;
    SIZE_T Length = Element->AttributesLength;
    SIZE_T NameLength = strlen(Attribute);
    for (SIZE_T At = 0; At < Length; At++) {
        if ((At > 0 && (unsigned char)Text[At - 1] >= '!') || !MatchAt(Text, Length, At, Attribute))
            continue;
        SIZE_T I = At + NameLength;
        while (I < Length && IsBlank(Text[I]))
            I++;
        if (I >= Length || Text[I] != '=')
            continue;
        I++;
        while (I < Length && IsBlank(Text[I]))
            I++;
        if (I < Length && (Text[I] == '"' || Text[I] == '\'')) {
            char Quote = Text[I++];
            SIZE_T End = I;
            while (End < Length && Text[End] != Quote)
                End++;
            return PlvNp_DupRange(Text + I, End - I);
        }
        SIZE_T End = I;
        while (End < Length && (unsigned char)Text[End] >= '!')
            End++;
        return PlvNp_DupRange(Text + I, End - I);
    }
    return nullptr;
}

BOOL PlvNp_AttributeEquals(const PlvNpElement* Element, const char* Attribute, const char* Value)
{
    char* Found = PlvNp_GetAttribute(Element, Attribute);
    BOOL Same = SameText(Found, Value);
    PlvNp_Free(Found);
    return Same;
}

BOOL PlvNp_FindElement(PlvNpElement* Element, const char* Tag, const char* Name, const char* Id, const char* Text,
                       SIZE_T Length, SIZE_T* Cursor)
{
    memset(Element, 0, sizeof *Element);
    SIZE_T TagLength = strlen(Tag);
    if (TagLength >= sizeof Element->Tag)
        return FALSE;
    char EndTag[sizeof Element->Tag + 3];
    _snprintf(EndTag, sizeof EndTag, "</%s>", Tag);
    for (SIZE_T At = *Cursor; At < Length; At++) {
        if (Text[At] != '<' || !MatchAt(Text, Length, At + 1, Tag))
            continue;
        SIZE_T After = At + 1 + TagLength;
        if (After >= Length || (Text[After] != '>' && (unsigned char)Text[After] >= '!'))
            continue;
        SIZE_T Close = After;
        while (Close < Length && Text[Close] != '>')
            Close++;
        if (Close >= Length)
            return FALSE;
        bool SelfClosed = Close > After && Text[Close - 1] == '/';
        PlvNpElement Found = {};
        memcpy(Found.Tag, Tag, TagLength + 1);
        Found.Attributes = Text + After;
        Found.AttributesLength = Close - After - (SelfClosed ? 1 : 0);
        SIZE_T End = Close + 1;
        if (HasNoEndTag(Tag)) {
            Found.Empty = TRUE;
        } else {
            SIZE_T EndAt = FindNoCase(Text, Length, Close + 1, EndTag);
            if (EndAt < Length) {
                Found.Content = Text + Close + 1;
                Found.ContentLength = EndAt - Close - 1;
                End = EndAt + strlen(EndTag);
            } else if (!SelfClosed) {
                continue;
            }
        }
        Found.Name = PlvNp_GetAttribute(&Found, "name");
        Found.Id = PlvNp_GetAttribute(&Found, "id");
        Found.Class = PlvNp_GetAttribute(&Found, "class");
        bool Wanted = Name != nullptr ? SameText(Found.Name, Name) && Found.Name[0] != 0
                      : Id != nullptr ? SameText(Found.Id, Id) && Found.Id[0] != 0
                                      : true;
        if (!Wanted) {
            PlvNp_FreeElement(&Found);
            At = End - 1;
            continue;
        }
        *Element = Found;
        *Cursor = End;
        return TRUE;
    }
    return FALSE;
}

BOOL PlvNp_ParseInputElement(PlvNpInput* Input, const PlvNpElement* Element)
{
    static const struct {
        const char* Type;
        ULONG Kind;
    } Kinds[] = {{"hidden", PLVNP_INPUT_HIDDEN},
                 {"text", PLVNP_INPUT_TEXT},
                 {"password", PLVNP_INPUT_PASSWORD},
                 {"checkbox", PLVNP_INPUT_CHECKBOX},
                 {"submit", PLVNP_INPUT_SUBMIT}};
    memset(Input, 0, sizeof *Input);
    Input->Element = *Element;
    char* Type = PlvNp_GetAttribute(Element, "type");
    for (const auto& Row : Kinds)
        if (SameText(Type, Row.Type))
            Input->Kind = Row.Kind;
    PlvNp_Free(Type);
    Input->Value = PlvNp_GetAttribute(Element, "value");
    Input->HasValue = Input->Value != nullptr;
    return TRUE;
}

BOOL PlvNp_SetInputValue(PlvNpInput* Input, const char* Value)
{
    char* Copy = PlvNp_DupRange(Value, strlen(Value));
    if (Copy == nullptr)
        return FALSE;
    PlvNp_FreeWipedText(Input->Value);
    Input->Value = Copy;
    return TRUE;
}

void PlvNp_FreeHtmlForm(PlvNpForm* Form)
{
    if (Form == nullptr)
        return;
    for (ULONG I = 0; I < Form->Count; I++) {
        PlvNp_FreeWipedText(Form->Inputs[I].Value);
        PlvNp_FreeWipedText(Form->Inputs[I].Field);
        PlvNp_FreeElement(&Form->Inputs[I].Element);
    }
    PlvNp_Free(Form->Inputs);
    PlvNp_Free(Form->Action);
    PlvNp_Free(Form->Method);
    PlvNp_Free(Form->Enctype);
    PlvNp_FreeElement(&Form->Element);
    PlvNp_Free(Form);
}

PlvNpForm* PlvNp_ParseFormElement(const char* Name, const char* Text, SIZE_T Length)
{
    SIZE_T Cursor = 0;
    auto* Form = (PlvNpForm*)PlvNp_Alloc(sizeof(PlvNpForm));
    if (Form == nullptr)
        return nullptr;
    memset(Form, 0, sizeof *Form);
    if (!PlvNp_FindElement(&Form->Element, "form", Name, nullptr, Text, Length, &Cursor)) {
        PlvNp_Free(Form);
        return nullptr;
    }
    Form->Action = PlvNp_GetAttribute(&Form->Element, "action");
    Form->Method = PlvNp_GetAttribute(&Form->Element, "method");
    Form->Enctype = PlvNp_GetAttribute(&Form->Element, "enctype");
    if (Form->Action == nullptr)
        Form->Action = PlvNp_DupRange("", 0);
    if (Form->Method == nullptr)
        Form->Method = PlvNp_DupRange("POST", 4);
    if (Form->Enctype == nullptr)
        Form->Enctype = PlvNp_DupRange("application/x-www-form-urlencoded", 33);
    bool Ok = Form->Action != nullptr && Form->Method != nullptr && Form->Enctype != nullptr;
    const char* Content = Form->Element.Content;
    SIZE_T ContentLength = Form->Element.ContentLength;
    SIZE_T At = 0;
    PlvNpElement Element;
    while (Ok && Content != nullptr && PlvNp_FindElement(&Element, "input", nullptr, nullptr, Content, ContentLength, &At)) {
        PlvNpInput Input;
        PlvNp_ParseInputElement(&Input, &Element);
        bool Keep = Input.Kind == PLVNP_INPUT_HIDDEN ? Input.HasValue != FALSE : Input.Kind != PLVNP_INPUT_OTHER;
        auto* Grown = Keep ? (PlvNpInput*)PlvNp_Alloc((Form->Count + 1) * sizeof(PlvNpInput)) : nullptr;
        if (Grown != nullptr) {
            if (Form->Count > 0)
                memcpy(Grown, Form->Inputs, Form->Count * sizeof(PlvNpInput));
            Grown[Form->Count++] = Input;
            PlvNp_Free(Form->Inputs);
            Form->Inputs = Grown;
            continue;
        }
        Ok = !Keep;
        PlvNp_FreeWipedText(Input.Value);
        PlvNp_FreeElement(&Input.Element);
    }
    if (!Ok) {
        PlvNp_FreeHtmlForm(Form);
        return nullptr;
    }
    return Form;
}

char* PlvNp_JoinFields(PlvNpForm* Form)
{
    SIZE_T Length = 0;
    for (ULONG I = 0; I < Form->Count; I++) {
        PlvNpInput& Input = Form->Inputs[I];
        PlvNp_FreeWipedText(Input.Field);
        char* Escaped = PlvNp_UrlEscape(Input.Value != nullptr ? Input.Value : "", 0);
        const char* Name = Input.Element.Name != nullptr ? Input.Element.Name : "";
        SIZE_T N = Escaped != nullptr ? strlen(Name) + 1 + strlen(Escaped) : 0;
        Input.Field = Escaped != nullptr ? (char*)PlvNp_Alloc(N + 1) : nullptr;
        if (Input.Field != nullptr)
            _snprintf(Input.Field, N + 1, "%s=%s", Name, Escaped);
        PlvNp_FreeWipedText(Escaped);
        if (Input.Field == nullptr)
            return nullptr;
        Length += N + 1;
    }
    auto* Joined = (char*)PlvNp_Alloc(Length + 1);
    if (Joined == nullptr)
        return nullptr;
    Joined[0] = 0;
    SIZE_T Used = 0;
    for (ULONG I = 0; I < Form->Count; I++) {
        SIZE_T N = strlen(Form->Inputs[I].Field);
        if (I > 0)
            Joined[Used++] = '&';
        memcpy(Joined + Used, Form->Inputs[I].Field, N + 1);
        Used += N;
    }
    return Joined;
}

void PlvNp_FreePage(PlvNpPage* Page)
{
    if (Page == nullptr)
        return;
    for (ULONG I = 0; I < Page->MetaCount; I++)
        PlvNp_FreeElement(&Page->Metas[I]);
    for (ULONG I = 0; I < Page->ScriptCount; I++)
        PlvNp_FreeElement(&Page->Scripts[I]);
    PlvNp_Free(Page->Metas);
    PlvNp_Free(Page->Scripts);
    PlvNp_Free(Page->Title);
    PlvNp_FreeElement(&Page->Body);
    PlvNp_Free(Page);
}

namespace {

// Every Tag element of Text into a new array; FALSE when memory is short.
bool Collect(const char* Tag, const char* Text, SIZE_T Length, PlvNpElement** Items, ULONG* Count)
{
    SIZE_T At = 0;
    PlvNpElement Element;
    while (Text != nullptr && PlvNp_FindElement(&Element, Tag, nullptr, nullptr, Text, Length, &At)) {
        auto* Grown = (PlvNpElement*)PlvNp_Alloc((*Count + 1) * sizeof(PlvNpElement));
        if (Grown == nullptr) {
            PlvNp_FreeElement(&Element);
            return false;
        }
        if (*Count > 0)
            memcpy(Grown, *Items, *Count * sizeof(PlvNpElement));
        Grown[(*Count)++] = Element;
        PlvNp_Free(*Items);
        *Items = Grown;
    }
    return true;
}

}

PlvNpPage* PlvNp_ParsePage(const char* Expected, const char* Text, SIZE_T Length)
{
    auto* Page = (PlvNpPage*)PlvNp_Alloc(sizeof(PlvNpPage));
    if (Page == nullptr)
        return nullptr;
    memset(Page, 0, sizeof *Page);
    SIZE_T At = 0;
    PlvNpElement Title;
    bool Ok = true;
    if (PlvNp_FindElement(&Title, "title", nullptr, nullptr, Text, Length, &At)) {
        SIZE_T From = 0, To = Title.ContentLength;
        while (From < To && (unsigned char)Title.Content[From] <= ' ')
            From++;
        while (To > From && (unsigned char)Title.Content[To - 1] <= ' ')
            To--;
        Page->Title = PlvNp_DupRange(Title.Content + From, To - From);
        PlvNp_FreeElement(&Title);
        Ok = Page->Title != nullptr && (Expected == nullptr || (Page->Title[0] != 0 && SameText(Page->Title, Expected)));
    }
    At = 0;
    PlvNpElement Head;
    if (Ok && PlvNp_FindElement(&Head, "head", nullptr, nullptr, Text, Length, &At)) {
        Ok = Collect("meta", Head.Content, Head.ContentLength, &Page->Metas, &Page->MetaCount) &&
             Collect("script", Head.Content, Head.ContentLength, &Page->Scripts, &Page->ScriptCount);
        PlvNp_FreeElement(&Head);
    }
    At = 0;
    if (!Ok || !PlvNp_FindElement(&Page->Body, "body", nullptr, nullptr, Text, Length, &At)) {
        PlvNp_FreePage(Page);
        return nullptr;
    }
    return Page;
}

char* PlvNp_FindScriptValue(const PlvNpPage* Page, const char* Marker, const char* Prefix)
{
    for (ULONG I = 0; I < Page->ScriptCount; I++) {
        const char* Text = Page->Scripts[I].Content;
        SIZE_T Length = Page->Scripts[I].ContentLength;
        SIZE_T MarkerAt = FindNoCase(Text, Length, 0, Marker);
        if (Text == nullptr || MarkerAt >= Length)
            continue;
        SIZE_T PrefixAt = FindNoCase(Text, Length, MarkerAt + strlen(Marker), Prefix);
        if (PrefixAt >= Length)
            continue;
        SIZE_T From = PrefixAt + strlen(Prefix);
        SIZE_T To = From;
        while (To < Length && Text[To] != '\n')
            To++;
        while (To > From && (Text[To - 1] == '\r' || IsBlank(Text[To - 1]) || Text[To - 1] == ';'))
            To--;
        if (To - From >= 2 && Text[From] == '\'' && Text[To - 1] == '\'') {
            From++;
            To--;
        }
        return PlvNp_DupRange(Text + From, To - From);
    }
    return nullptr;
}
