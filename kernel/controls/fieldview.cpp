// Record fields as text.
#include "kernel/controls/fieldview.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

// Converts single fields of a raw record to text and back, guided by a row that gives each field's
// byte offset, size and type. The getter and the setter both switch on that type. Integers and
// booleans pass through ReadInt and WriteInt as a 64-bit value, while text, floating-point and
// time fields are reached in place through FieldAt. Nothing is kept between calls, so the row must
// describe the record's layout correctly.
template <typename T>
T& FieldAt(void* record, const tKWVIEWFIELD* row) {
    return *reinterpret_cast<T*>(static_cast<BYTE*>(record) + row->offset);
}
template <typename T>
const T& FieldAt(const void* record, const tKWVIEWFIELD* row) {
    return *reinterpret_cast<const T*>(static_cast<const BYTE*>(record) + row->offset);
}

// Integers are read and written at the field's own width (1, 2, 4 or 8 bytes): a `long` field
// of an LP64 record is 8 bytes wide and must read back what was written.
bool ReadInt(const void* record, const tKWVIEWFIELD* row, bool sign, long long* out) {
    const BYTE* p = static_cast<const BYTE*>(record) + row->offset;
    switch (row->size) {
        // The sign flag decides how the top bit widens: a byte of 0xFF becomes -1 when signed and
        // 255 when not.
        case 1: *out = sign ? (long long)*reinterpret_cast<const int8_t*>(p) : (long long)*p; return true;
        case 2: {
            uint16_t v;
            // Copying the bytes out lets the field sit at an offset that is not aligned for its
            // width.
            std::memcpy(&v, p, 2);
            *out = sign ? (long long)int16_t(v) : (long long)v;
            return true;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            *out = sign ? (long long)int32_t(v) : (long long)v;
            return true;
        }
        // All 64 bits are taken as they are, so sign has no effect here; callers showing an
        // unsigned value cast it back.
        case 8: std::memcpy(out, p, 8); return true;
        default: return false;
    }
}

// Stores the low bytes of v: 300 in a 1-byte field becomes 44. An unsupported width returns false
// with the record untouched.
bool WriteInt(void* record, const tKWVIEWFIELD* row, long long v) {
    BYTE* p = static_cast<BYTE*>(record) + row->offset;
    switch (row->size) {
        case 1: *p = BYTE(v); return true;
        case 2: {
            const uint16_t x = uint16_t(v);
            std::memcpy(p, &x, 2);
            return true;
        }
        case 4: {
            const uint32_t x = uint32_t(v);
            std::memcpy(p, &x, 4);
            return true;
        }
        case 8: std::memcpy(p, &v, 8); return true;
        default: return false;
    }
}

}  // namespace

void KwViewGetFieldText(const void* record, const tKWVIEWFIELD* row, char* out, size_t size) {
    if (!size) return;
    // An unknown type or an unsupported integer width leaves this empty string as the result.
    out[0] = '\0';
    long long v = 0;
    switch (row->type) {
        case KWVF_TEXT:
            // The precision stops reading at size - 1 characters even if no terminator is found:
            // an 8-byte field yields at most 7.
            std::snprintf(out, size, "%.*s", static_cast<int>(row->size ? row->size - 1 : 0),
                          &FieldAt<char>(record, row));
            break;
        case KWVF_SIGNED:
            if (ReadInt(record, row, true, &v)) std::snprintf(out, size, "%lld", v);
            break;
        case KWVF_UNSIGNED:
            if (ReadInt(record, row, false, &v)) std::snprintf(out, size, "%llu", (unsigned long long)v);
            break;
        case KWVF_HEX:
            if (ReadInt(record, row, false, &v)) std::snprintf(out, size, "0x%08llX", (unsigned long long)v);
            break;
        case KWVF_BOOL:
        case KWVF_BOOL_INVERTED: {
            // Any width the field can be written at reads back: an 8-byte boolean that is set
            // reads TRUE, so that a check list can clear it.
            const bool on = ReadInt(record, row, false, &v) && v != 0;
            // The comparison flips the value for inverted fields: a stored 0 gives false != true,
            // hence "TRUE".
            std::snprintf(out, size, "%s", on != (row->type == KWVF_BOOL_INVERTED) ? "TRUE" : "FALSE");
            break;
        }
        case KWVF_FLOAT:
            std::snprintf(out, size, "%g", static_cast<double>(FieldAt<float>(record, row)));
            break;
        case KWVF_DOUBLE:
            std::snprintf(out, size, "%g", FieldAt<double>(record, row));
            break;
        case KWVF_TIME:
            std::snprintf(out, size, "%" PRId64, static_cast<int64_t>(FieldAt<LONGLONG>(record, row)));
            break;
        default:
            break;
    }
}

// Each case parses the whole text before it writes, so a FALSE return leaves the field as it was.
BOOL KwViewSetFieldText(void* record, const tKWVIEWFIELD* row, const char* text) {
    char* end = nullptr;
    if (!text || row->size > 65536) return FALSE;
    switch (row->type) {
        case KWVF_TEXT:
            if (!row->size) return FALSE;
            // The size counts the terminator, so an 8-byte field keeps 7 characters of a longer
            // text.
            lstrcpynA(&FieldAt<char>(record, row), text, static_cast<int>(row->size));
            return TRUE;
        case KWVF_BOOL:
        case KWVF_BOOL_INVERTED: {
            BOOL on;
            if (!lstrcmpiA(text, "TRUE") || !lstrcmpiA(text, "T") || !std::strcmp(text, "1"))
                on = TRUE;
            else if (!lstrcmpiA(text, "FALSE") || !lstrcmpiA(text, "F") || !std::strcmp(text, "0"))
                on = FALSE;
            else
                return FALSE;
            // Mirrors the getter: "TRUE" stores 0 in an inverted field.
            return WriteInt(record, row, row->type == KWVF_BOOL_INVERTED ? !on : on);
        }
        case KWVF_SIGNED: {
            const long long v = std::strtoll(text, &end, 10);
            // Rejects text without digits, including an empty one, and trailing characters as in
            // "12x".
            if (end == text || *end) return FALSE;
            return WriteInt(record, row, v);
        }
        case KWVF_TIME: {
            const long long v = std::strtoll(text, &end, 10);
            if (end == text || *end) return FALSE;
            // Time is written as a full LONGLONG whatever the row's size says, matching the
            // getter.
            FieldAt<LONGLONG>(record, row) = v;
            return TRUE;
        }
        case KWVF_UNSIGNED:
        case KWVF_HEX: {
            // Base 16 accepts an optional 0x prefix, so the getter's "0x0000001F" and a plain "1F"
            // both give 31.
            const unsigned long long v = std::strtoull(text, &end, row->type == KWVF_HEX ? 16 : 10);
            if (end == text || *end) return FALSE;
            return WriteInt(record, row, (long long)v);
        }
        case KWVF_FLOAT:
        case KWVF_DOUBLE: {
            const double v = std::strtod(text, &end);
            if (end == text || *end) return FALSE;
            if (row->type == KWVF_FLOAT)
                FieldAt<float>(record, row) = static_cast<float>(v);
            else
                FieldAt<double>(record, row) = v;
            return TRUE;
        }
        default:
            return FALSE;
    }
}
