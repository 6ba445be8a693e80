/*
 * Keeps one record of state and flags per map handle in a vector that is searched from the front,
 * and answers with positions in it. Update alone adds entries and nothing here removes one, so an
 * index stays valid from call to call. Entries are copied in and out under the lock, so no caller
 * holds a reference into the vector.
 */
#include "console/serverstatustable.h"

#include "console/serverhelpers.h"

int ServerStatusTable::Set(const ServerStatusEntry& Entry)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    for (size_t i = 0; i < m_entries.size(); i++) {
        if (m_entries[i].Handle == Entry.Handle) {
            m_entries[i].State = Entry.State;
            m_entries[i].Flags = Entry.Flags;
            return (int)i;
        }
    }
    return -1;
}

int ServerStatusTable::FindNext(int After, ULONG Mask, ServerStatusEntry* Out)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    // A negative After starts at 0, and After = 2 starts at 3, so passing the returned index back
    // in walks on without repeats.
    for (size_t i = After < 0 ? 0 : (size_t)After + 1; i < m_entries.size(); i++) {
        if (m_entries[i].Flags & Mask) {
            *Out = m_entries[i];
            return (int)i;
        }
    }
    return -1;
}

void ServerStatusTable::Update(IServer* Server, ULONG State)
{
    ULONG Handle = GetServerInstanceId(Server);
    // Asked outside the lock: the map's properties come from the store.
    BOOL Expires = (State == 0 || State == 1) && HasPasswordExpiration(Server);
    std::lock_guard<std::mutex> Guard(m_lock);
    for (ServerStatusEntry& Entry : m_entries) {
        if (Entry.Handle == Handle) {
            Entry.State = State;
            // The bit is only added: when Expires is false, one set earlier stays, as do the other
            // flags.
            if (Expires)
                Entry.Flags |= SERVERSTATUS_PASSWORDEXPIRES;
            return;
        }
    }
    m_entries.push_back({Handle, State, Expires ? (ULONG)SERVERSTATUS_PASSWORDEXPIRES : 0});
}

int ServerStatusTable::Find(ServerStatusEntry* Entry)
{
    std::lock_guard<std::mutex> Guard(m_lock);
    for (size_t i = 0; i < m_entries.size(); i++) {
        if (m_entries[i].Handle == Entry->Handle) {
            *Entry = m_entries[i];
            return (int)i;
        }
    }
    return -1;
}

int ServerStatusTable::CountUnsettled()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    int Count = 0;
    for (const ServerStatusEntry& Entry : m_entries)
        if (Entry.State != 0 && Entry.State != 1)
            Count++;
    return Count;
}
