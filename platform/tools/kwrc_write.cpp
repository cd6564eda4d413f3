// The resource compiler's binary side: the container layout shared with the layer, UTF-16
// conversion, and PNG pictures turned into packed DIBs with libpng's simple reader.
// Runs on the build machine, once per changed script.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/src/resource_format.h"
#include "platform/tools/kwrc.h"

namespace kwrc {

// Converts strictly: a malformed sequence ends the call with false, and out may then hold the
// characters decoded before it, so callers must test the result. An empty string gives true and an
// empty out.
bool ToUtf16(const std::string& s, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) or by 0xF8 and above, neither of
            // which can start a sequence.
            return false;
        }
        // A sequence cut off by the end of the string is refused here, before the loop below would
        // read past it.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0 with n = 2, which is below 0x80, so this overlong form is refused.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        // Code points above 0xFFFF become a surrogate pair. U+1F600 leaves 0xF600, whose upper ten
        // bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return true;
}

Bytes PngToPackedDib(const std::string& path, const std::string& where) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw ScriptError(where + ": cannot read picture \"" + path + "\": " + image.message);
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format; BGRA is
    // four bytes a pixel in DIB byte order.
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 32768 || image.height > 32768) {
        // The reader still holds its state after a successful begin, and this path skips the
        // finish call that would release it.
        png_image_free(&image);
        throw ScriptError(where + ": picture \"" + path + "\" has an unusable size");
    }
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A negative stride stores the rows bottom-up, as a DIB wants them.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), -static_cast<png_int_32>(image.width * 4), nullptr))
        throw ScriptError(where + ": cannot decode picture \"" + path + "\": " + image.message);
    bool alpha = false;
    // Looks at every fourth byte, the alpha, and stops at the first pixel that is not opaque; a
    // fully opaque picture is stored without alpha.
    for (size_t i = 3; i < pixels.size() && !alpha; i += 4) alpha = pixels[i] != 0xFF;
    uint32_t bits = alpha ? 32 : 24;
    // DIB rows are padded to four bytes: three pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes for 9 bytes of colour.
    uint32_t stride = ((image.width * bits + 31) / 32) * 4;
    Writer w;
    w.U32(40);
    w.U32(image.width);
    w.U32(image.height);
    w.U16(1);
    w.U16(bits);
    w.U32(0);  // BI_RGB
    w.U32(stride * image.height);
    w.U32(2835);  // 72 dots per inch
    w.U32(2835);
    w.U32(0);
    w.U32(0);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * image.width * 4;
        size_t start = w.out.size();
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            w.U8(p[0]);
            w.U8(p[1]);
            w.U8(p[2]);
            if (alpha) w.U8(p[3]);
        }
        while (w.out.size() - start < stride) w.U8(0);
    }
    return w.out;
}

Bytes BuildContainer(const std::vector<Resource>& resources) {
    using namespace kwplat::res;
    // The name pool: each distinct text once.
    Bytes pool;
    std::map<std::string, uint32_t> names;
    // Turns an id into its 32-bit field: the number itself, or kNameFlag with the text's offset in
    // the pool. After "ABC" at offset 0, the next new text starts at 4, past the terminating zero.
    auto field = [&](const Id& id) -> uint32_t {
        if (id.text.empty()) return id.number;
        auto it = names.find(id.text);
        if (it == names.end()) {
            it = names.emplace(id.text, static_cast<uint32_t>(pool.size())).first;
            pool.insert(pool.end(), id.text.begin(), id.text.end());
            pool.push_back(0);
        }
        return kNameFlag | it->second;
    };
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    // All names go into the pool before any offset is computed, because the data starts behind the
    // finished pool.
    for (const Resource& r : resources) ids.emplace_back(field(r.type), field(r.name));

    uint32_t poolOffset = kHeaderSize + kEntrySize * static_cast<uint32_t>(resources.size());
    // Rounds up to a multiple of four: an end at 71 gives (71 + 3) & ~3 = 72.
    uint32_t dataStart = (poolOffset + static_cast<uint32_t>(pool.size()) + 3) & ~3u;
    Writer w;
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.U32(kVersion);
    w.U32(0);  // total size, set below
    w.U32(static_cast<uint32_t>(resources.size()));
    w.U32(poolOffset);
    w.U32(static_cast<uint32_t>(pool.size()));
    uint32_t at = dataStart;
    for (size_t i = 0; i < resources.size(); ++i) {
        w.U32(ids[i].first);
        w.U32(ids[i].second);
        w.U16(resources[i].language);
        w.U16(0);
        w.U32(at);
        w.U32(static_cast<uint32_t>(resources[i].data.size()));
        // Must advance exactly as Put and Align4 do in the data loop below, or the entries point
        // at the wrong bytes: 10 bytes at 72 put the next resource at 84.
        at = (at + static_cast<uint32_t>(resources[i].data.size()) + 3) & ~3u;
    }
    w.Put(pool);
    w.Align4();
    for (const Resource& r : resources) {
        w.Put(r.data);
        w.Align4();
    }
    uint32_t total = static_cast<uint32_t>(w.out.size());
    // Fills in the total at offset 8, behind the magic and the version, low byte first.
    for (int k = 0; k < 4; ++k) w.out[8 + size_t(k)] = static_cast<uint8_t>(total >> (8 * k));
    return w.out;
}

}  // namespace kwrc
