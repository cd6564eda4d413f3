// The page view (see platform/pageview.h): fetching on a worker thread, parsing with libxml2's
// HTML parser into a flat list of items, a flowing layout with edit and button children for
// form fields, and navigation by links and form posts.
#include "platform/pageview.h"

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/wininet.h"

namespace {

// Posted by the worker with the fetch's generation in wParam. The values must stay apart from the
// other PVM_ messages, because PageViewProc switches on them all.
constexpr UINT PVM_LOADED = WM_USER + 0x3F0;
constexpr UINT PVM_PROGRESS = WM_USER + 0x3F1;
constexpr int kMargin = 8;
constexpr int kFieldWidth = 220;
// Shown when a fetch fails or a file cannot be read. It is opened through Navigate, so the owner's
// BeforeNavigate2 hears of it and can cancel it.
constexpr const char* kErrorPage = "res://shdoclc.dll/navcancl.htm";
// What one page may cost: its bytes, its time on the wire, and the items it lays out (text past
// them is not shown).
constexpr DWORD kPageMaxBytes = 4u * 1024 * 1024;
constexpr DWORD kPageTimeLimitMs = 60000;
// Tested before each node and each word. The closing paragraph marks of blocks that are still open
// can take the list somewhat past it.
constexpr size_t kPageMaxItems = 20000;

// One piece of the page, kept in reading order in a flat list. The kind decides which members
// count: Break and Para carry no data and only move the layout on. Layout fills rect in client
// coordinates.
struct Item {
    enum Kind { Word, Break, Para, Heading, Field, Submit } kind;
    std::string text;
    int link = -1;  // index into links for a word of a link
    // Index into forms, or -1 for a control outside any form, which Submit then ignores.
    int form = -1;
    std::string name, value, type;  // fields and submits
    // Made by MakeChildren and destroyed by ClearPage; copies of an Item share the handle and do
    // not own it.
    HWND child = nullptr;
    RECT rect{};
    Item(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
};

// The attributes stay as the page wrote them and are interpreted in Submit. Hidden inputs are kept
// here because they get no item.
struct Form {
    std::string action, method, enctype;
    std::vector<std::pair<std::string, std::string>> hidden;
};

struct Link {
    std::string text, url;
    // Where the link's first word stands; a link that wraps is reported by its start only.
    RECT rect{};
    Link(std::string t, std::string u) : text(std::move(t)), url(std::move(u)) {}
};

// Shared by the view and its worker, and freed by whichever lets go last. url and generation are
// set before the thread starts and stay fixed; the atomics may be read while it runs; done, ok,
// body and finalUrl are written under the lock.
struct Fetch {
    std::mutex lock;
    // Set by the view and polled by the worker between reads.
    std::atomic<bool> abandoned{false};
    std::atomic<LONG> got{0}, total{0};
    bool done = false;
    bool ok = false;
    std::string body;
    std::string url;
    std::string finalUrl;  // where the page came from, after redirects
    unsigned generation = 0;
};

// The state of one window, reached through its extra bytes and used on the window's thread. The
// worker gets the window handle and the Fetch, not this object.
struct View {
    HWND hwnd = nullptr;
    IPageViewEvents* events = nullptr;
    std::string url, base, title;
    std::vector<Item> items;
    std::vector<Link> links;
    std::vector<Form> forms;
    // Set while a page is on its way; PVM_BUSY reports just that.
    std::shared_ptr<Fetch> fetch;
    size_t painted = 0;  // words and headings drawn by the last paint
    // Raised by each navigation the owner lets through, so a message from an earlier fetch carries
    // an older number and is ignored.
    unsigned generation = 0;
    HFONT font = nullptr, bold = nullptr, underline = nullptr;
};

// Null before WM_CREATE has stored the view and after WM_DESTROY has cleared it, which is why the
// message handlers test it.
View* Get(HWND hwnd) {
    return reinterpret_cast<View*>(GetWindowLongPtrA(hwnd, 0));
}

std::string Trim(const std::string& s) {
    // a and b enclose what is kept. For a blank string a runs up to b and the result is empty.
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Attr(xmlNode* n, const char* name) {
    // libxml2 returns a copy that has to be freed with xmlFree. A missing attribute and an empty
    // one both come back as "".
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

std::string NodeText(xmlNode* n) {
    // The text of the node and of everything below it, in one string.
    xmlChar* v = xmlNodeGetContent(n);
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

// An address relative to the page's address, made absolute.
std::string Resolve(const std::string& base, const std::string& href) {
    // An empty address means the page itself, so a form without an action goes back to the page it
    // is on.
    if (href.empty()) return base;
    const size_t colon = href.find(':');
    const size_t slash = href.find('/');
    // A colon ahead of any slash marks a scheme: "mailto:x" is returned as it is, while "a/b:c" is
    // still relative.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return href;
    if (strncasecmp(base.c_str(), "http", 4) == 0) {
        CURLU* u = curl_url();
        std::string out = href;
        if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, href.c_str(), 0) == CURLUE_OK) {
            char* text = nullptr;
            if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
            curl_free(text);
        }
        if (u) curl_url_cleanup(u);
        return out;
    }
    // res: and file: pages: beside the page.
    const size_t cut = base.rfind('/');
    return cut == std::string::npos ? href : base.substr(0, cut + 1) + href;
}

// Splits the text at white space into one item per word, since Layout breaks lines between items.
// The words of a link carry the same index, so a click on any of them finds it.
void AddWords(View* v, const std::string& text, int link) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) {
            if (v->items.size() >= kPageMaxItems) return;
            Item it{Item::Word, text.substr(i, j - i)};
            it.link = link;
            v->items.push_back(it);
        }
        i = j;
    }
}

void Walk(View* v, xmlNode* node, int form) {
    // Siblings are taken by the loop and children by recursion, so items come out in document
    // order. form is passed down to tell a control which form encloses it.
    for (xmlNode* n = node; n && v->items.size() < kPageMaxItems; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            AddWords(v, reinterpret_cast<const char*>(n->content ? n->content : BAD_CAST ""), -1);
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        const char* name = reinterpret_cast<const char*>(n->name);
        // Scripts and styles are dropped with their contents; a head gives up only its title.
        if (!strcasecmp(name, "script") || !strcasecmp(name, "style") || !strcasecmp(name, "head")) {
            if (!strcasecmp(name, "head")) {
                for (xmlNode* c = n->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && !strcasecmp(reinterpret_cast<const char*>(c->name), "title"))
                        v->title = Trim(NodeText(c));
            }
            continue;
        }
        if (!strcasecmp(name, "title")) {
            v->title = Trim(NodeText(n));
            continue;
        }
        // An anchor without an href falls through to the end of the loop, where its children are
        // walked like any others.
        if (!strcasecmp(name, "a") && !Attr(n, "href").empty()) {
            Link l{Trim(NodeText(n)), Resolve(v->base, Trim(Attr(n, "href")))};
            v->links.push_back(l);
            const int index = static_cast<int>(v->links.size()) - 1;
            // Compared after the words are added: if none came out, the word "link" is put in so
            // that there is something to click.
            const size_t before = v->items.size();
            // Images inside a link show their alt text as the link's text.
            std::string text = l.text;
            if (text.empty())
                for (xmlNode* c = n->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && !strcasecmp(reinterpret_cast<const char*>(c->name), "img"))
                        text += "[" + Attr(c, "alt") + "]";
            if (v->links.back().text.empty()) v->links.back().text = text;
            // The text is the link's own, else the alt texts of its direct image children in
            // brackets, else the address. The children are not walked, so nothing is added twice.
            AddWords(v, text.empty() ? v->links.back().url : text, index);
            if (v->items.size() == before) AddWords(v, "link", index);
            continue;
        }
        if (!strcasecmp(name, "img")) {
            const std::string alt = Attr(n, "alt");
            if (!alt.empty()) AddWords(v, "[" + alt + "]", -1);
            continue;
        }
        if (!strcasecmp(name, "br")) {
            v->items.push_back({Item::Break});
            continue;
        }
        if (!strcasecmp(name, "form")) {
            Form f;
            f.action = Attr(n, "action");
            f.method = Attr(n, "method");
            f.enctype = Attr(n, "enctype");
            v->forms.push_back(f);
            v->items.push_back({Item::Para});
            // The form is passed by index, because a pointer into forms would not survive the
            // vector growing.
            Walk(v, n->children, static_cast<int>(v->forms.size()) - 1);
            v->items.push_back({Item::Para});
            continue;
        }
        if (!strcasecmp(name, "input") || !strcasecmp(name, "textarea") || !strcasecmp(name, "button")) {
            // An input goes by its type attribute and the others by their element name. An input
            // without a type becomes "text", and a plain <button> becomes "submit".
            std::string type = strcasecmp(name, "input") == 0 ? Attr(n, "type") : std::string(name);
            for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (type.empty()) type = "text";
            if (type == "button" && Attr(n, "type") != "button") type = "submit";
            // A textarea or a button element keeps its value between its tags, an input in its
            // attribute.
            const std::string value =
                type == "textarea" || !strcasecmp(name, "button") ? Trim(NodeText(n)) : Attr(n, "value");
            // Goes straight into the form's list and is not laid out; outside a form it is
            // dropped.
            if (type == "hidden") {
                if (form >= 0) v->forms[static_cast<size_t>(form)].hidden.push_back({Attr(n, "name"), value});
                continue;
            }
            Item it{type == "submit" || type == "image" ? Item::Submit : Item::Field};
            it.form = form;
            it.name = Attr(n, "name");
            it.value = value;
            it.type = type;
            it.text = it.kind == Item::Submit ? (value.empty() ? "Submit" : value) : it.name;
            v->items.push_back(it);
            continue;
        }
        // Blocks get a paragraph mark on both sides. Marks that pile up between nested blocks cost
        // nothing, since Layout ignores one at the start of a line.
        const bool block = !strcasecmp(name, "p") || !strcasecmp(name, "div") || !strcasecmp(name, "li") ||
                           !strcasecmp(name, "tr") || !strcasecmp(name, "table") || !strcasecmp(name, "ul") ||
                           !strcasecmp(name, "ol") || !strcasecmp(name, "body") || !strcasecmp(name, "center");
        // Matches h1 to h6. "hr" and "html" fail on the second character, and a bare "h" stops
        // there too, at its terminator.
        const bool heading = name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == 0;
        if (heading) {
            v->items.push_back({Item::Para});
            // The whole heading is one item, so it is measured and drawn as a single bold line,
            // and its children are not walked.
            Item it{Item::Heading, Trim(NodeText(n))};
            v->items.push_back(it);
            v->items.push_back({Item::Para});
            continue;
        }
        if (block) v->items.push_back({Item::Para});
        // noscript is shown: no script runs here.
        Walk(v, n->children, form);
        if (block) v->items.push_back({Item::Para});
    }
}

void ClearPage(View* v) {
    // The items hold just the handles, so the child windows have to go before the list is cleared.
    for (Item& it : v->items)
        if (it.child) DestroyWindow(it.child);
    v->items.clear();
    v->links.clear();
    v->forms.clear();
    v->title.clear();
}

// Places the items in one pass, with x and y as the pen, and draws nothing. The rectangles it
// stores serve Paint, the click test and the text and link queries. It runs for a new page and
// again at each WM_SIZE.
void Layout(View* v) {
    RECT client;
    GetClientRect(v->hwnd, &client);
    HDC dc = GetDC(v->hwnd);
    // Text is measured in the font selected at that moment, so bold is selected around the title
    // and the headings and the normal font is put back afterwards.
    HGDIOBJ old = SelectObject(dc, v->font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    const int line = tm.tmHeight + 4;
    SIZE space{};
    GetTextExtentPoint32A(dc, " ", 1, &space);
    int x = kMargin, y = kMargin;
    const int right = client.right - kMargin;
    auto newLine = [&](int extra) {
        // At the start of a line with no extra space this does nothing, so several breaks in a row
        // move down once.
        if (x > kMargin || extra) y += line + extra;
        x = kMargin;
    };
    if (!v->title.empty()) {
        SelectObject(dc, v->bold);
        SIZE s{};
        GetTextExtentPoint32A(dc, v->title.c_str(), static_cast<int>(v->title.size()), &s);
        // Leaves room for the title, which Paint draws at the top margin. With a line height of 19
        // this adds 19 + 9 = 28, and the items start at y = 36.
        y += line + line / 2;
        SelectObject(dc, v->font);
    }
    // Cleared first, because a right edge of 0 below means that the link has no word placed yet in
    // this pass.
    for (size_t i = 0; i < v->links.size(); ++i) v->links[i].rect = RECT{};
    for (Item& it : v->items) {
        switch (it.kind) {
            case Item::Break:
                newLine(0);
                y += x == kMargin ? 0 : 0;
                break;
            case Item::Para:
                // Ends the current line and adds a third of a line: for a height of 19, 19 + 6 =
                // 25 pixels. At the start of a line there is nothing to end, so repeated marks
                // leave no extra gap.
                if (x > kMargin) newLine(line / 3);
                break;
            case Item::Heading: {
                SelectObject(dc, v->bold);
                SIZE s{};
                GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
                it.rect = RECT{kMargin, y, kMargin + s.cx, y + line};
                y += line + line / 3;
                x = kMargin;
                SelectObject(dc, v->font);
                break;
            }
            case Item::Word: {
                SIZE s{};
                GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
                // A word that does not fit goes to the next line. One wider than the window stays
                // at the margin, as a new line would give it no more room.
                if (x > kMargin && x + s.cx > right) newLine(0);
                it.rect = RECT{x, y, x + s.cx, y + line};
                if (it.link >= 0) {
                    RECT& r = v->links[static_cast<size_t>(it.link)].rect;
                    // Only the first word placed sets the link's rectangle.
                    if (r.right == 0) r = it.rect;
                }
                x += s.cx + space.cx;
                break;
            }
            case Item::Field:
            case Item::Submit: {
                SIZE s{};
                GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
                // A button is as wide as its caption plus 24 pixels; a field has a fixed width
                // whatever its name.
                const int w = it.kind == Item::Submit ? s.cx + 24 : kFieldWidth;
                if (x > kMargin && x + w > right) newLine(0);
                it.rect = RECT{x, y, x + w, y + line};
                if (it.child) MoveWindow(it.child, x, y, w, line - 2, TRUE);
                x += w + tm.tmAveCharWidth;
                break;
            }
        }
    }
    SelectObject(dc, old);
    ReleaseDC(v->hwnd, dc);
    InvalidateRect(v->hwnd, nullptr, TRUE);
}

// Makes the windows at a provisional place and size, and Layout moves them. The ids count up from
// 100, but clicks are matched by window handle. If a window cannot be made, child stays null and
// FieldValue falls back on the value from the page.
void MakeChildren(View* v) {
    int id = 100;
    for (Item& it : v->items) {
        if (it.kind == Item::Field) {
            DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
            if (it.type == "password") style |= ES_PASSWORD;
            it.child = CreateWindowExA(0, "EDIT", it.value.c_str(), style, 0, 0, kFieldWidth, 20, v->hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), nullptr, nullptr);
        } else if (it.kind == Item::Submit) {
            it.child =
                CreateWindowExA(0, "BUTTON", it.text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                                80, 20, v->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), nullptr, nullptr);
        }
        // The same font that Layout measures the captions with.
        if (it.child) SendMessageA(it.child, WM_SETFONT, reinterpret_cast<WPARAM>(v->font), FALSE);
    }
}

void ShowDocument(View* v, const std::string& url, const std::string& html) {
    ClearPage(v);
    v->url = url;
    v->base = url;
    // HTML_PARSE_NONET keeps the parser itself off the network, and HTML_PARSE_RECOVER still gives
    // a tree for broken markup. Without a tree the page stays empty.
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), url.c_str(), nullptr,
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
    if (doc) {
        // A <base href> changes where relative links point.
        Walk(v, xmlDocGetRootElement(doc), -1);
        xmlFreeDoc(doc);
    }
    // The windows must exist before Layout, which moves them to their places.
    MakeChildren(v);
    Layout(v);
}

bool ReadResourcePage(const std::string& url, std::string* out) {
    // res://<module path>/<id or name>
    const std::string rest = url.substr(6);
    const size_t cut = rest.rfind('/');
    if (cut == std::string::npos) return false;
    const std::string module = rest.substr(0, cut);
    const std::string name = rest.substr(cut + 1);
    HMODULE m = GetModuleHandleA(module.c_str());
    if (!m) {
        // The program itself.
        char self[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, self, sizeof self);
        if (module == self) m = GetModuleHandleA(nullptr);
    }
    if (!m) return false;
    char* end = nullptr;
    // A name made up of digits is a resource id: "101" is looked up as number 101, while "101a"
    // leaves end on the "a" and is looked up by name, in upper case.
    const unsigned long id = strtoul(name.c_str(), &end, 10);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    HRSRC r = end && *end == 0 && !name.empty() ? FindResourceA(m, MAKEINTRESOURCEA(id), RT_HTML)
                                                : FindResourceA(m, upper.c_str(), RT_HTML);
    if (!r) return false;
    HGLOBAL g = LoadResource(m, r);
    const void* data = g ? LockResource(g) : nullptr;
    if (!data) return false;
    // The data has no terminator to rely on, so its length comes from SizeofResource.
    out->assign(static_cast<const char*>(data), SizeofResource(m, r));
    return true;
}

// Types the view shows; anything else is refused rather than shown as text.
bool ShowableType(const char* type) {
    std::string t = type;
    // Drops the parameters: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
    // the whole string is kept. An empty type, from a reply that names none, is accepted.
    t = t.substr(0, t.find(';'));
    t = Trim(t);
    return t.empty() || strcasecmp(t.c_str(), "text/html") == 0 || strcasecmp(t.c_str(), "text/plain") == 0 ||
           strcasecmp(t.c_str(), "application/xhtml+xml") == 0;
}

// The worker: one GET or POST through the internet calls. A reply that is not a successful
// page the view can show fails the fetch: the owner sees its error page, not the reply.
void FetchHttp(std::shared_ptr<Fetch> f, HWND view, std::string post, std::string headers) {
    // Runs on its own thread and reports to the window by posted messages. Its own hold on f keeps
    // the Fetch alive after the view has let go of it. ok stays false unless each step below
    // succeeds.
    bool ok = false;
    std::string body;
    std::string finalUrl;
    char host[1024], path[2084], extra[2084];
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = sizeof path;
    uc.lpszExtraInfo = extra;
    uc.dwExtraInfoLength = sizeof extra;
    if (InternetCrackUrlA(f->url.c_str(), 0, 0, &uc)) {
        const DWORD secure = uc.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
        HINTERNET s = InternetOpenA("Vantorel", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        // Each handle is opened only if the one before it was, and they are closed in reverse
        // order at the end.
        HINTERNET c =
            s ? InternetConnectA(s, host, uc.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, secure, 0) : nullptr;
        LPCSTR accept[] = {"*/*", nullptr};
        // The query is split off into extra, so it is joined to the path again for the request.
        const std::string object = std::string(path) + extra;
        HINTERNET r = c ? HttpOpenRequestA(c, post.empty() ? "GET" : "POST", object.c_str(), "HTTP/1.1", nullptr,
                                           accept, INTERNET_FLAG_RELOAD | secure, 0)
                        : nullptr;
        ULONGLONG maxBytes = kPageMaxBytes;
        DWORD timeLimit = kPageTimeLimitMs;
        if (r) {
            InternetSetOptionA(r, INTERNET_OPTION_KW_MAX_BODY, &maxBytes, sizeof maxBytes);
            InternetSetOptionA(r, INTERNET_OPTION_KW_TIME_LIMIT, &timeLimit, sizeof timeLimit);
        }
        if (r &&
            (headers.empty() || HttpAddRequestHeadersA(r, headers.c_str(), static_cast<DWORD>(-1),
                                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) &&
            HttpSendRequestA(r, nullptr, 0, post.empty() ? nullptr : post.data(), static_cast<DWORD>(post.size()))) {
            DWORD total = 0, len = sizeof total;
            // Without a Content-Length total stays 0, and PVM_PROGRESS makes an estimate instead.
            if (HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &total, &len, nullptr))
                f->total = static_cast<LONG>(total);
            DWORD status = 0;
            len = sizeof status;
            char type[256] = "";
            DWORD typeLen = sizeof type;
            if (!HttpQueryInfoA(r, HTTP_QUERY_CONTENT_TYPE, type, &typeLen, nullptr)) type[0] = '\0';
            char where[INTERNET_MAX_URL_LENGTH + 1] = "";
            DWORD whereLen = sizeof where;
            // The address after redirects becomes the page's address, so its relative links
            // resolve against where it really came from.
            if (InternetQueryOptionA(r, INTERNET_OPTION_URL, where, &whereLen)) finalUrl = where;
            // If any of these conditions fails, the read loop does not start and the body stays
            // empty.
            ok = HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr) &&
                 status >= 200 && status <= 299 && ShowableType(type) && !finalUrl.empty();
            char buf[16384];
            while (ok) {
                // Polled once per chunk, so a worker waiting inside a read notices it only when
                // that read returns.
                if (f->abandoned) {
                    ok = false;
                    break;
                }
                DWORD got = 0;
                if (!InternetReadFile(r, buf, sizeof buf, &got)) {
                    ok = false;
                    break;
                }
                if (got == 0) break;
                body.append(buf, got);
                // Stored before the message is posted. The message carries just the generation,
                // and the view reads the count when it handles it.
                f->got = static_cast<LONG>(body.size());
                PostMessageA(view, PVM_PROGRESS, f->generation, 0);
            }
        }
        if (r) InternetCloseHandle(r);
        if (c) InternetCloseHandle(c);
        if (s) InternetCloseHandle(s);
    }
    // The result is complete before PVM_LOADED is posted. The message is sent for a failed fetch
    // too, or the view would stay busy.
    std::lock_guard<std::mutex> g(f->lock);
    f->done = true;
    f->ok = ok;
    f->body = std::move(body);
    f->finalUrl = std::move(finalUrl);
    if (!f->abandoned) PostMessageA(view, PVM_LOADED, f->generation, 0);
}

BOOL Navigate(View* v, const PageViewNavigate& n, bool fromPage = false);

void Complete(View* v, const std::string& url, const std::string& html) {
    // The page is in place before the owner is told, so its handlers can already query the new
    // title, text and links. events is tested again for the second call, because the owner can
    // change it during the first.
    ShowDocument(v, url, html);
    if (v->events) v->events->ProgressChange(v->hwnd, -1, 0);
    if (v->events) v->events->DocumentComplete(v->hwnd, url.c_str());
}

bool HasScheme(const std::string& url, const char* scheme) {
    const size_t n = strlen(scheme);
    return url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0 && url[n] == ':';
}

bool IsNetworkAddress(const std::string& url) {
    return HasScheme(url, "http") || HasScheme(url, "https");
}

// fromPage: a link or a form of the page shown, rather than the owner.
BOOL Navigate(View* v, const PageViewNavigate& n, bool fromPage) {
    if (!n.url) return FALSE;
    const std::string url = n.url;
    // A page from the network never reaches local files or the program's own pages.
    if (fromPage && IsNetworkAddress(v->url) && (HasScheme(url, "file") || HasScheme(url, "res"))) return FALSE;
    // The owner is asked before anything changes, so a cancelled navigation leaves the page and a
    // running fetch as they were.
    BOOL cancel = FALSE;
    if (v->events) v->events->BeforeNavigate2(v->hwnd, url.c_str(), n.postData, n.postSize, n.headers, &cancel);
    if (cancel) return FALSE;
    // Tells the old worker to stop and lets go of its Fetch. Messages it has already posted fail
    // the generation test.
    if (v->fetch) v->fetch->abandoned = true;
    v->fetch.reset();
    ++v->generation;
    std::string html;
    if (strncasecmp(url.c_str(), "res://", 6) == 0) {
        // A missing resource page shows a plain text: its error page could be missing too.
        if (!ReadResourcePage(url, &html))
            html = "<html><head><title>Error</title></head><body>The page cannot be displayed.</body></html>";
        // Resource and file pages are shown within this call; a network page arrives later through
        // PVM_LOADED.
        Complete(v, url, html);
        return TRUE;
    }
    if (strncasecmp(url.c_str(), "file://", 7) == 0) {
        // Opened at its end, so that tellg gives the file's size before anything is read.
        std::ifstream in(url.substr(7), std::ios::binary | std::ios::ate);
        if (!in || static_cast<unsigned long long>(in.tellg()) > kPageMaxBytes) {
            PageViewNavigate e{kErrorPage, nullptr, 0, nullptr};
            // This cannot go round in circles: the error page is a resource page, and a missing
            // one is replaced by the fixed text above.
            return Navigate(v, e);
        }
        in.seekg(0);
        html.assign(std::istreambuf_iterator<char>(in), {});
        Complete(v, url, html);
        return TRUE;
    }
    // Other schemes are refused, and the page shown stays. A fetch that was running has been
    // dropped by now.
    if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) return FALSE;
    auto f = std::make_shared<Fetch>();
    // Filled in before the thread starts, as the worker reads url and generation without the lock.
    f->url = url;
    f->generation = v->generation;
    v->fetch = f;
    // The worker gets its own copies, so the caller's data and headers need to last only for this
    // call. The size is explicit because posted data may contain zero bytes.
    std::string post = n.postData ? std::string(static_cast<const char*>(n.postData), n.postSize) : std::string();
    std::thread(FetchHttp, f, v->hwnd, std::move(post), std::string(n.headers ? n.headers : "")).detach();
    return TRUE;
}

std::string Escape(const std::string& s) {
    // Percent-encodes what has a meaning in a query: "a b&c" becomes "a%20b%26c". The string
    // belongs to libcurl and goes back through curl_free.
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

std::string FieldValue(const Item& it) {
    // With a child window its present text counts, which is what the user typed; the page's value
    // is just where it started.
    if (!it.child) return it.value;
    const int n = GetWindowTextLengthA(it.child);
    // One character more for the terminator, which the resize below cuts off again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    GetWindowTextA(it.child, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void Submit(View* v, int form, const Item& button) {
    // A button outside any form has -1 here and sends nothing.
    if (form < 0 || form >= static_cast<int>(v->forms.size())) return;
    const Form& f = v->forms[static_cast<size_t>(form)];
    // The order sent is the hidden values, then the named fields in page order, then the button
    // that was clicked. Other buttons are left out.
    std::vector<std::pair<std::string, std::string>> values = f.hidden;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Item& it : v->items) {
        if (it.form != form || it.name.empty()) continue;
        if (it.kind == Item::Field && it.type == "file")
            files.push_back({it.name, FieldValue(it)});
        else if (it.kind == Item::Field)
            values.push_back({it.name, FieldValue(it)});
    }
    if (!button.name.empty()) values.push_back({button.name, button.value});
    const std::string action = Resolve(v->base, f.action);
    const bool post = strcasecmp(f.method.c_str(), "post") == 0;
    std::string body, headers;
    if (post && strcasecmp(f.enctype.c_str(), "multipart/form-data") == 0) {
        std::mt19937 rng(std::random_device{}());
        // The random number makes it unlikely that the separator occurs in the data. In the body
        // it is preceded by "--", and the last one is followed by "--" as well.
        const std::string boundary = "----KwPageView" + std::to_string(rng());
        for (const auto& [name, value] : values)
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        for (const auto& [name, path] : files) {
            std::ifstream in(path, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(in)), {});
            const size_t slash = path.find_last_of("/\\");
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                    (slash == std::string::npos ? path : path.substr(slash + 1)) +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        headers = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    } else {
        // Builds "a=1&b=x%20y"; the separator is left out before the first pair. Both posts and
        // GET queries use this form.
        for (const auto& [name, value] : values) body += (body.empty() ? "" : "&") + Escape(name) + "=" + Escape(value);
        headers = "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    if (post) {
        // n points into the local strings. f refers into v->forms, which Navigate can clear when
        // it shows a page at once, so it must not be used after the call.
        PageViewNavigate n{action.c_str(), body.data(), static_cast<DWORD>(body.size()), headers.c_str()};
        Navigate(v, n, true);
    } else {
        const std::string target = action.substr(0, action.find('?')) + "?" + body;
        PageViewNavigate n{target.c_str(), nullptr, 0, nullptr};
        Navigate(v, n, true);
    }
}

void Paint(View* v) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(v->hwnd, &ps);
    RECT client;
    GetClientRect(v->hwnd, &client);
    // Fills the background here, because WM_ERASEBKGND claims to have done it already.
    FillRect(dc, &client, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, v->bold);
    SetTextColor(dc, RGB(0, 0, 0));
    if (!v->title.empty()) TextOutA(dc, kMargin, kMargin, v->title.c_str(), static_cast<int>(v->title.size()));
    // Only what the update area shows: the items run down the page in order.
    RECT area = ps.rcPaint;
    IntersectRect(&area, &area, &client);
    v->painted = 0;
    for (const Item& it : v->items) {
        // Fields and buttons are child windows that draw themselves.
        if (it.kind != Item::Heading && it.kind != Item::Word) continue;
        // Tops do not decrease along the list, so nothing after this item can reach the update
        // area.
        if (it.rect.top >= area.bottom) break;
        if (it.rect.bottom <= area.top || it.rect.right <= area.left || it.rect.left >= area.right) continue;
        if (it.kind == Item::Heading) {
            SelectObject(dc, v->bold);
            SetTextColor(dc, RGB(0, 0, 0));
            TextOutA(dc, it.rect.left, it.rect.top, it.text.c_str(), static_cast<int>(it.text.size()));
            ++v->painted;
        } else if (it.kind == Item::Word) {
            SelectObject(dc, it.link >= 0 ? v->underline : v->font);
            SetTextColor(dc, it.link >= 0 ? RGB(0, 0, 204) : RGB(0, 0, 0));
            TextOutA(dc, it.rect.left, it.rect.top, it.text.c_str(), static_cast<int>(it.text.size()));
            ++v->painted;
        }
    }
    // Puts the original font back, so that none of the view's fonts is still selected when
    // WM_DESTROY deletes them.
    SelectObject(dc, old);
    EndPaint(v->hwnd, &ps);
}

LRESULT CALLBACK PageViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    View* v = Get(hwnd);
    switch (msg) {
        case WM_CREATE: {
            // Owned by the window: stored in its extra bytes here and deleted in WM_DESTROY.
            v = new View();
            v->hwnd = hwnd;
            v->font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "DejaVu Sans");
            v->bold = CreateFontA(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "DejaVu Sans");
            v->underline = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, TRUE, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "DejaVu Sans");
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(v));
            return 0;
        }
        case WM_DESTROY:
            if (v) {
                // The worker can outlive the window. It is told to stop but not waited for, and
                // its own reference keeps the Fetch alive.
                if (v->fetch) v->fetch->abandoned = true;
                ClearPage(v);
                DeleteObject(v->font);
                DeleteObject(v->bold);
                DeleteObject(v->underline);
                delete v;
                // Later messages to the dying window then find null instead of the deleted view.
                SetWindowLongPtrA(hwnd, 0, 0);
            }
            return 0;
        case WM_SIZE:
            if (v) Layout(v);
            return 0;
        case WM_PAINT:
            if (v) {
                Paint(v);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONUP:
            if (v) {
                // The casts keep the sign of coordinates left of or above the window.
                POINT p{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
                for (const Item& it : v->items) {
                    if (it.kind == Item::Word && it.link >= 0 && PtInRect(&it.rect, p)) {
                        // Posted rather than followed here, because following a link can replace
                        // the items this loop is walking.
                        PostMessageA(hwnd, PVM_FOLLOWLINK, static_cast<WPARAM>(it.link), 0);
                        break;
                    }
                }
            }
            return 0;
        case WM_COMMAND:
            if (v && HIWORD(wp) == BN_CLICKED) {
                for (const Item& it : v->items) {
                    if (it.kind == Item::Submit && it.child == reinterpret_cast<HWND>(lp)) {
                        // A copy, because Submit can show a new page at once and clear the list
                        // that it refers to. The loop is left right afterwards for the same
                        // reason.
                        const Item button = it;
                        Submit(v, button.form, button);
                        break;
                    }
                }
            }
            return 0;
        case PVM_SETEVENTS:
            if (v) v->events = reinterpret_cast<IPageViewEvents*>(lp);
            return 0;
        case PVM_NAVIGATE:
            return v && lp ? Navigate(v, *reinterpret_cast<const PageViewNavigate*>(lp)) : FALSE;
        case PVM_STOP:
            if (v && v->fetch) {
                // The page shown stays. With no fetch set, a PVM_LOADED that is still on its way
                // is ignored.
                v->fetch->abandoned = true;
                v->fetch.reset();
            }
            return 0;
        case PVM_BUSY:
            return v && v->fetch ? 1 : 0;
        case PVM_GETPAINTED:
            return v ? static_cast<LRESULT>(v->painted) : 0;
        case PVM_GETTITLE:
        case PVM_GETURL:
        case PVM_GETTEXT: {
            if (!v || !lp || wp == 0) return 0;
            std::string text;
            if (msg == PVM_GETTITLE)
                text = v->title;
            else if (msg == PVM_GETURL)
                text = v->url;
            else {
                int lastTop = -1;
                for (const Item& it : v->items) {
                    if (it.kind != Item::Word && it.kind != Item::Heading && it.kind != Item::Submit &&
                        it.kind != Item::Field)
                        continue;
                    // Items with the same top stand on one line and are joined by a space: tops
                    // 36, 36 and 55 give "a b", a line end and "c".
                    if (lastTop >= 0) text += it.rect.top != lastTop ? "\n" : " ";
                    text += it.kind == Item::Field ? "[" + FieldValue(it) + "]" : it.text;
                    lastTop = it.rect.top;
                }
            }
            lstrcpynA(reinterpret_cast<char*>(lp), text.c_str(), static_cast<int>(wp));
            // The full length, even when the copy was cut: "Title" into a buffer of 4 copies "Tit"
            // and returns 5, so the caller can tell.
            return static_cast<LRESULT>(text.size());
        }
        case PVM_GETLINKCOUNT:
            return v ? static_cast<LRESULT>(v->links.size()) : 0;
        case PVM_GETLINK: {
            if (!v || !lp || wp >= v->links.size()) return FALSE;
            auto* out = reinterpret_cast<PageViewLink*>(lp);
            lstrcpynA(out->text, v->links[wp].text.c_str(), sizeof out->text);
            lstrcpynA(out->url, v->links[wp].url.c_str(), sizeof out->url);
            out->rect = v->links[wp].rect;
            return TRUE;
        }
        case PVM_FOLLOWLINK: {
            // The index is tested again, as the page may have changed since the message was
            // posted.
            if (!v || wp >= v->links.size()) return FALSE;
            // A copy, because Navigate can clear the links while it still uses the address.
            const std::string url = v->links[wp].url;
            PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
            return Navigate(v, n, true);
        }
        case PVM_PROGRESS:
            // Progress of an earlier fetch is dropped. With no known total, twice the bytes read
            // is reported, so 3000 bytes show as 3000 of 6000.
            if (v && v->fetch && v->fetch->generation == wp && v->events)
                v->events->ProgressChange(hwnd, v->fetch->got.load(),
                                          v->fetch->total > 0 ? v->fetch->total.load() : v->fetch->got.load() * 2);
            return 0;
        case PVM_LOADED:
            if (v && v->fetch && v->fetch->generation == wp) {
                // Taken out of the view first, so that it is no longer busy and the owner may
                // start another navigation from its event handlers.
                std::shared_ptr<Fetch> f = std::move(v->fetch);
                std::string body, url;
                bool ok;
                {
                    // Held just for taking the result; the calls into the owner come after it is
                    // released.
                    std::lock_guard<std::mutex> g(f->lock);
                    ok = f->ok;
                    body = std::move(f->body);
                    url = f->finalUrl;
                }
                if (!ok) {
                    PageViewNavigate e{kErrorPage, nullptr, 0, nullptr};
                    // Not marked as coming from the page, so the resource address is allowed even
                    // when the page shown is from the network.
                    Navigate(v, e);
                } else {
                    Complete(v, url, body);
                }
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

extern "C" BOOL PageView_Register() {
    // Registration runs once, at the first call; later calls return the same result, a failure
    // included.
    static const BOOL registered = [] {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = PageViewProc;
        // Room for the View pointer that Get reads at offset 0.
        wc.cbWndExtra = sizeof(void*);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = WC_PAGEVIEWA;
        return RegisterClassA(&wc) != 0 ? TRUE : FALSE;
    }();
    return registered;
}
