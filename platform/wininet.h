// HTTP client calls: sessions, connections and requests with a pull-style body (query what
// is available, read it), uploads written piece by piece, response headers, URL cracking and
// HTTP dates. Built on libcurl: one easy handle per request, driven by a multi handle of its
// own on the calling thread, so every call of a request blocks only that thread.
//
// Only http and https are spoken. A request is sent over TLS when the connection or the
// request carries INTERNET_FLAG_SECURE; peer and host name are always verified (the trusted
// authorities are the system's, or the bundle named by $VANTOREL_CA_BUNDLE). Redirects are
// followed (at most 10, http and https only). No cache: every request goes to the server.
// A request handle belongs to one thread at a time.
#pragma once

#include "platform/types.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;

constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

constexpr DWORD HSR_INITIATE = 0x00000008u;

constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;  // the header's name is passed in the buffer
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;
constexpr DWORD HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000u;

constexpr DWORD ICU_ESCAPE = 0x80000000u;
constexpr DWORD ICU_DECODE = 0x10000000u;

constexpr DWORD INTERNET_RFC1123_FORMAT = 0;
constexpr DWORD INTERNET_RFC1123_BUFSIZE = 30;

constexpr DWORD INTERNET_MAX_URL_LENGTH = 2083;

enum INTERNET_SCHEME : int {
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_DEFAULT = 0,
    INTERNET_SCHEME_FTP = 1,
    INTERNET_SCHEME_GOPHER = 2,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
    INTERNET_SCHEME_FILE = 5,
};

// Errors reported through GetLastError().
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_INTERNET_DISCONNECTED = 12163;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;  // a redirect would leave https
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;             // a redirect the request's rule refuses
// The layer's own: the answer is longer than the request's size limit.
constexpr DWORD ERROR_INTERNET_REPLY_TOO_LARGE = 12990;

// Options of a request (InternetSetOptionA before it is sent, InternetQueryOptionA after).
constexpr DWORD INTERNET_OPTION_URL = 34;  // query: the address the answer came from, after redirects
// The layer's own limits. Every request has them: without a setting, no overall time limit, no
// size limit and KW_REDIRECT_SECURE. A transfer that moves less than 512 bytes a second over a
// minute ends anyway. VANTOREL_NET_TIME_LIMIT_MS, when set, shortens every overall time limit
// to at most that many milliseconds (tests of slow servers use it).
constexpr DWORD INTERNET_OPTION_KW_MAX_BODY = 0x4B570001;    // ULONGLONG: longest body taken, 0 no limit
constexpr DWORD INTERNET_OPTION_KW_TIME_LIMIT = 0x4B570002;  // DWORD: milliseconds for the whole request, 0 none
constexpr DWORD INTERNET_OPTION_KW_REDIRECTS = 0x4B570003;   // DWORD: one of the KW_REDIRECT_ rules
// Redirects: to http or https, but never from https to http (an http request may go to https).
constexpr DWORD KW_REDIRECT_SECURE = 0;
// Only to the origin (scheme, host and port) the request was sent to.
constexpr DWORD KW_REDIRECT_SAME_ORIGIN = 1;
// None: the redirect answer itself is the answer.
constexpr DWORD KW_REDIRECT_NONE = 2;

struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;  // query and fragment, with their '?' and '#'
    DWORD dwExtraInfoLength;
};

// dwBufferTotal is the whole upload's length; uploads of 4 GB or more put their length in
// qwBufferTotal (dwBufferTotal is then ignored).
struct INTERNET_BUFFERSA {
    DWORD dwStructSize;
    INTERNET_BUFFERSA* Next;
    LPCSTR lpcszHeader;
    DWORD dwHeadersLength;
    DWORD dwHeadersTotal;
    LPVOID lpvBuffer;
    DWORD dwBufferLength;
    DWORD dwBufferTotal;
    DWORD dwOffsetLow;
    DWORD dwOffsetHigh;
    ULONGLONG qwBufferTotal;
};

extern "C" {
PLATFORM_API HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
PLATFORM_API HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName,
                                        LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
PLATFORM_API HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                                        LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Header lines ended by CR LF; length (DWORD)-1 for a NUL-terminated text.
PLATFORM_API BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers);
// Sends the request with its optional body and returns once the response has begun (or the
// transfer ended). The status and headers can then be queried.
PLATFORM_API BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                                   DWORD optionalLength);
// Starts a POST whose body of the given total length follows through InternetWriteFile.
PLATFORM_API BOOL HttpSendRequestExA(HINTERNET request, INTERNET_BUFFERSA* buffersIn, INTERNET_BUFFERSA* buffersOut,
                                     DWORD flags, DWORD_PTR context);
// Hands the bytes to the transfer and returns once they have gone out.
PLATFORM_API BOOL InternetWriteFile(HINTERNET file, LPCVOID buffer, DWORD count, LPDWORD written);
PLATFORM_API BOOL HttpEndRequestA(HINTERNET request, INTERNET_BUFFERSA* buffersOut, DWORD flags, DWORD_PTR context);
// Text answers: *length is the buffer's size in bytes; on success the text's length without
// its terminator, on ERROR_INSUFFICIENT_BUFFER the size needed with it.
PLATFORM_API BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD index);
// Waits until body bytes are there or the body has ended (then 0).
PLATFORM_API BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD flags, DWORD_PTR context);
PLATFORM_API BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);
PLATFORM_API BOOL InternetCloseHandle(HINTERNET handle);
// Request options (see INTERNET_OPTION_ above). Setting one after the request was sent fails
// with ERROR_INTERNET_INCORRECT_HANDLE_STATE.
PLATFORM_API BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
// INTERNET_OPTION_URL: the text and its terminator; ERROR_INSUFFICIENT_BUFFER with the size.
PLATFORM_API BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
// A GET of an http or https address through a session (a request handle, sent; read it with
// InternetReadFile). Null, with the error set, for another scheme or a request that failed.
PLATFORM_API HINTERNET InternetOpenUrlA(HINTERNET internet, LPCSTR url, LPCSTR headers, DWORD headersLength,
                                        DWORD flags, DWORD_PTR context);
// Components with a buffer are copied into it (length in: its size; out: the text's length);
// components with a null pointer and a non-zero length point into the URL text. ICU_DECODE
// decodes %-escapes of the path; ICU_ESCAPE escapes what may not stand in a URL.
PLATFORM_API BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components);
PLATFORM_API BOOL InternetTimeFromSystemTimeA(const SYSTEMTIME* time, DWORD rfc, LPSTR buffer, DWORD size);
PLATFORM_API BOOL InternetTimeToSystemTimeA(LPCSTR text, SYSTEMTIME* time, DWORD reserved);
// ERROR_SUCCESS when the machine has a network connection (an interface other than the
// loopback one up with an address beyond its own link), else ERROR_INTERNET_DISCONNECTED.
PLATFORM_API DWORD InternetAttemptConnect(DWORD reserved);
}
