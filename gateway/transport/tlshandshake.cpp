// The handshake's start and steps, as both TLS sockets run them over the
// bytes received so far.
#include "gateway/base/gatewayapp.h"
#include "gateway/transport/httpsecuresocket.h"

#include <cstring>

// Runs HandshakeStep over the held server bytes until the handshake ends, fails or needs more
// input. Gives 0 when complete, and 1 or SchannelHandshake_Incomplete when more bytes must arrive
// in m_handshakeData before the next call. Failures come back as E_FAIL, E_UNEXPECTED or the
// step's own negative result.
int TlsHandshake::ContinueHandshake(CHttpSocket* socket, BOOL sync)
{
    GatewayLog& Log = GatewayApp.Log();
    for (;;) {
        Log.Printf("Continuing handshake...");
        BYTE* Token = NULL;
        DWORD TokenLength = 0;
        DWORD Extra = 0;
        int Result = m_tls.HandshakeStep(m_handshakeData.Length, m_handshakeData.Data, &Token, &TokenLength, &Extra);
        // A failed step can still leave a token for the server. It goes out as a last message, and
        // the send result is ignored because the handshake ends either way.
        if (Result == SchannelHandshake_Failed) {
            socket->m_lastError = m_tls.GetStatus();
            Log.Printf("Terminating handshake. Error 0x%X", m_tls.GetStatus());
            SendToken(Token, TokenLength);
            m_tls.FreeToken(Token);
            return E_FAIL;
        }
        if (Result == SchannelHandshake_NeedData) {
            // Everything held was taken in.
            m_tls.FreeToken(Token);
            m_handshakeData.SetLength(0);
            return 1;
        }
        if (Result >= 0) {
            if (Extra > 0) {
                // Extra counts the unused bytes at the tail. With 500 held and Extra 120, bytes
                // 380 to 499 move to the front and the length becomes 120; the two ranges can
                // overlap, hence memmove.
                memmove(m_handshakeData.Data, m_handshakeData.Data + m_handshakeData.Length - Extra, Extra);
                m_handshakeData.SetLength(Extra);
            } else if (Result != SchannelHandshake_Incomplete) {
                m_handshakeData.SetLength(0);
            }
            if (Result == SchannelHandshake_Incomplete) {
                // A cut message stays whole until the rest arrives.
                m_tls.FreeToken(Token);
                if (Extra > 0)
                    continue;
                return SchannelHandshake_Incomplete;
            }
            if (Token != NULL && TokenLength > 0) {
                if (!SendToken(Token, TokenLength)) {
                    Log.Printf("Handshake data could not be sent. Error %d", (int)socket->m_lastError);
                    m_tls.FreeToken(Token);
                    return E_UNEXPECTED;
                }
                Log.Printf("Handshake data sent. Packet size=%d", (int)TokenLength);
            }
            m_tls.FreeToken(Token);
            // Bytes of the next message already held are stepped over at
            // once: no further notification may come for them.
            if (Result == SchannelHandshake_Continue) {
                if (Extra > 0)
                    continue;
                return 1;
            }
            Log.Printf("Completed handshake.");
            return 0;
        }
        DWORD Status = m_tls.GetStatus();
        socket->m_lastError = Status;
        if (sync)
            Log.Printf("Handshake data could not be generated. Error 0x%08X", Status);
        else
            Log.Printf("Handshake data could not be generated. Error 0x%X, Protocol=%X", Status,
                       m_tls.EnabledProtocols());
        if (Status == (DWORD)SEC_I_INCOMPLETE_CREDENTIALS) {
            if (m_tls.CertificateSettings() != NULL) {
                Log.Printf(" SEC_I_INCOMPLETE_CREDENTIALS - SSL client certificate maybe invalid?");
            } else {
                Log.Printf(" SEC_I_INCOMPLETE_CREDENTIALS - SSL client certificate needed.");
                // The server wants a client certificate and none is configured, so the user is
                // asked unless dialogs are off. Without a choice the failure is returned below.
                if (!DialogsAllowed()) {
                    Log.Printf(" Cert selection is prevented by LVOSTR_MODE_NOERRORDLG.");
                } else if (m_tls.SelectClientCertificate() == 0) {
                    Log.Printf("Selected a client certificate.");
                    // This pass has not changed the held bytes, so the next one gives
                    // HandshakeStep the same server message again.
                    continue;
                }
            }
        } else if (Status == (DWORD)SEC_E_INVALID_TOKEN) {
            Log.Printf(m_tls.CertificateSettings() != NULL ? " SEC_E_INVALID_TOKEN - SSL client certificate invalid."
                                                           : " SEC_E_INVALID_TOKEN - SSL client certificate maybe required?");
        } else if (!sync && Status == (DWORD)SEC_E_UNSUPPORTED_FUNCTION) {
            Log.Printf(" SEC_E_UNSUPPORTED_FUNCTION - a possible mismatch for SSL protocol version");
        }
        if (!sync && socket->m_lastError == (DWORD)SEC_E_ALGORITHM_MISMATCH)
            Log.Printf(" SEC_E_ALGORITHM_MISMATCH - a possible mismatch for SSL protocol version");
        return Result;
    }
}

// Makes the first token, which needs no server bytes, and sends it. After 0 the server's reply has
// to be collected in m_handshakeData for ContinueHandshake. E_FAIL means that no token was made,
// E_UNEXPECTED that it was not sent.
HRESULT TlsHandshake::StartHandshake(CHttpSocket* socket, BOOL sync)
{
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Initiating client handshake...");
    BYTE* Token = NULL;
    DWORD Length = 0;
    if (m_tls.InitiateHandshake(&Token, &Length) != 0) {
        DWORD Status = m_tls.GetStatus();
        socket->m_lastError = Status;
        if (sync) {
            Log.Printf("Handshake data could not be generated. Error %d", (int)Status);
        } else {
            Log.Printf("Handshake data could not be generated. Error 0x%X, Protocol=%X", Status,
                       m_tls.EnabledProtocols());
            if (Status == (DWORD)SEC_E_ALGORITHM_MISMATCH)
                Log.Printf("SEC_E_ALGORITHM_MISMATCH");
        }
        return E_FAIL;
    }
    BOOL Sent = SendToken(Token, Length);
    // Freed before the send result is tested, so both outcomes are covered; only Length is used
    // afterwards.
    m_tls.FreeToken(Token);
    if (!Sent) {
        Log.Printf(sync ? "Handshake data could not be sent. Error %d" : "Handshake data could not be sent. Error 0x%X",
                   socket->m_lastError);
        return E_UNEXPECTED;
    }
    Log.Printf("Handshake data sent. Packet size=%d", (int)Length);
    return 0;
}

// Asks Winsock how many received bytes wait to be read and, as a side effect, ends the response
// once the peer has closed and nothing is left.
u_long TlsHandshake::AnnouncedBytes(CHttpSocket* socket)
{
    u_long Pending = 0;
    if (!socket->IOCtl(FIONREAD, &Pending))
        Pending = 0;
    // A close notice alone is not the end, because unread bytes may still be queued. A failed
    // IOCtl counts as 0 pending here.
    if (Pending == 0 && socket->IsCloseNotified())
        socket->Decoder().ResponseComplete = TRUE;
    return Pending;
}
