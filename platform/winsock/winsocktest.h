// Winsock as a test sets it. After the platform reset lookups run on
// threads of their own.
#pragma once

// With On, WSAAsyncGetHostByName looks the name up on the calling thread
// and sends the reply to the window before it returns its handle, as a
// lookup may complete when the window's thread is another than the
// caller's.
void WinsockTest_AnswerLookupsAtOnce(bool On);
