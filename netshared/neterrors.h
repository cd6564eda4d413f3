// Result codes of the network components (the internet client, the log, the provider lists,
// the usage report and the components' interfaces).
#pragma once

#include "platform/types.h"

constexpr HRESULT KWNET_S_QUEUED = static_cast<HRESULT>(0x0004E011u);         // request queued
constexpr HRESULT KWNET_E_FILEOPEN = static_cast<HRESULT>(0x8004E007u);       // local file cannot be opened
constexpr HRESULT KWNET_E_FILEREAD = static_cast<HRESULT>(0x8004E008u);       // reading a local file failed
constexpr HRESULT KWNET_E_FILEWRITE = static_cast<HRESULT>(0x8004E009u);      // writing a file or sending failed
constexpr HRESULT KWNET_E_NOTFOUND = static_cast<HRESULT>(0x8004E00Au);       // unknown account
constexpr HRESULT KWNET_E_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);      // request cancelled
constexpr HRESULT KWNET_E_NOTREADY = static_cast<HRESULT>(0x8004E01Bu);       // not open / not initialised
constexpr HRESULT KWNET_E_TIMEOUT = static_cast<HRESULT>(0x8004E02Cu);        // a wait ran out of time
constexpr HRESULT KWNET_E_XMLLOAD = static_cast<HRESULT>(0x8004E039u);        // version XML not taken whole
constexpr HRESULT KWNET_E_BUFFERSMALL = static_cast<HRESULT>(0x8004E03Cu);    // a buffer is too small
constexpr HRESULT KWNET_E_ACCOUNTEXISTS = static_cast<HRESULT>(0x8004E0A9u);  // account name taken
constexpr HRESULT KWNET_E_BUSY = static_cast<HRESULT>(0x8004E0ACu);           // a request is in progress
constexpr HRESULT KWNET_E_NOPROVIDERS = static_cast<HRESULT>(0x8004E0B1u);    // no providers
constexpr HRESULT KWNET_E_NOCONNECTION = static_cast<HRESULT>(0x8004E0ECu);   // request could not be sent
constexpr HRESULT KWNET_E_SCHEME = static_cast<HRESULT>(0x8004E0F2u);         // neither http nor https
constexpr HRESULT KWNET_E_ACCEPTTYPES = static_cast<HRESULT>(0x8004E0F3u);    // accept types not prepared
constexpr HRESULT KWNET_E_NOBOUNDARY = static_cast<HRESULT>(0x8004E0F4u);     // multipart without closing boundary
constexpr HRESULT KWNET_E_BADLIST = static_cast<HRESULT>(0x8004E0F5u);        // provider list unusable
constexpr HRESULT KWNET_E_TOOLARGE = static_cast<HRESULT>(0x8004E0F7u);       // answer past its size limit
constexpr HRESULT KWNET_E_REDIRECT = static_cast<HRESULT>(0x8004E0F8u);       // a redirect left https or the origin
constexpr HRESULT KWNET_E_SENDTIMEOUT = static_cast<HRESULT>(0x8004E0F6u);    // sending timed out
