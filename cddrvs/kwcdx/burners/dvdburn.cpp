// The DVD burners: see dvdburn.h.
#include "cddrvs/kwcdx/burners/dvdburn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/dvdvideo/dvdvideo.h"
#include "cddrvs/kwcdx/layout/udffs.h"
#include "kernel/media/cd/cdtoc.h"
#include "kernel/foundation/bytefields.h"

namespace {

// Prepares DVD-Video discs in two ways, both ending in a UDF tree that a KwCDBurnSession reads
// through ReadImage. The folder burner copies a directory into the tree in Init and works out from
// the information files where padding is needed; Start only launches. The video burner starts from
// an empty skeleton, takes one title through AddTitle, and burns it or writes it to a folder. For
// a burn both lay the tree out before filling the table of contents, which needs the image size.
// BurnBase holds tree, table and session; the session points to the other two and is dropped
// before them.
constexpr DWORD kSector = 2048;
constexpr size_t kMaxPath = 260;
constexpr DWORD kSingleSpeedRate = 176400;  // bytes a second at single speed

DWORD ReadImage(void* context, void* buffer, DWORD bytes) {
    auto* tree = static_cast<tKWCDTREE*>(context);
    if (!tree || !tree->clientContext || !tree->client.Read) return 0;
    return tree->client.Read(tree->clientContext, buffer, bytes);
}

using kwbytes::GetBE32;

// A tree with the UDF builder attached in DVD-Video mode.
HRESULT MakeTree(tKWCDTREE** out, const char* label) {
    HRESULT hr = CdTree_Create(out);
    if (FAILED(hr)) return hr;
    tKWCDFSCLIENT client{};
    UdfFs_GetClient(&client);
    hr = CdTree_AttachClient(&client, KWUDF_CLIENTID, *out, 0);
    if (SUCCEEDED(hr)) {
        tKWCDUDFVOL* vol = UdfFs_Vol(*out);
        vol->mode = KWUDF_MODE_DVDVIDEO;
        UdfFs_SetLabel(vol, label);
    }
    // Only a failed attach gets here, so there is no client to detach; the caller sees a null
    // tree.
    if (FAILED(hr)) {
        CdTree_Destroy(*out);
        *out = nullptr;
    }
    return hr;
}

void DropTree(tKWCDTREE*& tree) {
    if (!tree) return;
    CdTree_Reset(tree);
    CdTree_DetachClient(tree);
    CdTree_Destroy(tree);
    tree = nullptr;
}

void FreeToc(_toc& toc) {
    if (toc.trackList.tracks && toc.trackList.count) cdrtoc_FreeTrackList(&toc.trackList);
    std::memset(&toc, 0, sizeof toc);
}

// A new table replaces the old one. An image of 1000 sectors runs from 150 to a lead-out at 1150
// with the pregap, and from 0 to 1000 without it.
HRESULT FillToc(_toc& toc, DWORD size, bool noPregap) {
    FreeToc(toc);
    const DWORD start = noPregap ? 0 : 150;
    toc.firstTrack = toc.lastTrack = 1;
    toc.trackList.count = 1;
    cdrtoc_AllocTrackList(&toc.trackList);
    if (!toc.trackList.tracks) return E_OUTOFMEMORY;
    _track& t = toc.trackList.tracks[0];
    t.number = 1;
    t.flags = CDRTRACK_FLAG_DATA;
    t.mode = 1;
    t.pregapStart = 0;
    t.start = start;
    t.length = size;
    const HRESULT hr = cdrtrack_SetIndex(&t, 0, start);
    toc.leadOut = size + start;
    return hr;
}

// DVD media are written without the CD pregap.
HRESULT NoPregap(HKWCD device, bool* noPregap) {
    _mediainfo info{};
    const HRESULT hr = cdr_GetMediaInfo(device, &info);
    if (FAILED(hr)) return hr;
    *noPregap = (info.flags & CDRMEDIA_DVD) != 0;
    return S_OK;
}

class BurnBase {
protected:
    // Keeps one session at a time: an earlier one is released first. A session whose Init failed
    // is kept, so GetStatus and Cancel still go to it.
    HRESULT Run(KWCDSESSIONPARAMS& p) {
        if (session_) {
            session_->Release();
            session_ = nullptr;
        }
        session_ = new (std::nothrow) KwCDBurnSession();
        if (!session_) return E_OUTOFMEMORY;
        const HRESULT hr = session_->Init(&p);
        if (FAILED(hr)) return hr;
        return session_->Start();
    }
    HRESULT SessionCancel() { return session_ ? session_->Cancel() : S_OK; }
    HRESULT SessionStatus(KWCDBURNSTATUS* status) {
        if (!status) return E_POINTER;
        if (session_) return session_->GetStatus(status);
        std::memset(status, 0, sizeof *status);
        return S_OK;
    }
    void DropSession() {
        if (session_) session_->Release();
        session_ = nullptr;
    }
    // The tree must be laid out and the table filled by now, because imageSize and toc_ are passed
    // on as they are. The parameters are cleared here, so callers may hand in an uninitialised
    // struct.
    void Params(KWCDSESSIONPARAMS& p, DWORD flags, DWORD speed, HKWCD device) {
        sizeWords_[3] = tree_->imageSize;
        p = KWCDSESSIONPARAMS{};
        p.flags = flags;
        p.mode = 3;
        p.speed = speed;
        p.device = device;
        p.toc = &toc_;
        p.sizeObject = sizeWords_;
        p.read = ReadImage;
        p.context = tree_;
    }

    tKWCDTREE* tree_ = nullptr;
    _toc toc_{};
    DWORD sizeWords_[4] = {};
    KwCDBurnSession* session_ = nullptr;
    // DvdFolderBurner::Start refuses until this says that the layout and the table are done.
    bool prepared_ = false;
};

// ---- The folder burner ----------------------------------------------------------------------

class DvdFolderBurner final : public IKwDVDBurnFolder, BurnBase {
public:
    ~DvdFolderBurner() { Cleanup(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IKwDVDBurnFolder) return E_NOINTERFACE;
        *out = static_cast<IKwDVDBurnFolder*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n < 0 ? 0 : n);
    }

    // All preparation happens here, including the question to the drive about its medium, so Start
    // has nothing left to check but prepared_. After a failure past MakeTree the tree stays, with
    // the error text AddFolder may have put in it.
    HRESULT STDMETHODCALLTYPE Init(const KWDVDFOLDERSETTINGS* settings) override {
        if (!settings) return E_POINTER;
        Cleanup();
        settings_ = *settings;
        settings_.label[sizeof settings_.label - 1] = 0;
        settings_.folder[sizeof settings_.folder - 1] = 0;
        HRESULT hr = Prepare();
        if (SUCCEEDED(hr)) hr = PrepareBurn();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetTimes(DWORD* times) override {
        if (!times) return E_POINTER;
        cdrcaps_tag caps{};
        caps.size = sizeof caps;
        HRESULT hr = cdr_GetDeviceCaps(settings_.device, &caps);
        if (FAILED(hr)) return hr;
        cdrtoc_FillBytesPerFrame(&toc_);
        // No speed, or the maximum: the drive's own maximum.
        if (settings_.speed == 0 || settings_.speed == 0xFFFF)
            settings_.speed = std::max<DWORD>(caps.maxSpeedIndex, 1) * kSingleSpeedRate;
        // A speed settled above stays in settings_ and is used by Start too. With a maxSpeedIndex
        // of 8 it becomes 8 * 176400 = 1411200 bytes a second.
        const DWORD index = cdr_DataRateToSpeedIndex(settings_.speed);
        const _track* first = cdrtoc_GetTrack(&toc_, 0);
        const DWORD frames = first ? toc_.leadOut - first->pregapStart : 0;
        times[0] = caps.leadInTime / index;
        // Whole seconds are turned into milliseconds: 225000 frames are 3000 seconds, which gives
        // 750000 at index 4.
        times[1] = DWORD(ULONGLONG(frames) / 75 * 1000 / index);
        times[2] = caps.leadOutTime / index;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        if (!prepared_) return E_UNEXPECTED;
        KWCDSESSIONPARAMS p;
        Params(p, settings_.flags & ~0xFFFFu, settings_.speed, settings_.device);
        return Run(p);
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return SessionCancel(); }
    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override { return SessionStatus(status); }

    // The tree (for inspection by tests).
    tKWCDTREE* Tree() const { return tree_; }

private:
    // ScanIfos comes last, because the padding rules look up neighbours by name and index and add
    // up the sizes of the folder's files.
    HRESULT Prepare() {
        HRESULT hr = MakeTree(&tree_, settings_.label);
        if (FAILED(hr)) return hr;
        hr = AddFolder(tree_->root, settings_.folder);
        if (SUCCEEDED(hr)) hr = CdTree_NodeChanged(tree_, tree_->root);
        if (SUCCEEDED(hr)) hr = ScanIfos(tree_->root);
        return hr;
    }

    // The folder's entries (sorted by name, so that a disc does not depend on the directory's
    // order): files and folders as they are, dot-files included; a link is refused, never
    // followed, and so is anything that is neither file nor folder.
    HRESULT AddFolder(tKWCDNODE* parent, const std::string& path) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return KWERR_CDX_NOFILE;
        // The names are gathered and the directory closed before any recursion, so a deep tree
        // never holds more than one directory open.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // The full path must fit a node's source field with its terminating zero.
            if (path.size() + name.size() + 1 >= kMaxPath) return KWERR_CDX_PATHTOOLONG;
            // The slash counts too: a path of 200 characters takes a name of 58, while 59 would
            // need 261 bytes with the zero.
            const std::string full = path + "/" + name;
            struct stat st{};
            // lstat describes a link itself; stat would describe its target and let it pass as a
            // file.
            if (::lstat(full.c_str(), &st) != 0) return KWERR_CDX_NOFILE;
            if (S_ISLNK(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                char text[MAX_PATH + 64];
                std::snprintf(text, sizeof text, "%s is not a file or a folder.", full.c_str());
                CdTree_SetErrorText(tree_, text);
                return E_INVALIDARG;
            }
            const bool folder = S_ISDIR(st.st_mode);
            const ULONGLONG size = folder ? 0 : ULONGLONG(st.st_size);
            tKWCDNODE* node = nullptr;
            HRESULT hr = CdTree_AddNode(tree_, parent, name.c_str(), name.c_str(), folder ? nullptr : full.c_str(),
                                        DWORD(size), DWORD(size >> 32), folder ? FILE_ATTRIBUTE_DIRECTORY : 0, FALSE,
                                        &node);
            if (FAILED(hr)) return hr;
            if (folder) {
                hr = AddFolder(node, full);
                if (SUCCEEDED(hr)) hr = CdTree_NodeChanged(tree_, node);
                if (FAILED(hr)) return hr;
            }
        }
        return S_OK;
    }

    // The information files of every VIDEO_TS folder (any other file named *.IFO is just a file).
    HRESULT ScanIfos(tKWCDNODE* folder) {
        const bool videoTs = strcasecmp(folder->name, "VIDEO_TS") == 0;
        for (tKWCDNODE* c : *folder->children) {
            HRESULT hr = S_OK;
            unsigned title = 0;
            // The pattern below takes either letter case, and %n stores the length matched, which
            // must be the whole name: VTS_01_0.IFO matches with 12, while VTS_01_0.IFO.old fails
            // the comparison. The value starts at 0 for each file, so a match that breaks off
            // early fails too.
            int used = 0;
            if (c->children) {
                hr = ScanIfos(c);
            } else if (videoTs && strcasecmp(c->name, "VIDEO_TS.IFO") == 0) {
                hr = PadVideoManager(c);
            } else if (videoTs && std::sscanf(c->name, "%*1[Vv]%*1[Tt]%*1[Ss]_%2u_0.%*1[Ii]%*1[Ff]%*1[Oo]%n", &title, &used) == 1 &&
                       used == int(std::strlen(c->name))) {
                hr = PadTitleSet(c);
            }
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // Reads `n` bytes at `at` of the node's source.
    static HRESULT ReadAt(const tKWCDNODE* node, ULONGLONG at, void* out, size_t n) {
        const int fd = ::open(node->sourcePath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return KWERR_CDX_NOFILE;
        const ssize_t got = ::pread(fd, out, n, off_t(at));
        ::close(fd);
        // A short read is a failure, so an information file smaller than the head asked for is
        // refused.
        return got == ssize_t(n) ? S_OK : KWERR_CDX_READFAILED;
    }

    // The last sector of the cells of a cell address table at `sector`; every count and offset
    // is checked against the file before it is used.
    static HRESULT LastCellSector(const tKWCDNODE* node, DWORD sector, LONGLONG* last) {
        // The product needs 64 bits: sector 0x200000 times 2048 is already 2^32.
        const ULONGLONG at = ULONGLONG(sector) * kSector;
        BYTE header[8];
        if (!sector || at + 8 > node->size) return KWERR_CDX_BADIFO;
        HRESULT hr = ReadAt(node, at, header, 8);
        if (FAILED(hr)) return hr;
        // The offset of the table's last byte, counted from its start: 8 header bytes and 12 for
        // each cell. An end of 31 means 32 bytes, so (31 - 7) / 12 = 2 cells; a table without one
        // whole cell is refused.
        const DWORD end = GetBE32(header + 4);
        if (end < 7 + 12 || (end - 7) % 12 != 0 || at + end + 1 > node->size) return KWERR_CDX_BADIFO;
        const DWORD n = (end - 7) / 12;
        std::vector<BYTE> cells(size_t(n) * 12);
        hr = ReadAt(node, at + 8, cells.data(), cells.size());
        if (FAILED(hr)) return hr;
        LONGLONG x = 0;
        // The last four bytes of an entry are its end sector. The largest is taken, so the entries
        // need not be in order of position.
        for (DWORD i = 0; i < n; ++i) x = std::max<LONGLONG>(x, GetBE32(&cells[12 * i + 8]));
        *last = x;
        return S_OK;
    }

    // The sectors of the files in a folder: what a set's gaps can stand between.
    static LONGLONG FolderSectors(const tKWCDNODE* folder) {
        LONGLONG n = 0;
        if (folder && folder->children)
            for (const tKWCDNODE* c : *folder->children)
                if (c && !CdNode_IsFolder(c)) n += LONGLONG((c->size + 2047) / 2048);
        return n;
    }

    // A gap the information file declares, checked: never negative, never past the set, and
    // never larger than the files present in its folder and a few sectors of alignment (a
    // damaged "last sector" would otherwise plan terabytes of padding).
    static HRESULT Gap(LONGLONG gap, LONGLONG setLast, const tKWCDNODE* node, DWORD* out) {
        constexpr LONGLONG kSlackSectors = 1024;
        if (gap < 0 || gap > setLast || gap > FolderSectors(node->parent) + kSlackSectors) return KWERR_CDX_BADIFO;
        *out = DWORD(gap);
        return S_OK;
    }

    HRESULT PadVideoManager(tKWCDNODE* node) {
        BYTE head[1024];
        HRESULT hr = ReadAt(node, 0, head, sizeof head);
        if (FAILED(hr)) return hr;
        // l is the set's last sector, i the length of the information file and m the first sector
        // of the menu, counted from the start of the set.
        const LONGLONG l = GetBE32(head + 12), i = LONGLONG(GetBE32(head + 28)) + 1, m = GetBE32(head + 192);
        DWORD pad = 0;
        if (m) {
            LONGLONG x = 0;
            hr = LastCellSector(node, GetBE32(head + 216), &x);
            // The set holds m sectors up to the menu, x + 1 of menu, the gap, and a backup as long
            // as the information file. With i = 10, m = 10, x = 99 and l = 135 the menu ends at
            // 109 and the backup starts at 126, which leaves 135 - 99 - 10 - 10 = 16.
            if (SUCCEEDED(hr)) hr = Gap(l - x - m - i, l, node, &pad);
            if (FAILED(hr)) return hr;
            tKWCDNODE* vob = CdTree_FindChild(node->parent, "VIDEO_TS.VOB");
            // Without a menu file there is nothing to carry the padding, so a gap is then an
            // error; without a gap the file may be missing.
            if (pad && vob) Pad(vob, pad);
            else if (pad) return KWERR_CDX_BADIFO;
        } else {
            // Without a menu only the two copies of the information file fill the set: l = 31 and
            // i = 10 leave 32 - 20 = 12 sectors, which follow the first copy.
            hr = Gap(l + 1 - 2 * i, l, node, &pad);
            if (FAILED(hr)) return hr;
            if (pad) Pad(node, pad);
        }
        return S_OK;
    }

    HRESULT PadTitleSet(tKWCDNODE* node) {
        BYTE head[2048];
        HRESULT hr = ReadAt(node, 0, head, sizeof head);
        if (FAILED(hr)) return hr;
        const LONGLONG l = GetBE32(head + 12), i = LONGLONG(GetBE32(head + 28)) + 1, t = GetBE32(head + 196);
        LONGLONG x = 0;
        DWORD pad = 0;
        hr = LastCellSector(node, GetBE32(head + 224), &x);
        // The same sum as for the menu, with t as the first sector of the title video: i = 10, t =
        // 10, x = 4999 and l = 5023 leave 4 sectors before the backup.
        if (SUCCEEDED(hr)) hr = Gap(l - x - t - i, l, node, &pad);
        if (FAILED(hr) || !pad) return hr;
        char bup[MAX_PATH];
        std::snprintf(bup, sizeof bup, "%s", node->name);
        // The name matched the pattern in ScanIfos, so it has a dot, and the new extension is no
        // longer than the old.
        std::strcpy(std::strrchr(bup, '.'), ".BUP");
        tKWCDNODE* backup = CdTree_FindChild(node->parent, bup);
        // The padding is put on the node directly before the backup, so a backup in first place
        // has nothing to carry it.
        if (!backup || backup->index <= 0) return KWERR_CDX_BADIFO;
        Pad((*node->parent->children)[size_t(backup->index - 1)], pad);
        return S_OK;
    }

    // Only notes the padding on the node, so it has to happen before PrepareBurn lays out the
    // tree.
    static void Pad(tKWCDNODE* node, DWORD count) {
        node->flags |= KWCDNODE_PADDED;
        node->extraPadding = count;
    }

    HRESULT PrepareBurn() {
        bool noPregap = false;
        HRESULT hr = NoPregap(settings_.device, &noPregap);
        if (SUCCEEDED(hr)) hr = CdTree_Layout(tree_, noPregap ? TRUE : FALSE, FALSE);
        if (SUCCEEDED(hr)) hr = FillToc(toc_, tree_->imageSize, noPregap);
        if (SUCCEEDED(hr)) prepared_ = true;
        return hr;
    }

    void Cleanup() {
        DropSession();
        DropTree(tree_);
        FreeToc(toc_);
        prepared_ = false;
    }

    // Starts at 0; the QueryInterface call in the factory takes the first reference.
    std::atomic<LONG> refs_{0};
    KWDVDFOLDERSETTINGS settings_{};
};

// ---- The DVD-Video burner -------------------------------------------------------------------

BYTE Bcd(DWORD v) { return BYTE(((v / 10) % 10) << 4 | (v % 10)); }

// Takes one title at a time. titleAdded_ is set once the title is complete, and Start and
// WriteToFolder refuse before that; Reset empties the disc again for another.
class DvdVideoBurner final : public IKwCDBurnDVDBasic, BurnBase {
public:
    ~DvdVideoBurner() { Cleanup(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IKwCDBurnDVDBasic) return E_NOINTERFACE;
        *out = static_cast<IKwCDBurnDVDBasic*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n < 0 ? 0 : n);
    }

    HRESULT STDMETHODCALLTYPE Reset() override {
        Cleanup();
        titleAdded_ = false;
        return CreateSkeleton();
    }

    HRESULT STDMETHODCALLTYPE AddTitle(const KWDVDTITLEDESC* title) override {
        if (!title) return E_POINTER;
        if (titleAdded_) return E_INVALIDARG;
        if (!video_) {
            const HRESULT hr = CreateSkeleton();
            if (FAILED(hr)) return hr;
        }
        if (!title->vobCount || !title->vobs) return E_INVALIDARG;
        const HRESULT hr = BuildTitle(title);
        // A title that could not be made leaves no half title set behind.
        if (FAILED(hr)) Reset();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Start(const KWDVDSTARTSETTINGS* settings) override {
        if (!settings) return E_POINTER;
        if (!titleAdded_) return E_FAIL;
        DropSession();
        device_ = settings->device;
        speed_ = settings->speed;
        flags_ = settings->flags;
        std::snprintf(label_, sizeof label_, "%.32s", settings->label);
        // The skeleton was built with the label known at that time, so the new one has to be set
        // on the volume. label_ keeps it for the next skeleton.
        UdfFs_SetLabel(UdfFs_Vol(tree_), label_);
        // Only bit 31 asks for a test write; any other bit is no reason to write nothing.
        KWCDSESSIONPARAMS p;
        HRESULT hr = PrepareBurn(&p);
        if (FAILED(hr)) return hr;
        return Run(p);
    }

    HRESULT STDMETHODCALLTYPE WriteToFolder(const char* path) override {
        if (!path) return E_POINTER;
        if (!titleAdded_) return E_FAIL;
        // The title model is carried into the tree before the layout, as in PrepareBurn, but no
        // drive is asked about its medium.
        HRESULT hr = DvdIfo_UpdateTree(video_, tree_->root);
        if (SUCCEEDED(hr)) hr = CdTree_Layout(tree_, TRUE, FALSE);
        if (FAILED(hr)) return hr;
        prepared_ = true;
        if (::mkdir(path, 0755) != 0 && errno != EEXIST) return E_FAIL;
        return WriteFolder(tree_->root, path);
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return SessionCancel(); }
    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override { return SessionStatus(status); }

    HRESULT STDMETHODCALLTYPE ClearToc() override {
        FreeToc(toc_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cleanup() override {
        DropSession();
        DropTree(tree_);
        DvdVideo_Destroy(video_);
        video_ = nullptr;
        ClearToc();
        prepared_ = false;
        return S_OK;
    }

    tKWCDTREE* Tree() const { return tree_; }
    tKWDVDVIDEO* Video() const { return video_; }

private:
    HRESULT BuildTitle(const KWDVDTITLEDESC* title) {
        tKWDVDVTS* vts = nullptr;
        HRESULT hr = DvdVts_AddTitleSet(video_, &vts);
        if (FAILED(hr)) return hr;
        for (DWORD i = 0; i < title->vobCount; ++i) {
            if (!title->vobs[i]) return E_OUTOFMEMORY;
            hr = DvdVts_AddVob(video_, vts, title->vobs[i]);
            if (FAILED(hr)) return hr;
        }
        vts->videoAttributes = DvdBurn_VideoAttributes(title);
        for (DWORD i = 0; title->audio && i < title->audioCount && i < 8; ++i) {
            std::array<BYTE, 8> a{};
            DvdBurn_AudioAttributes(&title->audio[i], a.data());
            vts->audio.push_back(a);
        }
        // The time is in packed decimal digits, with the frame rate in the top two bits of the
        // last byte: 1:02:03 and 12 frames is 01 02 03 52 for PAL and 01 02 03 D2 otherwise.
        const BYTE time[4] = {Bcd(title->hours), Bcd(title->minutes), Bcd(title->seconds),
                              BYTE(Bcd(title->frames) | (title->pal ? 0x40 : 0xC0))};
        hr = DvdVts_AddSimpleTitle(video_, vts, time);
        if (FAILED(hr)) return hr;
        tKWDVDVMG& vmg = video_->vmg;
        vmg.firstPlay = 1;
        // The pointer is cleared between destroying and creating, so a failed create cannot leave
        // the model with a freed chain.
        DvdPgc_Destroy(vmg.firstPlayPgc);
        vmg.firstPlayPgc = nullptr;
        hr = DvdPgc_Create(&vmg.firstPlayPgc);
        if (FAILED(hr)) return hr;
        vmg.firstPlayPgc->prohibited |= 0xC0;
        vmg.firstPlayPgc->pre30 = 1;
        vmg.firstPlayPgc->pre.push_back(KWDVDCMD{0x30, 0x02, 0, 0, 0, 0x01, 0, 0});
        titleAdded_ = true;
        return S_OK;
    }

    // Overwrites tree_ and video_, so earlier ones must be gone; Reset sees to that through
    // Cleanup. A failure leaves what was made for the next Cleanup to free.
    HRESULT CreateSkeleton() {
        HRESULT hr = MakeTree(&tree_, label_);
        if (SUCCEEDED(hr)) hr = DvdVideo_Create(&video_, tree_);
        tKWCDNODE* videoTs = nullptr;
        tKWCDNODE* ifo = nullptr;
        if (SUCCEEDED(hr))
            hr = CdTree_AddNode(tree_, tree_->root, "AUDIO_TS", "AUDIO_TS", nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY,
                                TRUE, nullptr);
        if (SUCCEEDED(hr))
            hr = CdTree_AddNode(tree_, tree_->root, "VIDEO_TS", "VIDEO_TS", nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY,
                                TRUE, &videoTs);
        if (SUCCEEDED(hr))
            hr = CdTree_AddNode(tree_, videoTs, "VIDEO_TS.IFO", "VIDEO_TS.IFO", nullptr, 0, 0, 0, TRUE, &ifo);
        tKWDVDVMG* vmg = nullptr;
        if (SUCCEEDED(hr)) hr = DvdVmg_Init(video_, &vmg);
        if (SUCCEEDED(hr)) {
            // These nodes have no source file. The record ties the information file to the manager
            // model; the backup gets a kind but no model.
            UdfFs_Rec(ifo)->dvdKind = KWDVDKIND_VMGIFO;
            UdfFs_Rec(ifo)->model = vmg;
            tKWCDNODE* bup = nullptr;
            hr = CdTree_AddNode(tree_, videoTs, "VIDEO_TS.BUP", "VIDEO_TS.BUP", nullptr, 0, 0, 0, TRUE, &bup);
            if (SUCCEEDED(hr)) UdfFs_Rec(bup)->dvdKind = KWDVDKIND_VMGBUP;
        }
        return hr;
    }

    HRESULT PrepareBurn(KWCDSESSIONPARAMS* p) {
        bool noPregap = false;
        HRESULT hr = DvdIfo_UpdateTree(video_, tree_->root);
        if (SUCCEEDED(hr)) hr = NoPregap(device_, &noPregap);
        if (SUCCEEDED(hr)) hr = CdTree_Layout(tree_, noPregap ? TRUE : FALSE, FALSE);
        if (SUCCEEDED(hr)) hr = FillToc(toc_, tree_->imageSize, noPregap);
        if (FAILED(hr)) return hr;
        prepared_ = true;
        Params(*p, (flags_ & KWCDBURN_TESTWRITE) ? KWCDBURN_TESTWRITE : 0, speed_, device_);
        return S_OK;
    }

    static HRESULT WriteAll(int fd, const BYTE* p, size_t n) {
        while (n) {
            // write may take less than it was given, so the rest is tried again; a result of 0
            // counts as failure and ends the loop.
            const ssize_t w = ::write(fd, p, n);
            if (w <= 0) return KWERR_CDX_WRITEFAILED;
            p += w;
            n -= size_t(w);
        }
        return S_OK;
    }

    static HRESULT CopySource(int fd, const tKWCDNODE* node) {
        const int in = ::open(node->sourcePath, O_RDONLY | O_CLOEXEC);
        if (in < 0) return KWERR_CDX_NOFILE;
        std::vector<BYTE> block(kSector);
        ULONGLONG left = node->size;
        HRESULT hr = S_OK;
        while (left && SUCCEEDED(hr)) {
            // Exactly node->size bytes are copied, 5000 as 2048, 2048 and 904; a source that has
            // become shorter fails below.
            const size_t want = size_t(std::min<ULONGLONG>(left, kSector));
            const ssize_t got = ::read(in, block.data(), want);
            if (got != ssize_t(want)) hr = KWERR_CDX_READFAILED;
            else hr = WriteAll(fd, block.data(), want);
            left -= want;
        }
        ::close(in);
        return hr;
    }

    HRESULT WriteFolder(tKWCDNODE* folder, const std::string& path) {
        // A failure does not stop the copy: the other files are still tried, and the last failure
        // is returned, which later successes do not clear.
        HRESULT last = S_OK;
        for (tKWCDNODE* c : *folder->children) {
            const std::string target = path + "/" + c->name;
            if (c->children) {
                HRESULT hr = S_OK;
                if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) hr = E_FAIL;
                if (SUCCEEDED(hr)) hr = WriteFolder(c, target);
                if (FAILED(hr)) last = hr;
                continue;
            }
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                last = KWERR_CDX_NOFILE;
                continue;
            }
            const tKWCDUDFREC* r = UdfFs_Rec(c);
            HRESULT hr = S_OK;
            if (r && r->inMemory) hr = WriteAll(fd, r->memData, size_t(r->memLength));
            else if (r && (r->dvdKind == KWDVDKIND_VOB || r->dvdKind == KWDVDKIND_MENUVOB)) hr = CopySource(fd, c);
            // close can be the first to report a failed write, but its error does not replace an
            // earlier one.
            if (::close(fd) != 0 && SUCCEEDED(hr)) hr = KWERR_CDX_WRITEFAILED;
            if (FAILED(hr)) last = hr;
        }
        return last;
    }

    std::atomic<LONG> refs_{0};
    tKWDVDVIDEO* video_ = nullptr;
    bool titleAdded_ = false;
    HKWCD device_ = nullptr;
    DWORD speed_ = 0;
    DWORD flags_ = 0;
    char label_[33] = {};
};

}  // namespace

// Packs the title's video settings into two bytes, the first in the high half. Wide PAL MPEG-2
// with display mode 0, resolution 0 and no film gives 1 + 12 + 16 + 64 = 0x5D, so 0x5D00; MPEG-2
// that is neither wide, PAL nor letterboxed gives 3 + 64 = 0x43, so 0x4300.
WORD DvdBurn_VideoAttributes(const KWDVDTITLEDESC* t) {
    BYTE display = 3;
    if (t->wide) display = t->displayMode == 0 ? 1 : t->displayMode == 1 ? 2 : 0;
    const BYTE b0 = BYTE(display | (t->wide ? 3 : 0) << 2 | (t->pal ? 1 : 0) << 4 | (t->mpeg2 ? 1 : 0) << 6);
    BYTE b1 = BYTE((t->resolution & 7) << 3);
    if (t->pal && t->film) b1 |= 0x01;
    if (!t->wide && t->letterboxed) b1 |= 0x04;
    return WORD(b0 << 8 | b1);
}

void DvdBurn_AudioAttributes(const KWDVDAUDIOSTREAM* s, BYTE out[8]) {
    static const BYTE codings[6] = {0, 2, 3, 4, 6, 7};
    std::memset(out, 0, 8);
    const DWORD coding = s->coding < 6 ? s->coding : 0;
    out[0] = BYTE(codings[coding] << 5);
    BYTE quant = 0;
    // The same two bits mean different things by coding: a fixed 3, the dynamic range flag for
    // MPEG, or the quantisation capped at 2.
    switch (coding) {
    case KWDVDAUDIO_AC3:
    case KWDVDAUDIO_DTS:
    case KWDVDAUDIO_SDDS: quant = 3; break;
    case KWDVDAUDIO_MPEG1:
    case KWDVDAUDIO_MPEG2: quant = s->dynamicRange ? 1 : 0; break;
    default: quant = BYTE(std::min<DWORD>(s->quantisation, 2)); break;
    }
    const BYTE channels = BYTE(s->channels & 0xFF);
    // The channel count is stored less one, and 0 stays 0: six AC-3 channels with sampling 0 give
    // 5 + 192 = 0xC5.
    out[1] = BYTE(((channels ? channels - 1 : 0) & 7) | (s->sampling & 3) << 4 | quant << 6);
}

HRESULT KwDVDGetIKwDVDBurnFolder(IKwDVDBurnFolder** out) {
    if (!out) return E_POINTER;
    auto* object = new (std::nothrow) DvdFolderBurner();
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(IID_IKwDVDBurnFolder, reinterpret_cast<void**>(out));
}

HRESULT KwCDGetIKwCDBurnDVDBasic(IKwCDBurnDVDBasic** out) {
    if (!out) return E_POINTER;
    auto* object = new (std::nothrow) DvdVideoBurner();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->Reset();
    // No reference has been taken yet, so the object is deleted directly; its destructor frees the
    // part of the skeleton that was made.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    return object->QueryInterface(IID_IKwCDBurnDVDBasic, reinterpret_cast<void**>(out));
}

// The cast holds only for a burner made by the factory above. The tree stays the burner's and is
// gone after its next Init or its last Release.
tKWCDTREE* DvdBurn_GetTree(IKwDVDBurnFolder* burner) {
    return burner ? static_cast<DvdFolderBurner*>(burner)->Tree() : nullptr;
}

// The tree returned here is gone after Reset, Cleanup or a title that could not be made.
tKWCDTREE* DvdBurn_GetTree(IKwCDBurnDVDBasic* burner) {
    return burner ? static_cast<DvdVideoBurner*>(burner)->Tree() : nullptr;
}
