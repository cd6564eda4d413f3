// Accelerator tables, bitmaps, cursors and icons from resources, behind placeholder handles
// that the window system and GDI adopt. Bitmaps are copied (the caller owns them); cursors
// and icons are shared per resource, as the system's are, and dropped with their module.
// System images asked for with a null instance are stock records without pixels.
// Load: a few dozen images at start-up, cursor look-ups on mouse moves (cached).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "platform/src/resource_internal.h"
#include "platform/src/resource_objects.h"

namespace kwplat::res {
namespace {

// Limits a packed DIB may not pass: no picture of the system comes near them.
constexpr int32_t kMaxDimension = 1 << 15;

// Reads byte by byte, so the address need not be aligned; the DIB in a .bmp file starts at byte
// 14.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Guards the image, shared and accelerator maps together. It is not recursive, so code holding it
// must not call ImageOf, DestroyImage or Stock.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::map<const void*, std::unique_ptr<ImageRecord>>& Images() {
    // A handle is the address of its record, and the map owns that record. Erasing an element
    // therefore frees the record and ends the handle.
    static auto* images = new std::map<const void*, std::unique_ptr<ImageRecord>>();
    return *images;
}
// Shared cursors and icons by their resource entry, with the container holding it.
struct Shared {
    // Only compared, in ForgetCachedObjects, to find the images that go with a container.
    const Container* container;
    const void* handle;
};
std::map<const Entry*, Shared>& SharedImages() {
    static auto* shared = new std::map<const Entry*, Shared>();
    return *shared;
}
std::map<HACCEL, std::unique_ptr<AccelRecord>>& Accels() {
    static auto* accels = new std::map<HACCEL, std::unique_ptr<AccelRecord>>();
    return *accels;
}

// The caller must hold the lock. The address is taken before the move, which leaves rec empty.
const void* Keep(std::unique_ptr<ImageRecord> rec) {
    const void* h = rec.get();
    Images().emplace(h, std::move(rec));
    return h;
}

// The stock record for a system image id, made once.
const void* Stock(ImageKind kind, WORD id) {
    std::lock_guard<std::mutex> g(Lock());
    // The kind belongs to the key because cursors and icons share ids: 32512 is accepted for both
    // and needs two records.
    for (auto& [h, rec] : Images())
        if (rec->stockId == id && rec->kind == kind) return h;
    auto rec = std::make_unique<ImageRecord>();
    rec->kind = kind;
    rec->stockId = id;
    return Keep(std::move(rec));
}

WORD IdOf(LPCSTR name) {
    return static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
}

bool IsSystemCursor(WORD id) {
    return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651 && id != 32647);
}
bool IsSystemIcon(WORD id) {
    return id >= 32512 && id <= 32518;
}
bool IsSystemBitmap(WORD id) {
    return id >= 32734 && id <= 32767;
}

// Sets c only when the name can be read. A module without a container gives null through
// FindEntry, and callers report both cases as a missing name.
const Entry* FindIn(HINSTANCE instance, LPCSTR name, uint32_t type, const Container*& c) {
    ResId t{type, {}}, n;
    if (!name || !ReadResId(name, n)) return nullptr;
    c = ContainerOf(instance);
    return FindEntry(c, t, n, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

// A cursor (hot spot words, then a packed DIB) or an icon (a packed DIB), shared.
const void* LoadShared(HINSTANCE instance, LPCSTR name, ImageKind kind) {
    const Container* c = nullptr;
    const Entry* e = FindIn(instance, name, kind == ImageKind::Cursor ? 1u : 3u, c);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    size_t skip = kind == ImageKind::Cursor ? 4 : 0;
    IconLayout layout;
    // An icon's header height may count mask rows, so icons go through ReadIconLayout. For cursors
    // the length test comes first, because the subtraction would wrap on a resource shorter than
    // its hot spot.
    bool usable = kind == ImageKind::Icon ? ReadIconLayout(e->data, e->size, &layout)
                                          : e->size >= skip && IsValidPackedDib(e->data + skip, e->size - skip);
    if (!usable) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The lookup and the insertion happen under one lock, so two threads loading the same resource
    // end up with the same handle.
    std::lock_guard<std::mutex> g(Lock());
    auto& shared = SharedImages();
    if (auto it = shared.find(e); it != shared.end()) return it->second.handle;
    auto rec = std::make_unique<ImageRecord>();
    rec->kind = kind;
    if (skip) {
        rec->hotX = Le16(e->data);
        rec->hotY = Le16(e->data + 2);
    }
    // The copy starts behind the hot spot, so the stored bytes begin with the DIB header for both
    // kinds.
    rec->dib.assign(e->data + skip, e->data + e->size);
    const void* h = Keep(std::move(rec));
    shared.emplace(e, Shared{c, h});
    return h;
}

}  // namespace

// Adds up header, masks, colour table and rows and accepts the picture if they fit; bytes left
// over are allowed. A 32 by 32 picture of 4 bits needs 40 + 16 * 4 + 16 * 32 = 616 bytes.
bool IsValidPackedDib(const uint8_t* dib, size_t size) {
    if (!dib || size < 40) return false;
    uint32_t headerSize = Le32(dib);
    if (headerSize < 40 || headerSize > size) return false;
    auto width = static_cast<int32_t>(Le32(dib + 4));
    auto height = static_cast<int32_t>(Le32(dib + 8));
    uint16_t planes = Le16(dib + 12);
    uint16_t bits = Le16(dib + 14);
    uint32_t compression = Le32(dib + 16);
    uint32_t colorsUsed = Le32(dib + 32);
    // A negative height marks rows stored top-down, so it is bounded on both sides. These limits
    // also keep the 64-bit sums below from overflowing.
    if (width <= 0 || width > kMaxDimension || height == 0 || height < -kMaxDimension || height > kMaxDimension ||
        planes != 1)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    uint64_t extra = 0;
    if (compression == 3) {  // BI_BITFIELDS: three masks behind a plain header
        if (bits != 16 && bits != 32) return false;
        // Longer headers carry the masks within themselves, so only the plain one has 12 more
        // bytes behind it.
        if (headerSize == 40) extra = 12;
    } else if (compression != 0) {
        return false;
    }
    // Zero means a full table for up to 8 bits, such as 16 colours for 4 bits, and no table above
    // that. A table given with deeper pixels still takes up room and is counted.
    uint64_t colors = colorsUsed ? colorsUsed : (bits <= 8 ? (uint64_t(1) << bits) : 0);
    if (colors > 256 && bits <= 8) return false;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
    uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    uint64_t need = uint64_t(headerSize) + extra + colors * 4 + stride * rows;
    return need <= size;
}

// Works out whether the header height covers colours alone or colours and mask, by testing which
// reading fits the bytes present. The output is written only on success.
bool ReadIconLayout(const uint8_t* dib, size_t size, IconLayout* out) {
    if (!dib || size < 40 || Le32(dib) < 40 || Le32(dib) > size || Le16(dib + 12) != 1) return false;
    uint32_t compression = Le32(dib + 16);
    if (compression != 0 && compression != 3) return false;
    auto width = static_cast<int32_t>(Le32(dib + 4));
    auto height = static_cast<int32_t>(Le32(dib + 8));
    uint16_t bits = Le16(dib + 14);
    uint32_t colorsUsed = Le32(dib + 32);
    if (width <= 0 || width > kMaxDimension || height == 0 || height < -kMaxDimension || height > kMaxDimension)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression == 3 && bits != 16 && bits != 32) return false;
    uint64_t colors = colorsUsed ? colorsUsed : (bits <= 8 ? (uint64_t(1) << bits) : 0);
    if (bits <= 8 && colors > 256) return false;
    uint64_t extra = compression == 3 && Le32(dib) == 40 ? 12 : 0;
    uint64_t offset = uint64_t(Le32(dib)) + extra + colors * 4;
    uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    // The mask has one bit per pixel whatever the colour depth, padded like the colours: 48 pixels
    // take 8 bytes.
    uint64_t maskStride = ((uint64_t(width) + 31) / 32) * 4;
    uint64_t avail = offset <= size ? size - offset : 0;
    if (offset > size) return false;
    // The classic form: half the rows are colours, the rest the mask. A square picture with a
    // header twice its width is taken as that form even where both forms would fit (1 bit).
    bool halfFits = rows % 2 == 0 && avail >= (rows / 2) * (stride + maskStride);
    bool fullFits = avail >= rows * stride;
    // A 32-bit icon of width 32 and header height 64 needs 32 * (128 + 4) = 4224 bytes with a
    // mask, or 64 * 128 = 8192 without. Given 4224 behind the header, only the masked form fits.
    // At 1 bit both forms need the same for an even height, so the shape decides: 32 by 64 is
    // masked, 32 by 32 is not.
    bool masked = halfFits && (!fullFits || rows == 2 * uint64_t(width));
    if (!masked && !fullFits) return false;
    out->width = width;
    out->height = static_cast<int>(masked ? rows / 2 : rows);
    out->bottomUp = height > 0;
    out->pixelOffset = static_cast<size_t>(offset);
    // Zero can stand for "no mask" because a real mask lies behind at least 40 bytes of header.
    out->maskOffset = masked ? static_cast<size_t>(offset + (rows / 2) * stride) : 0;
    out->maskStride = static_cast<size_t>(maskStride);
    return true;
}

// Looks the handle up without dereferencing it, so null or an unknown value gives null. The record
// stays owned by the map, and the pointer ends when the image is destroyed or its container
// forgotten.
const ImageRecord* ImageOf(const void* handle) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Images().find(handle);
    return it == Images().end() ? nullptr : it->second.get();
}

bool DestroyImage(const void* handle) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Images().find(handle);
    // Stock records are handed to every caller that asks for the same id, so none of them may free
    // one.
    if (it == Images().end() || it->second->stockId) return false;
    // Cursors and icons from resources are shared as well and go with their container. Bitmaps and
    // images read from files belong to the caller.
    if (it->second->kind != ImageKind::Bitmap && !it->second->fromFile) return false;
    Images().erase(it);
    return true;
}

// Takes over the entries and accepts an empty list. The table lives until DestroyAcceleratorTable
// is called.
HACCEL NewAccel(std::vector<ACCEL> entries) {
    auto rec = std::make_unique<AccelRecord>();
    rec->entries = std::move(entries);
    auto h = reinterpret_cast<HACCEL>(rec.get());
    std::lock_guard<std::mutex> g(Lock());
    Accels().emplace(h, std::move(rec));
    return h;
}

const AccelRecord* AccelOf(HACCEL table) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Accels().find(table);
    return it == Accels().end() ? nullptr : it->second.get();
}

void ForgetCachedObjects(const Container* c) {
    std::lock_guard<std::mutex> g(Lock());
    auto& shared = SharedImages();
    // Bitmaps loaded from the container are not in this map, so they outlive it as independent
    // copies.
    for (auto it = shared.begin(); it != shared.end();) {
        if (it->second.container == c) {
            // The image goes first, because its handle is read from the element erased next.
            Images().erase(it->second.handle);
            it = shared.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kwplat::res

using namespace kwplat::res;

namespace {

// Files larger than this are no picture a provider or a user would hand us.
constexpr size_t kMaxImageFile = 16u << 20;

bool ReadSmallFile(const char* path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // A failed tellg gives -1, so the sign is tested before the cast to an unsigned size. Empty
    // files are refused here too.
    if (size <= 0 || static_cast<size_t>(size) > kMaxImageFile) return false;
    f.seekg(0);
    out->resize(static_cast<size_t>(size));
    // A short read counts as failure, so a true result means the whole file is in the buffer.
    return static_cast<bool>(f.read(reinterpret_cast<char*>(out->data()), size));
}

// A .bmp file: the 14-byte file header ("BM"), then a packed DIB.
const void* BitmapFromFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadSmallFile(path, &bytes)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // The length test stands first, since both the signature bytes and the subtraction of 14 rely
    // on it.
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M' ||
        !IsValidPackedDib(bytes.data() + 14, bytes.size() - 14)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto rec = std::make_unique<ImageRecord>();
    rec->dib.assign(bytes.begin() + 14, bytes.end());
    // Taken only after the file has been read and checked, so slow disks do not hold up other
    // image calls.
    std::lock_guard<std::mutex> g(Lock());
    return Keep(std::move(rec));
}

// An icon image as a picture of its colours alone, the form the image lists and the window
// system read: a classic image (twice the height, then the AND mask) loses its mask, which
// for 32-bit colours without any opacity of their own becomes their opacity. Empty when the
// image is unusable.
std::vector<uint8_t> PictureForm(const uint8_t* dib, size_t size) {
    IconLayout lay;
    if (!ReadIconLayout(dib, size, &lay)) return {};
    std::vector<uint8_t> out(dib, dib + size);
    if (lay.maskOffset) {
        // The header must count colour rows alone once the mask is gone: 64 becomes 32, and a
        // top-down -64 becomes -32.
        const int32_t h = lay.bottomUp ? lay.height : -lay.height;
        const auto u = static_cast<uint32_t>(h);
        for (int i = 0; i < 4; ++i) out[8 + static_cast<size_t>(i)] = uint8_t(u >> (8 * i));
        // Only uncompressed 32-bit pixels are known to keep their opacity in the fourth byte;
        // other formats just lose the mask.
        const bool plain32 = Le16(dib + 14) == 32 && Le32(dib + 16) == 0;
        if (plain32) {
            const size_t stride = size_t(lay.width) * 4;
            bool anyAlpha = false;
            // A single nonzero opacity byte means the picture has its own opacity, and the mask is
            // then ignored.
            for (size_t i = 0; i < size_t(lay.height) * stride; i += 4) anyAlpha |= dib[lay.pixelOffset + i + 3] != 0;
            if (!anyAlpha) {
                // Colours and mask are stored in the same row order, so y counts stored rows and
                // no flip is needed.
                for (int y = 0; y < lay.height; ++y)
                    for (int x = 0; x < lay.width; ++x) {
                        const uint8_t bits = dib[lay.maskOffset + size_t(y) * lay.maskStride + size_t(x / 8)];
                        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down
                        // by 5. A set bit means transparent.
                        const bool clear = (bits >> (7 - x % 8)) & 1;
                        out[lay.pixelOffset + size_t(y) * stride + size_t(x) * 4 + 3] = clear ? 0 : 0xFF;
                    }
            }
        }
        // The colours end where the mask starts, so this drops the mask and whatever follows it.
        out.resize(lay.maskOffset);
    }
    if (!IsValidPackedDib(out.data(), out.size())) return {};
    return out;
}

// A .ico file: a 6-byte directory head (0, type 1, count), 16-byte entries (width, height,
// colours, reserved, planes, bits, byte count, offset), each entry's packed DIB.
const void* IconFromFile(const char* path, int cx, int cy) {
    std::vector<uint8_t> bytes;
    if (!ReadSmallFile(path, &bytes)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // A size not given counts as 32 when choosing the nearest image.
    if (cx <= 0) cx = 32;
    if (cy <= 0) cy = 32;
    const size_t count = bytes.size() >= 6 ? Le16(bytes.data() + 4) : 0;
    if (bytes.size() < 6 || Le16(bytes.data()) != 0 || Le16(bytes.data() + 2) != 1 || count == 0 ||
        bytes.size() < 6 + count * 16) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const uint8_t* best = nullptr;
    size_t bestSize = 0;
    long bestScore = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + 6 + i * 16;
        const uint32_t size = Le32(e + 8), offset = Le32(e + 12);
        // Subtracting from the file's length avoids adding two 32-bit fields, whose sum could
        // wrap.
        if (offset > bytes.size() || size > bytes.size() - offset) continue;
        IconLayout layout;
        // An unusable image is passed over, so one damaged entry does not cost the whole file.
        // Sizes come from the DIB header, not from the directory's single bytes.
        if (!ReadIconLayout(bytes.data() + offset, size, &layout)) continue;
        const long score = std::labs(layout.width - cx) + std::labs(layout.height - cy);
        // For 32 by 32, a 24 by 24 image scores 16 and beats 16 by 16 and 48 by 48, which score 32
        // each. On a tie the earlier entry stays.
        if (!best || score < bestScore) {
            best = bytes.data() + offset;
            bestSize = size;
            bestScore = score;
        }
    }
    if (!best) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto rec = std::make_unique<ImageRecord>();
    rec->kind = ImageKind::Icon;
    // Marks the record as the caller's own, which lets DestroyIcon free it.
    rec->fromFile = true;
    // The chosen image still lies in the file buffer, so it is copied before the buffer goes away.
    rec->dib = PictureForm(best, bestSize);
    if (rec->dib.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(Lock());
    return Keep(std::move(rec));
}

}  // namespace

extern "C" {

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    const Container* c = nullptr;
    const Entry* e = FindIn(instance, name, 9, c);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Entries of 8 bytes: flags, key, command, padding; 0x80 in the flags marks the last.
    auto rec = std::make_unique<AccelRecord>();
    // Stops at the marked entry or at the end of the data, whichever comes first. A remainder
    // shorter than 8 bytes is ignored, so 20 bytes give at most two entries.
    for (size_t at = 0; at + 8 <= e->size; at += 8) {
        uint16_t flags = Le16(e->data + at);
        // The end mark is stripped, so copies handed out later carry only the key flags.
        rec->entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), Le16(e->data + at + 2), Le16(e->data + at + 4)});
        if (flags & 0x80) break;
    }
    if (rec->entries.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(Lock());
    auto h = reinterpret_cast<HACCEL>(rec.get());
    Accels().emplace(h, std::move(rec));
    return h;
}

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) {
    // Held during the copy, so the table cannot be destroyed halfway through.
    std::lock_guard<std::mutex> g(Lock());
    auto it = Accels().find(table);
    if (it == Accels().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto& all = it->second->entries;
    // Without a buffer the call returns the number of entries, whatever count says.
    if (!entries) return static_cast<int>(all.size());
    int n = count < 0 ? 0 : (count < int(all.size()) ? count : int(all.size()));
    for (int i = 0; i < n; ++i) entries[i] = all[size_t(i)];
    return n;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    std::lock_guard<std::mutex> g(Lock());
    // Erasing frees the record, so a second call with the same handle returns FALSE.
    return Accels().erase(table) ? TRUE : FALSE;
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        // The name must be known to be a number before IdOf cuts it to 16 bits. The range check
        // keeps other ids from creating stock records.
        if (!IS_INTRESOURCE(name) || !IsSystemBitmap(IdOf(name))) return nullptr;
        return static_cast<HBITMAP>(const_cast<void*>(Stock(ImageKind::Bitmap, IdOf(name))));
    }
    const Container* c = nullptr;
    const Entry* e = FindIn(instance, name, 2, c);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!IsValidPackedDib(e->data, e->size)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Every call makes a new copy with its own handle, and each has to be destroyed separately.
    auto rec = std::make_unique<ImageRecord>();
    rec->dib.assign(e->data, e->data + e->size);
    std::lock_guard<std::mutex> g(Lock());
    return static_cast<HBITMAP>(const_cast<void*>(Keep(std::move(rec))));
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        if (!IS_INTRESOURCE(name) || !IsSystemCursor(IdOf(name))) return nullptr;
        return static_cast<HCURSOR>(const_cast<void*>(Stock(ImageKind::Cursor, IdOf(name))));
    }
    // Loading the same cursor again gives the same handle, valid until its container is forgotten.
    return static_cast<HCURSOR>(const_cast<void*>(LoadShared(instance, name, ImageKind::Cursor)));
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        if (!IS_INTRESOURCE(name) || !IsSystemIcon(IdOf(name))) return nullptr;
        return static_cast<HICON>(const_cast<void*>(Stock(ImageKind::Icon, IdOf(name))));
    }
    return static_cast<HICON>(const_cast<void*>(LoadShared(instance, name, ImageKind::Icon)));
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    constexpr UINT kFromFile = 0x10;
    // Type 0 is a bitmap and 1 an icon; other types are refused.
    if (type > 1 || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The wanted size plays no part for resources; it only guides the choice within an icon file.
    if (!(flags & kFromFile)) {
        return type == 0 ? static_cast<HANDLE>(LoadBitmapA(instance, name))
                         : static_cast<HANDLE>(LoadIconA(instance, name));
    }
    // A file name must be real text, because a number would be read as a pointer to the path.
    if (IS_INTRESOURCE(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return const_cast<void*>(type == 0 ? BitmapFromFile(name) : IconFromFile(name, cx, cy));
}

BOOL DestroyIcon(HICON icon) {
    const ImageRecord* rec = ImageOf(icon);
    if (!rec || rec->kind != ImageKind::Icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock and shared icons report success but stay, since other holders may be using the same
    // handle.
    if (rec->fromFile) DestroyImage(icon);
    return TRUE;
}

}  // extern "C"
