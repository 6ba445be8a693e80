// A compound file's bytes to and from the in-memory tree, through libgsf's
// OLE2 reader and writer.
#include "storageint.h"

#include "nls/nls.h"
#include "win32/win32int.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>

namespace {
// Both CompoundFile_Read and CompoundFile_Write call this before any other libgsf function; the
// once flag lets threads arrive here together.
void InitLibrary()
{
    static std::once_flag Once;
    std::call_once(Once, [] { gsf_init(); });
}

// A stream of libgsf's, released with its holder.
template <class T> struct GsfRef {
    T* Object = nullptr;
    // Takes over the caller's reference without adding one; null is allowed, so a result can be
    // wrapped first and tested afterwards.
    explicit GsfRef(T* O) : Object(O) {}
    ~GsfRef()
    {
        if (Object != nullptr)
            g_object_unref(Object);
    }
    // A copy would drop the same reference twice.
    GsfRef(const GsfRef&) = delete;
    GsfRef& operator=(const GsfRef&) = delete;
};

// Fills Node depth first with class ids, names and stream data; state bits and times keep the
// defaults of StgNode. A failure leaves Node partly filled, so callers must discard it.
HRESULT ReadStorage(GsfInfile* Folder, StgNode& Node)
{
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(Folder), (guint8*)&Node.Clsid);
    int Count = gsf_infile_num_children(Folder);
    for (int I = 0; I < Count; ++I) {
        GsfRef<GsfInput> Child(gsf_infile_child_by_index(Folder, I));
        const char* Name = gsf_infile_name_by_index(Folder, I);
        if (Child.Object == nullptr || Name == nullptr)
            return STG_E_READFAULT;
        auto Element = std::make_shared<StgNode>();
        Element->Name = Win32_Widen(Name);
        // libgsf answers -1 for a stream and 0 or more for a storage, so an empty storage is still
        // taken as one. Only the stream branch sets Type; a storage relies on the default.
        if (gsf_infile_num_children(GSF_INFILE(Child.Object)) >= 0) {
            HRESULT Hr = ReadStorage(GSF_INFILE(Child.Object), *Element);
            if (FAILED(Hr))
                return Hr;
        } else {
            Element->Type = STGTY_STREAM;
            gsf_off_t Size = gsf_input_size(Child.Object);
            Element->Data.resize((size_t)Size);
            // The data is read straight into the node's buffer. An empty stream skips the call and
            // simply keeps its empty Data.
            if (Size > 0 && gsf_input_read(Child.Object, (size_t)Size, Element->Data.data()) == nullptr)
                return STG_E_READFAULT;
        }
        // StgNode_Insert puts the element in sorted place, so the order in which libgsf lists the
        // children does not matter.
        StgNode_Insert(Node, std::move(Element));
    }
    return S_OK;
}

// Writes the children of Node and closes each of them; Folder itself stays open for the caller to
// close.
bool WriteStorage(GsfOutfile* Folder, const StgNode& Node)
{
    static const CLSID None = {};
    // An all-zero class id means none was set, and nothing is written for it.
    if (memcmp(&Node.Clsid, &None, sizeof None) != 0 &&
        !gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(Folder), (const guint8*)&Node.Clsid))
        return false;
    for (const StgNodePtr& Element : Node.Children) {
        std::string Name = Win32_Narrow(Element->Name);
        bool IsStorage = Element->Type == STGTY_STORAGE;
        GsfRef<GsfOutput> Child(gsf_outfile_new_child(Folder, Name.c_str(), IsStorage));
        if (Child.Object == nullptr)
            return false;
        bool Ok = IsStorage ? WriteStorage(GSF_OUTFILE(Child.Object), *Element)
                            : Element->Data.empty() ||
                                  gsf_output_write(Child.Object, Element->Data.size(), Element->Data.data());
        // The close stands first so that it runs even after a failed write; swapping the operands
        // would skip it.
        if (!gsf_output_close(Child.Object) || !Ok)
            return false;
    }
    return true;
}
}

HRESULT CompoundFile_Read(const std::vector<BYTE>& Bytes, StgNodePtr& Root)
{
    InitLibrary();
    // FALSE leaves the memory with Bytes, which libgsf reads in place, so Bytes must stay
    // unchanged until Input and File are gone.
    GsfRef<GsfInput> Input(gsf_input_memory_new(Bytes.data(), (gsf_off_t)Bytes.size(), FALSE));
    if (Input.Object == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
    GError* Error = nullptr;
    GsfRef<GsfInfile> File(gsf_infile_msole_new(Input.Object, &Error));
    // The error text is not used; whether File holds an object decides the outcome.
    if (Error != nullptr)
        g_error_free(Error);
    if (File.Object == nullptr)
        return STG_E_FILEALREADYEXISTS;
    auto Tree = std::make_shared<StgNode>();
    HRESULT Hr = ReadStorage(File.Object, *Tree);
    // Root is replaced only by a complete tree, so after a failure the caller still has the old
    // one.
    if (SUCCEEDED(Hr))
        Root = std::move(Tree);
    return Hr;
}

HRESULT CompoundFile_Write(const StgNode& Root, std::vector<BYTE>& Bytes)
{
    InitLibrary();
    GsfRef<GsfOutput> Sink(gsf_output_memory_new());
    if (Sink.Object == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
    GsfRef<GsfOutfile> File(gsf_outfile_msole_new(Sink.Object));
    if (File.Object == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
    bool Ok = WriteStorage(File.Object, Root);
    // Closing finishes the compound file's structure in Sink, so it must come before the bytes are
    // fetched, and it runs even when WriteStorage failed.
    if (!gsf_output_close(GSF_OUTPUT(File.Object)) || !Ok)
        return STG_E_WRITEFAULT;
    // The pointer belongs to Sink, hence the copy into Bytes before Sink is released. Bytes is
    // untouched on every failure path.
    const guint8* Data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(Sink.Object));
    gsf_off_t Size = gsf_output_size(Sink.Object);
    Bytes.assign(Data, Data + Size);
    return S_OK;
}

// Makes a deep copy by recursing through StgNode_Assign, which leaves the name alone; that is why
// the name is set here.
StgNodePtr StgNode_Copy(const StgNode& Node)
{
    auto Copy = std::make_shared<StgNode>();
    Copy->Name = Node.Name;
    StgNode_Assign(*Copy, Node);
    return Copy;
}

void StgNode_Assign(StgNode& Target, const StgNode& Source)
{
    Target.Type = Source.Type;
    Target.Data = Source.Data;
    Target.Clsid = Source.Clsid;
    Target.StateBits = Source.StateBits;
    Target.Ctime = Source.Ctime;
    Target.Mtime = Source.Mtime;
    Target.Atime = Source.Atime;
    // The copies are complete before the old children are let go, so Source may even lie below
    // Target.
    std::vector<StgNodePtr> Children;
    Children.reserve(Source.Children.size());
    for (const StgNodePtr& Child : Source.Children)
        Children.push_back(StgNode_Copy(*Child));
    Target.Children = std::move(Children);
}

// Marks the whole subtree but removes nothing; whoever still holds a node can see the mark.
void StgNode_Revert(StgNode& Node)
{
    Node.Reverted = true;
    for (const StgNodePtr& Child : Node.Children)
        StgNode_Revert(*Child);
}

// Searches direct children only. Index is written on a hit alone, so after a null result it keeps
// its old value.
StgNodePtr StgNode_Find(const StgNode& Storage, std::u16string_view Name, size_t* Index)
{
    for (size_t I = 0; I < Storage.Children.size(); ++I) {
        if (StgName_Equal(Storage.Children[I]->Name, Name)) {
            if (Index != nullptr)
                *Index = I;
            return Storage.Children[I];
        }
    }
    return nullptr;
}

bool StgName_Equal(std::u16string_view A, std::u16string_view B)
{
    // Case is folded unit by unit and never changes a length, so "PLAN" equals "plan" and unequal
    // lengths can be refused at once.
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (Nls_Upcase(A[I]) != Nls_Upcase(B[I]))
            return false;
    return true;
}

// Keeps the children ordered by length first and then by upper-cased units, so "Z" comes before
// "AA". Duplicates are not refused; a caller that needs unique names has to look with StgNode_Find
// first.
void StgNode_Insert(StgNode& Storage, StgNodePtr Element)
{
    auto Before = [](const StgNodePtr& A, const StgNodePtr& B) {
        if (A->Name.size() != B->Name.size())
            return A->Name.size() < B->Name.size();
        for (size_t I = 0; I < A->Name.size(); ++I) {
            char16_t X = Nls_Upcase(A->Name[I]), Y = Nls_Upcase(B->Name[I]);
            if (X != Y)
                return X < Y;
        }
        // Equal names must give false, as the binary search needs a strict order.
        return false;
    };
    auto At = std::upper_bound(Storage.Children.begin(), Storage.Children.end(), Element, Before);
    Storage.Children.insert(At, std::move(Element));
}
