// Web pages and mail: opening the maker's product-information pages or any address in the
// user's browser, and composing a mail (with a file attached, or to one recipient such as the
// feedback address) in the user's mail program. The maker's web host, the encoder product's
// name and the feedback address are settings of the shared information, not built-in texts.
#pragma once

#include <string>

#include "kernel/foundation/kwbase.h"

// Product-information places (passed in place of an address).
constexpr UINT_PTR KW_PLACE_NEWS = 101;
constexpr UINT_PTR KW_PLACE_FAQ = 102;
constexpr UINT_PTR KW_PLACE_SUPPORT = 103;
constexpr UINT_PTR KW_PLACE_HOME = 104;
constexpr UINT_PTR KW_PLACE_ENCODER = 105;

// Setting names and their defaults (reserved example names until a maker configures them).
constexpr const char* KW_SETTING_WEBHOST = "WebHost";
constexpr const char* KW_SETTING_ENCODER = "EncoderProductName";
constexpr const char* KW_SETTING_FEEDBACK = "FeedbackAddress";
constexpr const char* KW_DEFAULT_WEBHOST = "www.vantorel.example";
constexpr const char* KW_DEFAULT_ENCODER = "Vantorel Encoder";
constexpr const char* KW_DEFAULT_FEEDBACK = "feedback@vantorel.example";

// Greater than 32 when the browser was started; 2 for no target, 31 for no opener.
KWAPI INT_PTR Internet_BrowseWebPage(HWND window, const char* placeOrAddress);
KWAPI HRESULT Internet_MailFile(HWND window, const char* path, const char* fileName, const char* subject);
KWAPI HRESULT Internet_SendMail(HWND window, const char* subject, const char* recipientName,
                                const char* recipientAddress);
KWAPI HRESULT Internet_SendFeedback(HWND window, const char* subject);

// Internal: the address of a product-information place ("" when the configured host is unusable).
std::string Internet_PlaceAddress(UINT_PTR place);
