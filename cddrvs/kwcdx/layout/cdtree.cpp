// The disc layout tree: nodes, the item list a burner fills it from, path look-ups, removal,
// the attached builder's notifications and the in-memory 8.3 short names. A tree holds at most
// some tens of thousands of nodes; everything here runs on the burner's thread.
#include "cddrvs/kwcdx/layout/cdtree.h"

#include <cstdlib>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <map>
#include <set>
#include <string>

#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

// Keeps a tree of folders and files in memory with running counts of files, folders and bytes, and
// reports changes to one attached client through its table of callbacks. CdTree_AddItems turns
// backslash-separated paths into nodes by way of CdTree_AddNode, and CdTree_Layout stages the
// short names before it hands the tree to the client. A client can be attached to a filled tree,
// because attaching replays the existing nodes to it. The functions share one error text in the
// tree, which many of them clear on entry, so it has to be fetched before the next call.
enum : UINT {
    kStrRoot = 48223,
    kStrNoFolder = 48224,
    kStrNoFileData = 48225,
    kStrNotFound = 48226,
    kStrExists = 48227,
    kStrNoMemory = 48231,
    kStrBadName = 48232,
};

// Cuts text that does not fit and still terminates it; a null source gives an empty string, which
// ClearError relies on.
void Copy(char* to, const char* from, size_t size = MAX_PATH) {
    std::snprintf(to, size, "%s", from ? from : "");
}

void SetError(tKWCDTREE* tree, UINT id, const char* arg = nullptr) {
    char text[512];
    KwPrintFN(text, sizeof text, KwGetString(KwCdx_Lang(), id), arg ? arg : "");
    CdTree_SetErrorText(tree, text);
}

void ClearError(tKWCDTREE* tree) { CdTree_SetErrorText(tree, nullptr); }

// Without a client context, or when the client leaves this callback null, the notification counts
// as a success, so a tree with no client works the same way.
HRESULT CallNode(tKWCDTREE* tree, HRESULT (*proc)(void*, tKWCDNODE*), tKWCDNODE* node) {
    if (!tree->clientContext || !proc) return S_OK;
    return proc(tree->clientContext, node);
}

// NodeAdded for the node and, depth first, everything below it.
HRESULT ShowSubtree(tKWCDTREE* tree, tKWCDNODE* node) {
    HRESULT hr = CallNode(tree, tree->client.NodeAdded, node);
    if (FAILED(hr) || !node->children) return hr;
    for (tKWCDNODE* c : *node->children) {
        hr = ShowSubtree(tree, c);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// NodeRemoved for the node, then its children (parent before children).
HRESULT HideSubtree(tKWCDTREE* tree, tKWCDNODE* node) {
    // The client is given the node pointer itself, so this walk must finish before Discount frees
    // anything.
    HRESULT hr = CallNode(tree, tree->client.NodeRemoved, node);
    if (FAILED(hr) || !node->children) return hr;
    for (tKWCDNODE* c : *node->children) {
        hr = HideSubtree(tree, c);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Takes the subtree out of the counts and frees what lies below the node (not the node).
void Discount(tKWCDTREE* tree, tKWCDNODE* node) {
    // Recursion brings every file below the node here, so the byte total falls by the size of each
    // one.
    if (!CdNode_IsFolder(node)) {
        --tree->fileCount;
        tree->totalBytes -= node->size;
        return;
    }
    if (node->children) {
        for (tKWCDNODE* c : *node->children) {
            Discount(tree, c);
            delete c->children;
            delete c;
        }
        node->children->clear();
    }
    --tree->folderCount;
}

// Each node's index must equal its position in the parent's vector, since CdTree_DeleteNode finds
// the entry by it. After entry 1 of 4 is erased, the former entries 2 and 3 become 1 and 2.
void Renumber(tKWCDNODE* folder, size_t from) {
    for (size_t i = from; i < folder->children->size(); ++i) (*folder->children)[i]->index = LONG(i);
}

std::string Upper(const std::string& s) {
    std::string r = s;
    // The cast matters: std::toupper is undefined for a negative char, which a byte of 0x80 or
    // more may be.
    for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Characters a short name keeps: those an ISO 9660 name can hold.
bool ShortChar(unsigned char c) {
    if (c >= 0x80) return false;
    if (std::isalnum(c)) return true;
    return c == '_' || c == '~';
}

// The name itself when it is a valid 8.3 name (then upper-cased), else empty.
std::string AsShortName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    const size_t base = dot ? size_t(dot - name) : std::strlen(name);
    const size_t ext = dot ? std::strlen(dot + 1) : 0;
    // "Read_me.txt" has a base of 7 and an extension of 3 and becomes "READ_ME.TXT". ".txt" fails
    // on its empty base and "readme." on its empty extension. "a.b.c" passes here, but its first
    // dot is refused by the character check below.
    if (base == 0 || base > 8 || ext > 3 || (dot && ext == 0)) return {};
    for (const char* p = name; *p; ++p)
        if (p != dot && !ShortChar(static_cast<unsigned char>(*p))) return {};
    return Upper(name);
}

// The usable characters of a part, upper-cased; blanks and dots dropped, others become '_'.
std::string ShortPart(const char* from, size_t n, size_t keep) {
    std::string r;
    for (size_t i = 0; i < n && r.size() < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(from[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character whose lead byte has already given
        // its '_'. With keep 6, "Mein Überblick" becomes "MEIN_B": the blank is dropped and the
        // two bytes of "Ü" yield one '_'.
        if (c == ' ' || c == '.' || (c & 0xC0) == 0x80) continue;  // one '_' per character
        r += ShortChar(c) ? char(std::toupper(c)) : '_';
    }
    return r;
}

}  // namespace

// Both separators are refused, as is an empty name, so a node name is always a single path
// component. CdTree_AddNode applies this to every node that has a parent.
bool CdTree_IsUsableName(const char* name) {
    if (!name || !*name) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

HRESULT CdTree_SetErrorText(tKWCDTREE* tree, const char* text) {
    if (!tree) return E_INVALIDARG;
    // The lock keeps CdTree_GetErrorText on another thread from copying a half-written text; it
    // guards the error text only, not the nodes.
    std::lock_guard<std::mutex> l(tree->errorLock);
    Copy(tree->errorText, text, sizeof tree->errorText);
    return S_OK;
}

HRESULT CdTree_GetErrorText(tKWCDTREE* tree, char* buffer, int size) {
    if (!tree || !buffer || size <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> l(tree->errorLock);
    Copy(buffer, tree->errorText, size_t(size < 512 ? size : 512));
    return S_OK;
}

HRESULT CdTree_Create(tKWCDTREE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* tree = new (std::nothrow) tKWCDTREE();
    if (!tree) return E_OUTOFMEMORY;
    tree->clientId = -1;
    const char* root = KwGetString(KwCdx_Lang(), kStrRoot);
    // No client is attached yet, so making the root notifies nobody. On failure tree->root is
    // still null, which CdTree_Destroy accepts.
    const HRESULT hr =
        CdTree_AddNode(tree, nullptr, root, root, nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY, FALSE, &tree->root);
    if (FAILED(hr)) {
        CdTree_Destroy(tree);
        return hr;
    }
    *out = tree;
    return S_OK;
}

HRESULT CdTree_Destroy(tKWCDTREE* tree) {
    if (!tree) return S_OK;
    if (tree->root) {
        // Deleting the root only empties it, so the root node and its vector are freed separately
        // afterwards.
        CdTree_DeleteNode(tree, tree->root);
        delete tree->root->children;
        delete tree->root;
    }
    delete tree;
    return S_OK;
}

// Adds one node and reports it to the client. It does not look for an existing child of the same
// name; a caller that needs unique names checks with CdTree_FindChild first, as CdTree_AddItems
// does. On failure the node is gone again, the counts are restored and *out is null.
HRESULT CdTree_AddNode(tKWCDTREE* tree, tKWCDNODE* parent, const char* shortName, const char* name,
                       const char* source, DWORD sizeLow, DWORD sizeHigh, DWORD attributes, BOOL notifyParent,
                       tKWCDNODE** out) {
    if (out) *out = nullptr;
    if (!tree || !name) return E_INVALIDARG;
    ClearError(tree);
    // The parent must be a folder, that is, have a children vector. The root has no parent, and
    // its name is not checked.
    if (parent && (!parent->children || !CdTree_IsUsableName(name))) {
        SetError(tree, kStrBadName, name);
        return E_INVALIDARG;
    }
    auto* node = new (std::nothrow) tKWCDNODE();
    if (!node) {
        SetError(tree, kStrNoMemory);
        return E_OUTOFMEMORY;
    }
    node->signature = KWCDNODE_SIGNATURE;
    node->recordSize = sizeof(tKWCDNODE);
    node->attributes = attributes;
    node->parent = parent;
    node->index = -1;
    if (shortName) Copy(node->shortName, shortName);
    Copy(node->name, name);
    if (CdNode_IsFolder(node)) {
        node->children = new (std::nothrow) std::vector<tKWCDNODE*>();
        if (!node->children) {
            delete node;
            SetError(tree, kStrNoMemory);
            return E_OUTOFMEMORY;
        }
        ++tree->folderCount;
    } else {
        if (source) Copy(node->sourcePath, source);
        // The two halves make one 64-bit size: high 1 and low 5 give 4294967301 bytes.
        node->size = (ULONGLONG(sizeHigh) << 32) | sizeLow;
        ++tree->fileCount;
        tree->totalBytes += node->size;
    }
    if (parent) {
        try {
            parent->children->push_back(node);
        } catch (const std::bad_alloc&) {
            // The counts were raised before the push, so they are taken back here; a folder's size
            // adds nothing to the byte total.
            CdNode_IsFolder(node) ? --tree->folderCount : --tree->fileCount;
            tree->totalBytes -= node->size;
            delete node->children;
            delete node;
            SetError(tree, kStrNoMemory);
            return E_OUTOFMEMORY;
        }
        node->index = LONG(parent->children->size() - 1);
    }
    HRESULT hr = CallNode(tree, tree->client.NodeAdded, node);
    if (SUCCEEDED(hr) && notifyParent && parent) hr = CallNode(tree, tree->client.NodeChanged, parent);
    if (FAILED(hr)) {
        // A node already linked into its parent must also leave the parent's vector, which
        // CdTree_DeleteNode sees to. The client therefore gets NodeRemoved for a node whose
        // NodeAdded it may have refused.
        if (parent) {
            CdTree_DeleteNode(tree, node);
        } else {
            Discount(tree, node);
            delete node->children;
            delete node;
        }
        return hr;
    }
    if (out) *out = node;
    return S_OK;
}

// Removes the node and everything below it, and frees them, even when the client fails a
// notification; that failure is only returned. The caller's pointers into the subtree are invalid
// afterwards, except for the root, which is emptied and kept.
HRESULT CdTree_DeleteNode(tKWCDTREE* tree, tKWCDNODE* node) {
    if (!tree || !node) return E_INVALIDARG;
    ClearError(tree);
    const HRESULT notified = HideSubtree(tree, node);
    // This counts out the node itself as well, which is why the root branch below adds one folder
    // back.
    Discount(tree, node);
    if (node == tree->root) {
        // The root stays, empty; the builder starts again from an empty volume.
        ++tree->folderCount;
        tree->imageSize = 0;
        ClearError(tree);
        const HRESULT hr = CallNode(tree, tree->client.NodeAdded, node);
        return FAILED(notified) ? notified : hr;
    }
    tKWCDNODE* parent = node->parent;
    if (parent && parent->children) {
        // An index of -1 turns into the largest size_t and fails the bounds check, and the pointer
        // comparison keeps a stale index from erasing a sibling.
        const size_t at = size_t(node->index);
        if (at < parent->children->size() && (*parent->children)[at] == node) {
            parent->children->erase(parent->children->begin() + LONG(at));
            Renumber(parent, at);
        }
    }
    delete node->children;
    delete node;
    return notified;
}

HRESULT CdTree_RemoveNode(tKWCDTREE* tree, tKWCDNODE* node) { return CdTree_DeleteNode(tree, node); }

// Ignores case, unlike CdTree_FindPath, so "Docs" and "docs" are the same folder when items are
// added.
tKWCDNODE* CdTree_FindChild(tKWCDNODE* folder, const char* name) {
    if (!folder || !folder->children || !name) return nullptr;
    for (tKWCDNODE* c : *folder->children)
        if (strcasecmp(c->name, name) == 0) return c;
    return nullptr;
}

// Adds the items in list order and stops at the first failure; items and folders added up to then
// stay in the tree. Missing folders are created on the way, so "\docs\a.txt" makes "docs" under
// the root if need be and then the file "a.txt" in it.
HRESULT CdTree_AddItems(tKWCDTREE* tree, tKWLIST* items) {
    if (!tree || !items) return E_INVALIDARG;
    for (LONG i = 0; i < items->nItems; ++i) {
        const auto* item = static_cast<const KWCDITEM*>(KwList_ItemPtr(items, i));
        char dest[MAX_PATH];
        Copy(dest, item->destination);
        const char* p = dest;
        if (*p == '\\') ++p;
        tKWCDNODE* folder = tree->root;
        // Folder components: all but the last.
        for (;;) {
            const char* sep = std::strchr(p, '\\');
            if (!sep) break;
            // Trailing blanks are dropped from folder parts, so "docs \a.txt" and "docs\b.txt"
            // share one folder. A part of blanks alone becomes empty, and CdTree_AddNode refuses
            // it.
            std::string part(p, size_t(sep - p));
            while (!part.empty() && part.back() == ' ') part.pop_back();
            p = sep + 1;
            tKWCDNODE* next = CdTree_FindChild(folder, part.c_str());
            if (next && !CdNode_IsFolder(next)) {  // a file of that name is in the way
                SetError(tree, kStrExists, part.c_str());
                return KWERR_CDX_EXISTS;
            }
            if (!next) {
                const HRESULT hr = CdTree_AddNode(tree, folder, nullptr, part.c_str(), nullptr, 0, 0,
                                                  FILE_ATTRIBUTE_DIRECTORY, FALSE, &next);
                if (FAILED(hr)) {
                    // Replaces the text CdTree_AddNode left with one that names the whole
                    // destination.
                    SetError(tree, kStrNoFolder, item->destination);
                    return hr;
                }
            }
            folder = next;
        }
        // A destination that ends in a backslash leaves an empty last part and is refused here.
        if (!CdTree_IsUsableName(p)) {
            SetError(tree, kStrBadName, item->destination);
            return E_INVALIDARG;
        }
        WIN32_FIND_DATAA fd{};
        const HANDLE find = FindFirstFileA(item->source, &fd);
        if (find == INVALID_HANDLE_VALUE) {
            SetError(tree, kStrNotFound, item->source);
            return KWERR_CDX_NOFILE;
        }
        FindClose(find);
        if (CdTree_FindChild(folder, p)) {
            SetError(tree, kStrExists, p);
            return KWERR_CDX_EXISTS;
        }
        // The directory bit is masked out so that the node is made as a file, with a source path
        // and a size.
        const HRESULT hr = CdTree_AddNode(tree, folder, nullptr, p, item->source, fd.nFileSizeLow, fd.nFileSizeHigh,
                                          fd.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY), FALSE, nullptr);
        if (FAILED(hr)) {
            SetError(tree, kStrNoFileData, item->source);
            return hr;
        }
    }
    return S_OK;
}

// Walks a path that begins with the root's name, comparing case exactly. If a later part is
// missing, *out is the deepest node reached and the result is KWERR_CDX_NOTFOUND; if the first
// part is not the root's name, *out stays null. With parentOfFile, a path to a file gives the
// folder that holds it, while a path to a folder gives that folder.
HRESULT CdTree_FindPath(tKWCDTREE* tree, const char* path, BOOL parentOfFile, tKWCDNODE** out) {
    if (out) *out = nullptr;
    if (!tree || !path || !out) return E_INVALIDARG;
    ClearError(tree);
    std::string rest(path);
    size_t sep = rest.find('\\');
    if (rest.substr(0, sep) != tree->root->name) {
        SetError(tree, kStrNotFound, path);
        return E_INVALIDARG;
    }
    tKWCDNODE* node = tree->root;
    while (sep != std::string::npos) {
        rest = rest.substr(sep + 1);
        sep = rest.find('\\');
        const std::string part = rest.substr(0, sep);
        if (part.empty() && sep == std::string::npos) break;  // a trailing backslash
        tKWCDNODE* next = nullptr;
        if (node->children)
            for (tKWCDNODE* c : *node->children)
                if (part == c->name) {
                    next = c;
                    break;
                }
        if (!next) {
            SetError(tree, kStrNotFound, part.c_str());
            *out = node;
            return KWERR_CDX_NOTFOUND;
        }
        node = next;
    }
    if (parentOfFile && !CdNode_IsFolder(node) && node->parent) node = node->parent;
    *out = node;
    return S_OK;
}

// Replaces the current client and then reports the whole tree to the new one. The old client is
// detached first, so if Open fails the tree is left with none. A client without Open has a null
// context, and none of its callbacks is then called.
HRESULT CdTree_AttachClient(const tKWCDFSCLIENT* client, LONG clientId, tKWCDTREE* tree, ULONG_PTR openParam) {
    if (!tree) return E_INVALIDARG;
    ClearError(tree);
    if (!client || clientId == -1) return E_INVALIDARG;
    HRESULT hr = CdTree_DetachClient(tree);
    if (FAILED(hr)) return hr;
    void* context = nullptr;
    // The tree takes over the client only after Open has succeeded, so a failed Open leaves no
    // half-attached client behind.
    if (client->Open) {
        hr = client->Open(&context, openParam);
        if (FAILED(hr)) return hr;
    }
    tree->client = *client;
    tree->clientId = clientId;
    tree->openParam = openParam;
    tree->clientContext = context;
    return ShowSubtree(tree, tree->root);
}

HRESULT CdTree_DetachClient(tKWCDTREE* tree) {
    if (!tree) return E_INVALIDARG;
    if (tree->clientContext) {
        HideSubtree(tree, tree->root);
        if (tree->client.Close) {
            const HRESULT hr = tree->client.Close(tree->clientContext);
            // A failed Close leaves the client in place, and CdTree_AttachClient then returns
            // before it opens the new one.
            if (FAILED(hr)) return hr;
        }
    }
    tree->clientContext = nullptr;
    tree->clientId = -1;
    std::memset(&tree->client, 0, sizeof tree->client);
    return S_OK;
}

// Gives every node below the folder a short name that is unique within its own folder; the set of
// used names is local to each call, so different folders may repeat one.
HRESULT CdTree_StageShortNames(tKWCDTREE* tree, tKWCDNODE* folder) {
    if (!tree || !folder || !folder->children) return E_INVALIDARG;
    ClearError(tree);
    std::set<std::string> used;
    std::map<std::string, unsigned> next;
    std::vector<tKWCDNODE*> pending;
    // Names that are already 8.3 keep themselves; the rest get numbered aliases around them.
    for (tKWCDNODE* c : *folder->children) {
        const std::string s = AsShortName(c->name);
        // Of two names that differ only in case, such as "a.txt" and "A.TXT", the first keeps
        // "A.TXT" and the second goes on to get "A~1.TXT".
        if (!s.empty() && used.insert(s).second) {
            Copy(c->shortName, s.c_str());
            c->flags |= KWCDNODE_STAGED;
        } else {
            pending.push_back(c);
        }
    }
    for (tKWCDNODE* c : pending) {
        const char* dot = std::strrchr(c->name, '.');
        // ".profile" is thus all base and becomes "PROFIL~1".
        if (dot == c->name) dot = nullptr;  // a leading dot starts no extension
        const size_t baseLen = dot ? size_t(dot - c->name) : std::strlen(c->name);
        std::string base = ShortPart(c->name, baseLen, 6);
        const std::string ext = dot ? ShortPart(dot + 1, std::strlen(dot + 1), 3) : std::string();
        // A name such as "..." has no usable character, so its alias is "_~1".
        if (base.empty()) base = "_";
        std::string alias;
        // Each stem remembers its last number, so a folder of many alike names stays linear.
        unsigned& last = next[base + "." + ext];
        for (unsigned n = last + 1;; ++n) {
            const std::string suffix = "~" + std::to_string(n);
            // Base and suffix together must fit in 8 characters. "Long file name.text" has the
            // base "LONGFI" and becomes "LONGFI~1.TEX"; the tenth of its kind has the suffix
            // "~10", keeps 5 characters and becomes "LONGF~10.TEX".
            const size_t keep = 8 - suffix.size() < base.size() ? 8 - suffix.size() : base.size();
            alias = base.substr(0, keep) + suffix + (ext.empty() ? "" : "." + ext);
            // The set is still needed beside the counter: a shortened stem can meet another stem's
            // alias, and a file may really be called "LONGFI~1.TEX".
            if (used.insert(alias).second) {
                last = n;
                break;
            }
        }
        Copy(c->shortName, alias.c_str());
        c->flags |= KWCDNODE_STAGED;
    }
    for (tKWCDNODE* c : *folder->children) {
        if (!CdNode_IsFolder(c)) continue;
        const HRESULT hr = CdTree_StageShortNames(tree, c);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CdTree_Layout(tKWCDTREE* tree, BOOL noPregap, BOOL second) {
    if (!tree) return E_INVALIDARG;
    // Staging comes first so that the client's Layout finds the short names in place; it runs even
    // when no client is attached.
    HRESULT hr = CdTree_StageShortNames(tree, tree->root);
    if (FAILED(hr)) return hr;
    if (!tree->clientContext || !tree->client.Layout) return S_OK;
    return tree->client.Layout(tree->clientContext, tree, noPregap, second);
}

HRESULT CdTree_Reset(tKWCDTREE* tree) {
    if (!tree) return E_INVALIDARG;
    ClearError(tree);
    if (!tree->clientContext || !tree->client.Reset) return S_OK;
    return tree->client.Reset(tree->clientContext);
}

HRESULT CdTree_NodeChanged(tKWCDTREE* tree, tKWCDNODE* node) {
    if (!tree) return E_INVALIDARG;
    ClearError(tree);
    return CallNode(tree, tree->client.NodeChanged, node);
}

time_t CdTree_VolumeTime() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        char* end = nullptr;
        const long long v = std::strtoll(epoch, &end, 10);
        // The whole variable must be a non-negative decimal number; "12x" or "-5" falls through to
        // the current time. A fixed value gives the same volume time on every run.
        if (end && !*end && v >= 0) return time_t(v);
    }
    return std::time(nullptr);
}
