// A PROPFIND reply for the reply parsers' tests: the body held in memory
// the way the HTTP client holds it, in an allocation of exactly its size.
#pragma once

#include "plvhttpclient.h"

#include <string>
#include <vector>

// A reply whose body lies in an allocation of exactly its size, so that a
// read past its end is one past the allocation.
class TestReply {
public:
    explicit TestReply(const std::string& Body) : m_bytes(Body.begin(), Body.end())
    {
        m_response = PlvHttpResponse_New();
        m_response->Body = ResponseBody_New();
        m_response->Body->Stream = DataStream_New();
        ByteBuffer* B = &m_response->Body->Stream->Buffer;
        m_saved = *B;
        B->Data = m_bytes.empty() ? nullptr : m_bytes.data();
        B->Used = B->Capacity = (ULONG)m_bytes.size();
        B->Free = 0;
    }
    ~TestReply()
    {
        m_response->Body->Stream->Buffer = m_saved;
        PlvHttpResponse_Release(m_response);
    }
    PlvHttpResponse* operator*() { return m_response; }

private:
    std::vector<UCHAR> m_bytes;
    ByteBuffer m_saved{};
    PlvHttpResponse* m_response = nullptr;
};
