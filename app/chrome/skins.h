// The program's skin: the bitmaps, glyph strips, sizes and colours its own controls are painted
// with. Built-in bitmap resources per skin (0-3), replaced slot by slot by "skins.ini" beside
// the program (a resource number or a BMP file); palette bitmaps recoloured to follow the
// system colours. Also the primitives that draw a skin bitmap (tiled or stretched, edges
// filled with the background, masked copies). One skin set per program; UI thread only.
#pragma once

#include "platform/commctrl.h"
#include "platform/gdi.h"

// Slot flags.
constexpr DWORD kSkinTile = 0x01;
constexpr DWORD kSkinResource = 0x02;
constexpr DWORD kSkinColorize = 0x04;
constexpr DWORD kSkinMask = 0x08;
constexpr DWORD kSkinPrivateCopy = 0x10;
constexpr DWORD kSkinBrush = 0x20;

enum SkinSlot {
    kSkinBackground, kSkinTrackHeader, kSkinSelectedTrackHeader, kSkinScribblePad, kSkinBusBackground,
    kSkinHorzFaderSilk, kSkinVertFaderSilk, kSkinVertStereoFaderSilk, kSkinHorzAssignSilk, kSkinHorzScrubSilk,
    kSkinHorzFaderThumb, kSkinVertFaderThumb, kSkinVertStereoFaderThumb, kSkinHorzAssignThumb, kSkinScrubThumb,
    kSkinScrubSetThumb,
    kSkinTrackButtonGlyphs, kSkinTrackPitchGlyphs, kSkinTrackPitchHotGlyphs, kSkinMainButtonGlyphs,
    kSkinStockMenuButtonGlyphs, kSkinExplorerButtonGlyphs, kSkinExplorerIcons, kSkinEnvelopeHandles,
    kSkinSynthTrkExt, kSkinSynthTrkInt,
    kSkinPanSpeakers, kSkinPanBackground, kSkinPanSpeakers2, kSkinPanBackground2,
    kSkinBusButtons, kSkinBusBlocks, kSkinFxBlocks, kSkinSynthBlocks,
    kSkinSlotCount
};

struct SkinBitmap {
    BITMAPINFOHEADER* dib;  // packed DIB or null
    RGBQUAD* savedColors;   // the original colour table while colourised
    DWORD flags;
    HGDIOBJ gdiObject;      // prepared bitmap or brush (the three background slots)
    void* owned;            // the memory behind a DIB read from a file or copied
};

struct SkinGlyphList {
    int count;
    int width;
    int height;
    HIMAGELIST lists[3];  // variant rows: normal, hot, disabled
};

struct SkinBitmapPair {
    HBITMAP color;
    HBITMAP mask;
    int width, height;
};

struct SkinSet {
    SkinBitmap slots[kSkinSlotCount];
    SkinGlyphList trackButtons, trackPitch, trackPitchHot, mainButtons, stockMenuButtons, explorerButtons,
        explorerIcons, panSpeakers, panSpeakers2, busButtons, busBlocks, fxBlocks, synthBlocks, synthTrkExt,
        synthTrkInt;
    int scribblePadEdge, horzFaderSilkEdge, horzAssignSilkEdge, horzScrubSilkEdge, vertFaderSilkEdge;
    int frameHotButtons;
    int skinId;  // the skin settled on
};

struct SkinColors {
    COLORREF selectionColor, selectionTextColor, faceLight8, faceLight16, whiteColor, tintedShadowColor,
        selectedHeaderColor;
};

// The program's skin set and its colours.
SkinSet* Skin_Get();
const SkinColors* Skin_GetColors();
// The name of a slot as "skins.ini" keys it.
const char* Skin_SlotName(int slot);

// Loads skin `id` with "skins.ini" of the program's folder.
HRESULT Skin_Load(SkinSet* set, LONG id);
// The same with the skins file `iniPath` (its folder is the one skin files are relative to);
// null reads no file.
HRESULT Skin_LoadFrom(SkinSet* set, LONG id, const char* iniPath);
void Skin_Recolor(SkinSet* set);
void Skin_Free(SkinSet* set);
// Recolours a palette DIB: `kind` 1 background, 2 face, 3 selected; magenta entries kept
// when asked. `saved` holds the original table (made on first use; the caller frees it).
void Skin_Colorize(BITMAPINFOHEADER* dib, RGBQUAD** saved, int kind, BOOL keepMagenta);
// Cuts variant row `variant` of a glyph strip into an image list of `list` (its width set).
void Skin_MakeGlyphList(const SkinBitmap* slot, SkinGlyphList* list, int variant);

void Skin_DrawBitmap(HDC dc, const RECT* rect, const POINT* origin, const SkinBitmap* slot);
void Skin_DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
HBRUSH Skin_GetBackgroundBrush();
void Skin_PrepareBitmap(SkinBitmapPair* pair, int width, int height, const SkinBitmap* slot, int edge, BOOL vertical);
void Skin_BlitMasked(HDC dc, const RECT* rect, const SkinBitmapPair* pair, int x, int y);
void Skin_FreeBitmapPair(SkinBitmapPair* pair);
BYTE* Skin_GetDibBits(const BITMAPINFOHEADER* dib);
int Skin_DibStride(const BITMAPINFOHEADER* dib, int status);
// Reads a BMP file into a packed DIB after checking every size and offset against the bytes
// there; null when the file is unusable. The caller frees the result with std::free.
BITMAPINFOHEADER* Skin_ReadBmp(const BYTE* bytes, size_t size);
