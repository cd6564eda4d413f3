// The media pools: a red-black tree per pool keyed by file name (case-insensitive), nodes
// from 128-node blocks, use counts per node and per media, and the cascade that closes or
// destroys a media when its last use goes. The media objects themselves live in media.cpp.
// No locks of its own: callers hold the project writer lock for project pools.
#include "app/project/media/mediapool.h"

#include <cstring>

#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediamemory.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/videolist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "platform/memory.h"
#include "platform/text.h"

// Keeps media findable by name and decides when one is closed or destroyed. A node carries the
// uses of its own pool, while the media carries a count that the pools raise and lower together
// with it. Project pools share media objects with the global pool: MediaPool_OpenMedia looks in
// the given pool, then the global one, and creates a media last, entering it in both. Opening
// takes no use; the AddRef calls do. When a project pool's last use goes, its node is erased, and
// the media is destroyed once no use and no other project pool holds it.
struct MediaPoolBlock {
    MediaPoolBlock* next;
    // One bit per node, set while it is taken: node 70 is bit 6 of used[1].
    uint64_t used[2];
    MediaPoolNode nodes[128];
};

namespace {

// Colour and the sentinel mark share one flags byte, so code that copies a colour masks out the
// other bits.
constexpr BYTE kBlack = 0x1;
constexpr BYTE kNil = 0x2;

tKWMEDIAPOOL* g_global = nullptr;
// Links the initialised pools, the global one included; HeldByProjectPool walks it.
tKWMEDIAPOOL* g_chain = nullptr;

// Null counts as nil too, because lookups on an uninitialised pool return null instead of a
// sentinel.
bool IsNil(const MediaPoolNode* n) {
    return !n || (n->flags & kNil);
}
// Needs a real pointer. The sentinel is black, so missing children can be tested without a special
// case.
bool IsBlack(const MediaPoolNode* n) {
    return n->flags & kBlack;
}
void SetBlack(MediaPoolNode* n) {
    n->flags |= kBlack;
}
void SetRed(MediaPoolNode* n) {
    n->flags &= static_cast<BYTE>(~kBlack);
}

// The global pool has no project, and changes to it alone do not refresh the interface.
void TouchUi(const tKWMEDIAPOOL* pool) {
    if (pool->project) UiDirty_Or(kUiDirtyMediaPool);
}

MediaPoolNode* TakeFromBlock(MediaPoolBlock* b) {
    for (int w = 0; w < 2; ++w) {
        if (b->used[w] == ~0ull) continue;
        for (int i = 0; i < 64; ++i) {
            if (!(b->used[w] & (1ull << i))) {
                b->used[w] |= 1ull << i;
                MediaPoolNode* n = &b->nodes[w * 64 + i];
                // A slot freed earlier still holds its old links and counts.
                std::memset(n, 0, sizeof(*n));
                return n;
            }
        }
    }
    return nullptr;
}

// Tries the block that last had room, then the others, and only then allocates. GPTR memory is
// zeroed, so a new block starts with all its slots free.
MediaPoolNode* AllocNode(tKWMEDIAPOOL* pool) {
    if (pool->current)
        if (MediaPoolNode* n = TakeFromBlock(pool->current)) return n;
    for (MediaPoolBlock* b = pool->blocks; b; b = b->next) {
        if (MediaPoolNode* n = TakeFromBlock(b)) {
            pool->current = b;
            return n;
        }
    }
    auto* b = static_cast<MediaPoolBlock*>(GlobalAlloc(GPTR, sizeof(MediaPoolBlock)));
    if (!b) return nullptr;
    b->next = pool->blocks;
    pool->blocks = b;
    pool->current = b;
    return TakeFromBlock(b);
}

// Finds the owning block by address. Node 70 clears bit 6 of used[1]; a block left with no taken
// slot is returned to the system. The block holding the sentinel never empties this way, as the
// sentinel's bit stays set.
void FreeNode(tKWMEDIAPOOL* pool, MediaPoolNode* n) {
    MediaPoolBlock** link = &pool->blocks;
    for (MediaPoolBlock* b = pool->blocks; b; link = &b->next, b = b->next) {
        if (n < &b->nodes[0] || n >= &b->nodes[128]) continue;
        const size_t i = static_cast<size_t>(n - &b->nodes[0]);
        b->used[i / 64] &= ~(1ull << (i % 64));
        if (!b->used[0] && !b->used[1]) {
            *link = b->next;
            // Otherwise the next AllocNode would look for a slot in freed memory.
            if (pool->current == b) pool->current = nullptr;
            GlobalFree(b);
        }
        return;
    }
}

// Frees the nodes and the sentinel with them, but not the media they point to. Clearing
// initialised makes the public calls reject the pool from here on.
void FreeAllBlocks(tKWMEDIAPOOL* pool) {
    for (MediaPoolBlock* b = pool->blocks; b;) {
        MediaPoolBlock* next = b->next;
        GlobalFree(b);
        b = next;
    }
    pool->blocks = pool->current = nullptr;
    pool->root = pool->nil = nullptr;
    pool->count = 0;
    pool->initialised = FALSE;
}

void Chain(tKWMEDIAPOOL* pool) {
    pool->next = g_chain;
    g_chain = pool;
}

// Walks the links rather than the pools, so the head needs no case of its own. A pool that is not
// chained is left as it is.
void Unchain(tKWMEDIAPOOL* pool) {
    for (tKWMEDIAPOOL** link = &g_chain; *link; link = &(*link)->next) {
        if (*link == pool) {
            *link = pool->next;
            break;
        }
    }
    pool->next = nullptr;
}

HRESULT InitTree(tKWMEDIAPOOL* pool, tKWPROJECT* project) {
    std::memset(pool, 0, sizeof(*pool));
    pool->project = project;
    // The first node taken becomes the pool's sentinel. It stands for every missing child and for
    // the root's parent, and links to itself.
    MediaPoolNode* nil = AllocNode(pool);
    if (!nil) return E_OUTOFMEMORY;
    nil->flags = kBlack | kNil;
    nil->parent = nil->left = nil->right = nil;
    pool->nil = pool->root = nil;
    pool->initialised = TRUE;
    // Chained last, so a pool whose setup failed is never walked.
    Chain(pool);
    return S_OK;
}

// Needs a real right child, which takes x's place while x becomes its left child; the name order
// is unchanged.
void RotateLeft(tKWMEDIAPOOL* pool, MediaPoolNode* x) {
    MediaPoolNode* y = x->right;
    x->right = y->left;
    // The sentinel's parent must not be overwritten here: during TreeErase it records where the
    // repair stands.
    if (!IsNil(y->left)) y->left->parent = x;
    y->parent = x->parent;
    if (IsNil(x->parent))
        pool->root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void RotateRight(tKWMEDIAPOOL* pool, MediaPoolNode* x) {
    MediaPoolNode* y = x->left;
    x->left = y->right;
    if (!IsNil(y->right)) y->right->parent = x;
    y->parent = x->parent;
    if (IsNil(x->parent))
        pool->root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// Descends by case-insensitive name, hangs a red node at the leaf reached, then restores the
// colour rules upwards. A name already present changes nothing and gives KWMEDIA_E_INPOOL.
HRESULT TreeInsert(tKWMEDIAPOOL* pool, tKWMEDIA* media, LONG useCount, MediaPoolNode** out) {
    MediaPoolNode* parent = pool->nil;
    MediaPoolNode* cur = pool->root;
    int cmp = 0;
    while (!IsNil(cur)) {
        parent = cur;
        cmp = lstrcmpiA(media->fileName, cur->key);
        if (cmp == 0) {
            if (out) *out = cur;
            return KWMEDIA_E_INPOOL;
        }
        cur = cmp < 0 ? cur->left : cur->right;
    }
    MediaPoolNode* z = AllocNode(pool);
    if (!z) return E_OUTOFMEMORY;
    // The key points into the media, not to a copy. The name must therefore not change while a
    // node exists, and the node must go before the media does.
    z->key = media->fileName;
    z->media = media;
    z->useCount = useCount;
    z->parent = parent;
    z->left = z->right = pool->nil;
    if (IsNil(parent))
        pool->root = z;
    else if (cmp < 0)
        parent->left = z;
    else
        parent->right = z;
    ++pool->count;
    // A red parent is never the root, so the grandparent is a real node. The root's parent is the
    // black sentinel, which ends the loop.
    while (!IsBlack(z->parent)) {
        MediaPoolNode* gp = z->parent->parent;
        if (z->parent == gp->left) {
            MediaPoolNode* uncle = gp->right;
            // With a red uncle, recolouring settles this level but may leave two reds in a row
            // above, so the check moves up to the grandparent.
            if (!IsBlack(uncle)) {
                SetBlack(z->parent);
                SetBlack(uncle);
                SetRed(gp);
                z = gp;
            } else {
                // An inner child is first rotated to the outside; the rotation at the grandparent
                // then settles the tree and the loop ends.
                if (z == z->parent->right) {
                    z = z->parent;
                    RotateLeft(pool, z);
                }
                SetBlack(z->parent);
                SetRed(z->parent->parent);
                RotateRight(pool, z->parent->parent);
            }
        } else {
            MediaPoolNode* uncle = gp->left;
            if (!IsBlack(uncle)) {
                SetBlack(z->parent);
                SetBlack(uncle);
                SetRed(gp);
                z = gp;
            } else {
                if (z == z->parent->left) {
                    z = z->parent;
                    RotateRight(pool, z);
                }
                SetBlack(z->parent);
                SetRed(z->parent->parent);
                RotateLeft(pool, z->parent->parent);
            }
        }
    }
    // Recolouring may have climbed to the root and turned it red.
    SetBlack(pool->root);
    if (out) *out = z;
    return S_OK;
}

void Transplant(tKWMEDIAPOOL* pool, MediaPoolNode* u, MediaPoolNode* v) {
    if (IsNil(u->parent))
        pool->root = v;
    else if (u == u->parent->left)
        u->parent->left = v;
    else
        u->parent->right = v;
    v->parent = u->parent;  // the nil node's parent is scratch for the repair below
}

MediaPoolNode* Leftmost(MediaPoolNode* n) {
    while (!IsNil(n->left)) n = n->left;
    return n;
}

// Standard deletion; nodes are relinked, never their contents moved, so other iterators stay valid.
void TreeErase(tKWMEDIAPOOL* pool, MediaPoolNode* z) {
    MediaPoolNode* y = z;
    MediaPoolNode* x;
    // Taking a red node out leaves the number of black nodes on each path unchanged; only a black
    // one calls for the repair.
    bool yBlack = IsBlack(y);
    if (IsNil(z->left)) {
        x = z->right;
        Transplant(pool, z, z->right);
    } else if (IsNil(z->right)) {
        x = z->left;
        Transplant(pool, z, z->left);
    } else {
        // With two children, the next node in name order takes z's place and colour. The balance
        // can then be upset only where that node came from.
        y = Leftmost(z->right);
        yBlack = IsBlack(y);
        x = y->right;
        if (y->parent == z) {
            // Looks redundant, but x may be the sentinel, whose parent has to be set for the
            // repair to climb from the right place.
            x->parent = y;
        } else {
            Transplant(pool, y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        Transplant(pool, z, y);
        y->left = z->left;
        y->left->parent = y;
        y->flags = static_cast<BYTE>((y->flags & ~kBlack) | (z->flags & kBlack));
    }
    if (yBlack) {
        // The paths through x are one black node short. Each round either moves the shortage up
        // one level or removes it by rotation; a red x simply absorbs it at the end.
        while (x != pool->root && IsBlack(x)) {
            if (x == x->parent->left) {
                MediaPoolNode* w = x->parent->right;
                // A red sibling is rotated above the parent, so that the cases below can count on
                // a black one.
                if (!IsBlack(w)) {
                    SetBlack(w);
                    SetRed(x->parent);
                    RotateLeft(pool, x->parent);
                    w = x->parent->right;
                }
                // Turning the sibling red makes its side equally short, so the shortage now
                // belongs to the parent.
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    SetRed(w);
                    x = x->parent;
                } else {
                    // The red child must be the sibling's outer one for the last rotation, so an
                    // inner one is rotated outwards first.
                    if (IsBlack(w->right)) {
                        SetBlack(w->left);
                        SetRed(w);
                        RotateRight(pool, w);
                        w = x->parent->right;
                    }
                    w->flags = static_cast<BYTE>((w->flags & ~kBlack) | (x->parent->flags & kBlack));
                    SetBlack(x->parent);
                    SetBlack(w->right);
                    RotateLeft(pool, x->parent);
                    // The rotation has made up for the missing black node; moving to the root ends
                    // the loop.
                    x = pool->root;
                }
            } else {
                MediaPoolNode* w = x->parent->left;
                if (!IsBlack(w)) {
                    SetBlack(w);
                    SetRed(x->parent);
                    RotateRight(pool, x->parent);
                    w = x->parent->left;
                }
                if (IsBlack(w->right) && IsBlack(w->left)) {
                    SetRed(w);
                    x = x->parent;
                } else {
                    if (IsBlack(w->left)) {
                        SetBlack(w->right);
                        SetRed(w);
                        RotateLeft(pool, w);
                        w = x->parent->left;
                    }
                    w->flags = static_cast<BYTE>((w->flags & ~kBlack) | (x->parent->flags & kBlack));
                    SetBlack(x->parent);
                    SetBlack(w->left);
                    RotateRight(pool, x->parent);
                    x = pool->root;
                }
            }
        }
        SetBlack(x);
    }
    // Transplant and the repair may have left a parent in the sentinel, so it is put back to its
    // initial state for the next operation.
    pool->nil->parent = pool->nil->left = pool->nil->right = pool->nil;
    pool->nil->flags = kBlack | kNil;
    --pool->count;
    FreeNode(pool, z);
}

void MarkUsed(tKWMEDIAPOOL* pool, tKWMEDIA* media) {
    media->flags |= KWMEDIA_USED;
    TouchUi(pool);
}

}  // namespace

// Holds the latest result of MediaPool_SumMemoryMB, in whole megabytes.
LONG Media_MemoryFigureMB = 0;

namespace {

// A project's pool and its video list are made and destroyed together with the project.
HRESULT PoolInit(tKWMEDIAPOOL* pool, tKWPROJECT* project) {
    HRESULT hr = InitTree(pool, project);
    if (SUCCEEDED(hr) && project) hr = Project_CreateVideoList(project);
    return hr;
}

void PoolTeardown(tKWMEDIAPOOL* pool) {
    // Comes before the initialised check, so the video list goes even if the tree was never set
    // up.
    if (pool->project) Project_DestroyVideoList(pool->project);
    if (!pool->initialised) return;
    // Uses the project still held go with it; otherwise its media would count as used forever
    // and never be closed or destroyed.
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n)) {
        // Takes away this pool's uses but never more than the media has: node 2 and media 5 leave
        // 3, node 3 and media 2 leave 0.
        n->media->useCount -= n->useCount < n->media->useCount ? n->useCount : n->media->useCount;
        n->useCount = 0;
    }
    Unchain(pool);
    FreeAllBlocks(pool);
}

// Returns the pool's new use count, or -1 when the media's name is not in the pool.
LONG PoolAddRef(tKWMEDIAPOOL* pool, tKWMEDIA* media) {
    if (!pool || !pool->initialised || !media) return -1;
    return MediaPool_AddRefNode(pool, MediaPool_FindNode(pool, media->fileName));
}

HRESULT PoolRelease(tKWMEDIAPOOL* pool, tKWMEDIA* media, BOOL remove, LONG* count) {
    if (!pool || !pool->initialised) return E_FAIL;
    if (!media) return E_POINTER;
    return MediaPool_ReleaseNode(pool, MediaPool_FindNode(pool, media->fileName), remove, count);
}

HRESULT OpenMedia(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out) {
    return MediaPool_OpenMedia(pool, fileName, out, 0, nullptr);
}

// The entries are matched by position, so their order has to follow the members of
// tKWMEDIASERVICES.
const tKWMEDIASERVICES kServices = {PoolInit,
                                    PoolTeardown,
                                    PoolAddRef,
                                    PoolRelease,
                                    Track_ReplaceMedia,
                                    Media_GetDefaultTrackType,
                                    Track_QueueMediaLoad,
                                    MediaPool_GetGlobal,
                                    OpenMedia,
                                    Media_QueueOpenForTrack};

}  // namespace

void MediaPool_InstallServices() {
    MediaServices_Install(&kServices);
}

// Creates the pool on first use and installs the services before that. A failure stores nothing,
// so the next call tries again.
tKWMEDIAPOOL* MediaPool_GetGlobal() {
    if (g_global) return g_global;
    MediaPool_InstallServices();
    auto* pool = static_cast<tKWMEDIAPOOL*>(GlobalAlloc(GPTR, sizeof(tKWMEDIAPOOL)));
    if (!pool) return nullptr;
    if (FAILED(InitTree(pool, nullptr))) {
        FreeAllBlocks(pool);
        GlobalFree(pool);
        return nullptr;
    }
    g_global = pool;
    return pool;
}

void MediaPool_DestroyGlobal() {
    if (!g_global) return;
    // Purging has to come before the nodes are freed, as it walks the tree to destroy media that
    // no use or project pool holds.
    MediaPool_PurgeUnused(g_global);
    Unchain(g_global);
    FreeAllBlocks(g_global);
    GlobalFree(g_global);
    g_global = nullptr;
}

// Gives null for an uninitialised pool and the sentinel for a name that is missing or null.
// Callers test both with IsNil or MediaPool_IsEnd.
MediaPoolNode* MediaPool_FindNode(tKWMEDIAPOOL* pool, const char* name) {
    if (!pool || !pool->initialised) return nullptr;
    MediaPoolNode* n = pool->root;
    while (name && !IsNil(n)) {
        const int cmp = lstrcmpiA(name, n->key);
        if (cmp == 0) return n;
        n = cmp < 0 ? n->left : n->right;
    }
    return pool->nil;
}

HRESULT MediaPool_FindMedia(tKWMEDIAPOOL* pool, const char* name, tKWMEDIA** out) {
    if (out) *out = nullptr;
    if (!pool || !pool->initialised) return E_FAIL;
    MediaPoolNode* n = MediaPool_FindNode(pool, name);
    if (IsNil(n)) return KWMEDIA_E_NOTFOUND;
    if (out) *out = n->media;
    return S_OK;
}

// The tree is ordered by name, so finding an id means walking the nodes in turn.
HRESULT MediaPool_FindMediaById(tKWMEDIAPOOL* pool, LONG mediaId, tKWMEDIA** out) {
    if (out) *out = nullptr;
    if (!pool || !pool->initialised) return E_FAIL;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n)) {
        if (n->media->id == mediaId) {
            if (out) *out = n->media;
            return S_OK;
        }
    }
    return KWMEDIA_E_NOTFOUND;
}

MediaPoolNode* MediaPool_FirstNode(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return nullptr;
    return IsNil(pool->root) ? pool->nil : Leftmost(pool->root);
}

// The next name is the leftmost node of the right subtree or, without one, the first ancestor
// reached from its left side. After the last node the climb ends at the sentinel.
MediaPoolNode* MediaPool_NextNode(MediaPoolNode* n) {
    if (IsNil(n)) return n;
    if (!IsNil(n->right)) return Leftmost(n->right);
    MediaPoolNode* p = n->parent;
    while (!IsNil(p) && n == p->right) {
        n = p;
        p = p->parent;
    }
    return p;
}

BOOL MediaPool_IsEnd(const MediaPoolNode* node) {
    return IsNil(node) ? TRUE : FALSE;
}

LONG MediaPool_GetNodeUseCount(const MediaPoolNode* node) {
    return IsNil(node) ? 0 : node->useCount;
}

LONG MediaPool_GetCount(const tKWMEDIAPOOL* pool) {
    return pool && pool->initialised ? pool->count : 0;
}

// Raises the node's and the media's count together, which keeps uses visible to the other pools
// sharing the media.
LONG MediaPool_AddRefNode(tKWMEDIAPOOL* pool, MediaPoolNode* node) {
    if (!pool || !pool->initialised || IsNil(node)) return -1;
    ++node->useCount;
    ++node->media->useCount;
    MarkUsed(pool, node->media);
    return node->useCount;
}

HRESULT MediaPool_ReleaseNode(tKWMEDIAPOOL* pool, MediaPoolNode* node, BOOL remove, LONG* count) {
    if (!pool || !pool->initialised) return E_FAIL;
    if (IsNil(node)) return KWMEDIA_E_NOTFOUND;
    // A count never goes below 0: an unbalanced release must not turn into a use, nor take
    // away a use that another pool's holder took.
    tKWMEDIA* media = node->media;
    if (node->useCount > 0) {
        --node->useCount;
        if (media->useCount > 0) --media->useCount;
    }
    MarkUsed(pool, media);
    // Must be read out before the removal below, which frees the node.
    if (count) *count = node->useCount;
    if (node->useCount > 0) return S_OK;
    // In the global pool, a media used elsewhere stays as it is. An unused one is merely closed
    // unless remove is set, and keeps its entry so it can be found again. A project pool drops the
    // node whatever remove says.
    if (!pool->project) {
        if (media->useCount > 0) return S_OK;
        if (!remove) {
            Media_CloseFile(media, FALSE);
            return S_OK;
        }
    }
    return MediaPool_RemoveNode(pool, node);
}

// Enters the media without a use. If the name is already there, the call succeeds and the existing
// node keeps its count.
HRESULT MediaPool_InsertMedia(tKWMEDIAPOOL* pool, tKWMEDIA* media) {
    if (!pool || !pool->initialised) return E_FAIL;
    if (!media) return E_POINTER;
    HRESULT hr = TreeInsert(pool, media, 0, nullptr);
    if (hr == KWMEDIA_E_INPOOL) hr = S_OK;
    if (SUCCEEDED(hr)) MarkUsed(pool, media);
    return hr;
}

// Stops at the first failure; media inserted before it stay in the pool.
HRESULT MediaPool_InsertAll(tKWMEDIAPOOL* pool, tKWMEDIAPOOL* other) {
    if (!pool || !pool->initialised || !other || !other->initialised) return E_FAIL;
    for (MediaPoolNode* n = MediaPool_FirstNode(other); !IsNil(n); n = MediaPool_NextNode(n)) {
        HRESULT hr = MediaPool_InsertMedia(pool, n->media);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Finds or creates the media without taking a use, so callers add their own. KWPOOL_OPEN_NOREOPEN
// leaves an offline media closed, and KWPOOL_OPEN_KEEPOFFLINE accepts one that fails to open.
HRESULT MediaPool_OpenMedia(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out, DWORD flags, BOOL* inserted) {
    if (out) *out = nullptr;
    if (inserted) *inserted = FALSE;
    if (!pool || !pool->initialised) return E_FAIL;
    if (!fileName || !out) return E_POINTER;
    const bool keep = flags & KWPOOL_OPEN_KEEPOFFLINE;
    const bool reopen = !(flags & KWPOOL_OPEN_NOREOPEN);

    tKWMEDIA* media = nullptr;
    if (SUCCEEDED(MediaPool_FindMedia(pool, fileName, &media))) {
        if ((media->flags & KWMEDIA_OFFLINE) && reopen) {
            HRESULT hr = Media_Open(media);
            if (FAILED(hr) && !keep) return hr;
        }
        *out = media;
        return S_OK;
    }
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (!global) return E_OUTOFMEMORY;
    // Sharing the object already in the global pool means that two projects using one file do not
    // open it twice.
    if (pool != global && SUCCEEDED(MediaPool_FindMedia(global, fileName, &media))) {
        HRESULT hr = TreeInsert(pool, media, 0, nullptr);
        if (FAILED(hr)) return hr;
        MarkUsed(pool, media);
        if (inserted) *inserted = TRUE;
        *out = media;
        if ((media->flags & KWMEDIA_OFFLINE) && reopen) {
            hr = Media_Open(media);
            if (FAILED(hr) && !keep) return hr;
        }
        return S_OK;
    }

    HRESULT hr = Media_Create(fileName, &media);
    if (FAILED(hr)) {
        // Creation can fail and still hand back a media. With keep it is pooled like any other;
        // otherwise the error stored on it is read before it is destroyed, and replaces hr if it
        // is a failure.
        if (!media) return hr;
        if (!keep) {
            HRESULT stored = hr;
            Media_GetLastError(media, &stored, nullptr, 0);
            Media_Destroy(media);
            return FAILED(stored) ? stored : hr;
        }
    }
    hr = TreeInsert(pool, media, 0, nullptr);
    if (FAILED(hr)) {
        Media_Destroy(media);
        return hr;
    }
    media->flags |= KWMEDIA_USED;
    if (pool == global) {
        // For a media opened straight into the global pool, streams that need or are advised a
        // proxy lose their unusable mark, unless they cannot be opened at all.
        for (LONG i = 0; i < Media_GetStreamCount(media); ++i) {
            tKWMEDIASTREAM* s = Media_GetStream(media, i);
            if ((s->flags & (KWSTREAM_NEEDSPROXY | KWSTREAM_ADVISEPROXY)) && !(s->flags & KWSTREAM_CANNOTOPEN))
                s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
        }
    } else {
        // A project's new media is entered in the global pool as well, where other projects look
        // for it.
        hr = TreeInsert(global, media, 0, nullptr);
        if (FAILED(hr)) {
            // The node's key lies inside the media, so the node is erased before the media is
            // destroyed.
            TreeErase(pool, MediaPool_FindNode(pool, media->fileName));
            Media_Destroy(media);
            return hr;
        }
        TouchUi(pool);
    }
    if (inserted) *inserted = TRUE;
    *out = media;
    return S_OK;
}

namespace {

// Whether a project pool other than `except` holds this very media object. Such a pool may
// hold it without a use (opened, not yet taken by a track): destroying it would leave that
// pool pointing at freed memory.
bool HeldByProjectPool(const tKWMEDIAPOOL* except, const tKWMEDIA* media) {
    for (tKWMEDIAPOOL* p = g_chain; p; p = p->next) {
        if (p == except || !p->project) continue;
        // Names alone do not decide: another pool may have a different object under the same name,
        // so the pointers are compared too.
        MediaPoolNode* n = MediaPool_FindNode(p, media->fileName);
        if (!IsNil(n) && n->media == media) return true;
    }
    return false;
}

}  // namespace

// Refuses a node that still has uses. In the global pool, S_OK does not prove removal: a media
// with uses elsewhere, or held by a project pool, keeps its entry.
HRESULT MediaPool_RemoveNode(tKWMEDIAPOOL* pool, MediaPoolNode* node) {
    if (!pool || !pool->initialised) return E_FAIL;
    if (IsNil(node)) return KWMEDIA_E_NOTFOUND;
    if (node->useCount != 0) return E_FAIL;
    tKWMEDIA* media = node->media;
    if (!pool->project) {
        if (media->useCount > 0 || HeldByProjectPool(pool, media)) return S_OK;
        TreeErase(pool, node);
        Media_Destroy(media);
        return S_OK;
    }
    TreeErase(pool, node);
    // With one use in each of two projects, removal from the first leaves the media's count at 1
    // and just drops that node. Removal from the second finds 0 and no other holder, so the global
    // entry and the media go too.
    if (media->useCount == 0 && !HeldByProjectPool(pool, media)) {
        tKWMEDIAPOOL* global = g_global;
        MediaPoolNode* g = global ? MediaPool_FindNode(global, media->fileName) : nullptr;
        if (IsNil(g)) {
            Media_Destroy(media);
        } else if (g->media == media) {
            TreeErase(global, g);
            Media_Destroy(media);
        }
    }
    TouchUi(pool);
    return S_OK;
}

HRESULT MediaPool_RemoveMedia(tKWMEDIAPOOL* pool, tKWMEDIA* media) {
    if (!pool || !pool->initialised) return E_FAIL;
    if (!media) return E_POINTER;
    return MediaPool_RemoveByName(pool, media->fileName);
}

HRESULT MediaPool_RemoveByName(tKWMEDIAPOOL* pool, const char* name) {
    if (!pool || !pool->initialised) return E_FAIL;
    MediaPoolNode* n = MediaPool_FindNode(pool, name);
    if (IsNil(n)) return KWMEDIA_E_NOTFOUND;
    return MediaPool_RemoveNode(pool, n);
}

HRESULT MediaPool_PurgeUnused(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return E_FAIL;
    MediaPoolNode* n = MediaPool_FirstNode(pool);
    while (!IsNil(n)) {
        // Fetched first because the removal frees n. It stays valid, since erasing relinks the
        // other nodes without moving them.
        MediaPoolNode* next = MediaPool_NextNode(n);
        if (n->useCount == 0) {
            HRESULT hr = MediaPool_RemoveNode(pool, n);
            if (FAILED(hr)) return hr;
        }
        n = next;
    }
    return S_OK;
}

// Renames by taking the nodes out and inserting them again, because the name decides their place
// in the trees. The checks come first, so a refused rename leaves names and trees untouched.
HRESULT MediaPool_RenameMedia(tKWMEDIAPOOL* projectPool, tKWMEDIA* media, const char* newName) {
    if (!media || !newName) return E_POINTER;
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (!global) return E_OUTOFMEMORY;
    MediaPoolNode* g = MediaPool_FindNode(global, media->fileName);
    if (IsNil(g) || g->media != media) return KWMEDIA_E_NOTFOUND;
    MediaPoolNode* p = nullptr;
    if (projectPool) {
        p = MediaPool_FindNode(projectPool, media->fileName);
        if (IsNil(p) || p->media != media) return KWMEDIA_E_NOTFOUND;
    }
    // The name must leave room for the terminating zero, otherwise the copy would be cut short.
    if (std::strlen(newName) >= sizeof(media->fileName)) return E_INVALIDARG;
    if (!IsNil(MediaPool_FindNode(global, newName))) return E_FAIL;
    // Saved because erasing frees the nodes; the media's own count is not touched.
    const LONG gCount = g->useCount;
    const LONG pCount = p ? p->useCount : 0;
    TreeErase(global, g);
    if (p) TreeErase(projectPool, p);
    // Done while neither tree holds a node whose key points at this buffer.
    KwStrCopyN(media->fileName, newName, sizeof(media->fileName));
    KwStrCopyN(media->sourcePath, newName, sizeof(media->sourcePath));
    HRESULT hr = TreeInsert(global, media, gCount, nullptr);
    if (SUCCEEDED(hr) && projectPool) hr = TreeInsert(projectPool, media, pCount, nullptr);
    return hr;
}

BOOL MediaPool_IsGlobalUnused() {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (!global) return TRUE;
    // Looks at the media's count rather than the node's, so uses taken through project pools are
    // seen as well.
    for (MediaPoolNode* n = MediaPool_FirstNode(global); !IsNil(n); n = MediaPool_NextNode(n))
        if (n->media->useCount > 0) return FALSE;
    return TRUE;
}

// Closes files whether or not they are in use; nodes and counts stay.
HRESULT MediaPool_CloseAllFiles(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return E_FAIL;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n))
        Media_CloseFile(n->media, FALSE);
    TouchUi(pool);
    return S_OK;
}

void MediaPool_ClearUsedMarks(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n))
        n->media->flags &= ~(KWMEDIA_USED | KWMEDIA_CHANGED);
}

LONG MediaPool_SumMemoryMB(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return 0;
    ULONGLONG bytes = 0;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n))
        bytes += Media_HeldMemoryBytes(n->media);
    // Rounds to the nearest megabyte: 1572864 bytes, exactly 1.5 MB, give 2, and one byte less
    // gives 1.
    Media_MemoryFigureMB = static_cast<LONG>((bytes + 524288) / 1048576);
    return Media_MemoryFigureMB;
}

// Tries each offline media that has uses and goes on after a failure, so one bad file does not
// keep the others closed.
HRESULT MediaPool_ReopenOffline(tKWMEDIAPOOL* pool) {
    if (!pool || !pool->initialised) return E_FAIL;
    bool failed = false, warned = false;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); !IsNil(n); n = MediaPool_NextNode(n)) {
        tKWMEDIA* m = n->media;
        if (!(m->flags & KWMEDIA_OFFLINE) || m->useCount <= 0) continue;
        const HRESULT hr = Media_Open(m);
        if (hr == KWMEDIA_S_WARNINGS) warned = true;
        // Media that are unavailable or marked quiet may stay offline without making the whole
        // call fail.
        if (FAILED(hr) && hr != KWMEDIA_E_UNAVAILABLE && !(m->flags & KWMEDIA_QUIET)) failed = true;
    }
    if (pool->project) {
        TouchUi(pool);
        // Events on media that changed on disk render again from the new data.
        Project_MarkTracksWithEvents(pool->project, nullptr);
    }
    // Shown once after the loop, however many media had warnings.
    if (warned)
        KwMsgBox(nullptr, 0x30,
                 "Some media files were opened with warnings: streams that could not be opened are "
                 "left out.");
    return failed ? static_cast<HRESULT>(0x0004E002) : S_OK;
}
