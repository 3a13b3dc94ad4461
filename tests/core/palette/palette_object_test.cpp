// Palette objects: fixed palettes, entries, type determination, sizes,
// duplication, comparison and conversion into colour values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using PalettePtr = std::unique_ptr<__RPALETTE, CleanupRPalette>;

// Wraps a new palette in its owner. The default count of 0 suits the fixed palettes, which ignore
// it; caller-sized types need a positive count or the result is null.
PalettePtr Make(uint16_t type, int16_t count = 0) {
  return make_upRPALETTE(RIPCreatePalette(type, count));
}

// Reads an entry in red, green, blue order, whatever the stored order is. A failed read is
// recorded with EXPECT because the ASSERT macros cannot be used in a function that returns a
// value.
std::array<uint8_t, 3> EntryRGB(const __RPALETTE* pal, uint16_t index) {
  std::array<uint8_t, 3> rgb{};
  EXPECT_EQ(RIPGetPaletteEntry(pal, &rgb[0], &rgb[1], &rgb[2], index), 1) << "index " << index;
  return rgb;
}

// A palette of `count` entries set from `rgbs` (red, green, blue each).
PalettePtr MakeRGBPalette(uint16_t type, const std::vector<std::array<uint8_t, 3>>& rgbs) {
  // An empty list asks for a count of 0, which the caller-sized types refuse; the result is then
  // null and the loop below does nothing.
  PalettePtr pal = Make(type, static_cast<int16_t>(rgbs.size()));
  for (size_t i = 0; i < rgbs.size(); ++i) {
    RIPSetPaletteEntry(pal.get(), static_cast<uint16_t>(i), rgbs[i][0], rgbs[i][1], rgbs[i][2]);
  }
  return pal;
}

TEST(PaletteObject, SystemPaletteEntries) {
  PalettePtr pal = Make(R_PAL_SYSTEM);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(RIPGetPaletteType(pal.get()), R_PAL_SYSTEM);
  ASSERT_EQ(RIPGetPaletteSize(pal.get()), 236);
  // The first 216 entries form a 6 x 6 x 6 cube with steps of 51, blue changing fastest. For
  // example r = 2, g = 3, b = 4 is entry 72 + 18 + 4 = 94, with the colour (102, 153, 204).
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        const std::array<uint8_t, 3> want = {uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b)};
        EXPECT_EQ(EntryRGB(pal.get(), uint16_t(36 * r + 6 * g + b)), want);
      }
    }
  }
  // Twenty grays follow the cube, which gives 216 + 20 = 236 entries. Gray i is 255 * i / 19
  // rounded down: i = 4 gives 1020 / 19 = 53. Black and white thus appear both here and in the
  // cube.
  const uint8_t grays[20] = {0,   13,  26,  40,  53,  67,  80,  93,  107, 120,
                             134, 147, 161, 174, 187, 201, 214, 228, 241, 255};
  for (int i = 0; i < 20; ++i) {
    const std::array<uint8_t, 3> want = {grays[i], grays[i], grays[i]};
    EXPECT_EQ(EntryRGB(pal.get(), uint16_t(216 + i)), want);
  }
  // Entries are stored blue, green, red.
  const auto* raw = reinterpret_cast<const uint8_t*>(pal.get() + 1);
  // The entry table starts directly after the palette header, three bytes per entry, so entry 1
  // begins at byte 3.
  EXPECT_EQ(raw[3 * 1 + 0], 51);  // entry 1 is (0, 0, 51)
  EXPECT_EQ(raw[3 * 1 + 2], 0);
}

TEST(PaletteObject, SixteenColorPaletteEntries) {
  PalettePtr pal = Make(R_PAL_16COLOR);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(RIPGetPaletteType(pal.get()), R_PAL_16COLOR);
  ASSERT_EQ(RIPGetPaletteSize(pal.get()), 16);
  // The order matters as much as the colours, since callers store indices: entry 7 is the darker
  // gray and entry 8 the lighter one.
  const std::array<uint8_t, 3> want[16] = {
      {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
      {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
      {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  for (uint16_t i = 0; i < 16; ++i) EXPECT_EQ(EntryRGB(pal.get(), i), want[i]) << "entry " << i;
}

TEST(PaletteObject, FixedPalettesIgnoreTheCount) {
  // A count of -5 would be refused for a caller-sized type; here the type alone decides the size.
  PalettePtr bw = Make(R_PAL_BW, -5);
  ASSERT_NE(bw, nullptr);
  ASSERT_EQ(RIPGetPaletteSize(bw.get()), 2);
  EXPECT_EQ(EntryRGB(bw.get(), 0), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(EntryRGB(bw.get(), 1), (std::array<uint8_t, 3>{255, 255, 255}));

  // Asking for 3 entries still gives the full 256, each gray equal to its index.
  PalettePtr ramp = Make(R_PAL_GRAYRAMP, 3);
  ASSERT_NE(ramp, nullptr);
  ASSERT_EQ(RIPGetPaletteSize(ramp.get()), 256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    EXPECT_EQ(EntryRGB(ramp.get(), uint16_t(i)), (std::array<uint8_t, 3>{v, v, v}));
  }
  EXPECT_NE(Make(R_PAL_SYSTEM, 0), nullptr);
  EXPECT_NE(Make(R_PAL_16COLOR, 0), nullptr);
}

TEST(PaletteObject, CallerPalettesStartZeroed) {
  PalettePtr gray = Make(R_PAL_GRAY, 7);
  // Palettes may hold more than 256 entries, although the nearest-colour lookup does not serve
  // them.
  PalettePtr colour = Make(R_PAL_COLOR, 300);
  ASSERT_NE(gray, nullptr);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(RIPGetPaletteSize(colour.get()), 300);
  for (uint16_t i = 0; i < 300; ++i)
    EXPECT_EQ(EntryRGB(colour.get(), i), (std::array<uint8_t, 3>{}));

  PalettePtr cmyk = Make(R_PAL_CMYK, 4);
  ASSERT_NE(cmyk, nullptr);
  // The nonzero start values prove that the zeros below were read from the palette.
  CMYKDATA c{1, 2, 3, 4};
  ASSERT_EQ(RIPGetPaletteEntry(cmyk.get(), &c, 3), 1);
  // The OR of the four inks is zero only if each of them is zero.
  EXPECT_EQ(c.cyan | c.magenta | c.yellow | c.black, 0);

  PalettePtr values = Make(R_PAL_COLORSPEC, 3);
  ASSERT_NE(values, nullptr);
  // Starting from an RGB value shows that the read replaces it with an unset one, of the same type
  // as a default-constructed colour value.
  CLR_COLORSPEC v = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  ASSERT_EQ(RIPGetPaletteEntry(values.get(), v, 2), 1);
  EXPECT_EQ(v.GetType(), CLR_COLORSPEC().GetType());
  EXPECT_EQ(values->lookupKind, 0u);
}

TEST(PaletteObject, CreateRefusesBadTypesAndCounts) {
  // The count of 4 would be fine for a caller-sized palette, so the type alone causes the refusal.
  for (uint16_t type : {0, 9, 100, 0xFFFF}) EXPECT_EQ(RIPCreatePalette(type, 4), nullptr) << type;
  // These four types take their size from the caller and need at least one entry.
  for (uint16_t type : {R_PAL_GRAY, R_PAL_COLOR, R_PAL_CMYK, R_PAL_COLORSPEC}) {
    EXPECT_EQ(RIPCreatePalette(type, 0), nullptr) << type;
    EXPECT_EQ(RIPCreatePalette(type, -1), nullptr) << type;
  }
}

TEST(PaletteObject, NullPaletteAccessors) {
  EXPECT_EQ(RIPGetPaletteType(nullptr), 0);
  // The size of a null palette is -1, unlike the 0 most accessors give, so a caller that loops or
  // allocates by size must allow for a negative value.
  EXPECT_EQ(RIPGetPaletteSize(nullptr), -1);
  EXPECT_EQ(RIPGetPaletteColorDataSize(nullptr), 0u);
  EXPECT_EQ(RIPDeterminePaletteType(nullptr), 0);
  // Destroying nothing counts as success, so callers need no null test before it.
  EXPECT_EQ(RIPDestroyPalette(nullptr), 1);
  EXPECT_EQ(RIPDuplicatePalette(nullptr), nullptr);
  EXPECT_EQ(RIPConvertPaletteToCS(nullptr), nullptr);
  uint8_t r = 0, g = 0, b = 0;
  EXPECT_EQ(RIPSetPaletteEntry(nullptr, 0, 1, 2, 3), 0);
  EXPECT_EQ(RIPGetPaletteEntry(nullptr, &r, &g, &b, 0), 0);
  // A unique_ptr skips its deleter for null, so the deleter is called directly. A shared_ptr built
  // from a null pointer and a deleter does call it.
  CleanupRPalette()(nullptr);
}

TEST(PaletteObject, ColorDataSizeByEntryKind) {
  // An entry takes 3 bytes as RGB, 4 as CMYK and 40 as a colour value, so ten entries give 30, 40
  // and 400. The header is not counted.
  EXPECT_EQ(RIPGetPaletteColorDataSize(Make(R_PAL_COLOR, 10).get()), 30u);
  EXPECT_EQ(RIPGetPaletteColorDataSize(Make(R_PAL_SYSTEM).get()), 3u * 236);
  EXPECT_EQ(RIPGetPaletteColorDataSize(Make(R_PAL_CMYK, 10).get()), 40u);
  EXPECT_EQ(RIPGetPaletteColorDataSize(Make(R_PAL_COLORSPEC, 10).get()), 400u);
}

TEST(PaletteObject, EntriesMatchTheirKindAndIndexRange) {
  PalettePtr rgb = Make(R_PAL_COLOR, 4);
  PalettePtr cmyk = Make(R_PAL_CMYK, 4);
  PalettePtr values = Make(R_PAL_COLORSPEC, 4);

  // Index 3 is the last of four entries; index 4, equal to the size, is already refused for
  // writing and reading.
  EXPECT_EQ(RIPSetPaletteEntry(rgb.get(), 3, 10, 20, 30), 1);
  EXPECT_EQ(EntryRGB(rgb.get(), 3), (std::array<uint8_t, 3>{10, 20, 30}));
  EXPECT_EQ(RIPSetPaletteEntry(rgb.get(), 4, 10, 20, 30), 0);
  uint8_t r, g, b;
  EXPECT_EQ(RIPGetPaletteEntry(rgb.get(), &r, &g, &b, 4), 0);

  EXPECT_EQ(RIPSetPaletteEntry(cmyk.get(), 1, CMYKDATA{5, 6, 7, 8}), 1);
  CMYKDATA c{};
  EXPECT_EQ(RIPGetPaletteEntry(cmyk.get(), &c, 1), 1);
  EXPECT_EQ((std::array<uint8_t, 4>{c.cyan, c.magenta, c.yellow, c.black}),
            (std::array<uint8_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(RIPSetPaletteEntry(cmyk.get(), 4, CMYKDATA{}), 0);
  // The index is valid here, so the null output alone causes the refusal.
  EXPECT_EQ(RIPGetPaletteEntry(cmyk.get(), nullptr, 1), 0);

  // A Lab value shows that colour-value entries keep their own colour type instead of being turned
  // into RGB.
  const CLR_COLORSPEC lab = CLR_COLORSPEC::MakeLAB255(50, 60, 70);
  EXPECT_EQ(RIPSetPaletteEntry(values.get(), 2, lab), 1);
  CLR_COLORSPEC out;
  EXPECT_EQ(RIPGetPaletteEntry(values.get(), out, 2), 1);
  EXPECT_EQ(out.GetType(), CLR_COLORSPEC::kTypeLab255);
  EXPECT_EQ(out.GetLAB255a(), 60);
  EXPECT_EQ(RIPSetPaletteEntry(values.get(), 4, lab), 0);

  // A form that does not match the palette's entries is refused.
  EXPECT_EQ(RIPSetPaletteEntry(cmyk.get(), 0, 1, 2, 3), 0);
  EXPECT_EQ(RIPGetPaletteEntry(values.get(), &r, &g, &b, 0), 0);
  EXPECT_EQ(RIPSetPaletteEntry(rgb.get(), 0, CMYKDATA{}), 0);
  EXPECT_EQ(RIPGetPaletteEntry(values.get(), &c, 0), 0);
  EXPECT_EQ(RIPSetPaletteEntry(rgb.get(), 0, lab), 0);
  EXPECT_EQ(RIPGetPaletteEntry(cmyk.get(), out, 0), 0);
}

TEST(PaletteObject, DetermineTypeFromEntries) {
  std::vector<std::array<uint8_t, 3>> system(236), changedSystem, ramp(256), bentRamp, sixteen;
  {
    // The expected entries are read from the fixed palettes themselves, so these cases follow
    // whatever tables those palettes hold.
    PalettePtr sys = Make(R_PAL_SYSTEM);
    for (uint16_t i = 0; i < 236; ++i) system[i] = EntryRGB(sys.get(), i);
    PalettePtr p16 = Make(R_PAL_16COLOR);
    for (uint16_t i = 0; i < 16; ++i) sixteen.push_back(EntryRGB(p16.get(), i));
  }
  changedSystem = system;
  // Flipping the lowest bit of green turns entry 100 from (102, 204, 204) into (102, 205, 204),
  // the smallest change possible.
  changedSystem[100][1] ^= 1;
  for (int i = 0; i < 256; ++i) ramp[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  bentRamp = ramp;
  // The entry stays gray but no longer equals its index, so the palette drops from ramp to plain
  // gray, not to colour.
  bentRamp[200] = {201, 201, 201};
  std::vector<std::array<uint8_t, 3>> changed16 = sixteen;
  changed16[15] = {255, 255, 254};

  // The cases fix the rules of the choice. A ramp has entry i equal to (i, i, i) from 0 upwards at
  // any length, so a single black entry is one, while a single (9, 9, 9) is plain gray. Black and
  // white need that order. The system and 16-colour types need every entry to match.
  const struct {
    const char* name;
    std::vector<std::array<uint8_t, 3>> entries;
    int16_t type;
  } cases[] = {
      {"system palette", system, R_PAL_SYSTEM},
      {"system palette, one entry changed", changedSystem, R_PAL_COLOR},
      {"black, white", {{0, 0, 0}, {255, 255, 255}}, R_PAL_BW},
      {"white, black", {{255, 255, 255}, {0, 0, 0}}, R_PAL_GRAY},
      {"two grays", {{0, 0, 0}, {128, 128, 128}}, R_PAL_GRAY},
      {"two with a colour", {{0, 0, 0}, {255, 0, 0}}, R_PAL_COLOR},
      {"gray ramp", ramp, R_PAL_GRAYRAMP},
      {"gray ramp, one deviation", bentRamp, R_PAL_GRAY},
      {"short ramp", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, R_PAL_GRAYRAMP},
      {"one black entry", {{0, 0, 0}}, R_PAL_GRAYRAMP},
      {"one gray entry", {{9, 9, 9}}, R_PAL_GRAY},
      {"16-colour palette", sixteen, R_PAL_16COLOR},
      {"16-colour palette, one entry changed", changed16, R_PAL_COLOR},
  };
  for (const auto& c : cases) {
    // Each palette starts out as a colour palette, so any other type found afterwards was worked
    // out from the entries.
    PalettePtr pal = MakeRGBPalette(R_PAL_COLOR, c.entries);
    ASSERT_NE(pal, nullptr) << c.name;
    // The return value only reports success; the type found is stored in the palette and read back
    // on the next line.
    EXPECT_EQ(RIPDeterminePaletteType(pal.get()), 1) << c.name;
    EXPECT_EQ(RIPGetPaletteType(pal.get()), c.type) << c.name;
  }
}

TEST(PaletteObject, DetermineTypeKeepsCMYKAndColorValuePalettes) {
  // Their entries are not three-byte entries, so their type stays.
  PalettePtr cmyk = Make(R_PAL_CMYK, 2);
  PalettePtr values = Make(R_PAL_COLORSPEC, 2);
  // Success is reported although nothing changes. Two zeroed CMYK entries read as three-byte
  // colours would look like black grays, so testing them by mistake would show up as a changed
  // type.
  EXPECT_EQ(RIPDeterminePaletteType(cmyk.get()), 1);
  EXPECT_EQ(RIPDeterminePaletteType(values.get()), 1);
  EXPECT_EQ(RIPGetPaletteType(cmyk.get()), R_PAL_CMYK);
  EXPECT_EQ(RIPGetPaletteType(values.get()), R_PAL_COLORSPEC);
}

TEST(PaletteObject, DuplicateCopiesEveryEntryKind) {
  PalettePtr sys = Make(R_PAL_SYSTEM);
  PalettePtr sysCopy = make_upRPALETTE(RIPDuplicatePalette(sys.get()));
  ASSERT_NE(sysCopy, nullptr);
  EXPECT_EQ(RIPGetPaletteType(sysCopy.get()), R_PAL_SYSTEM);
  EXPECT_EQ(RIPArePalettesEquivalent(sys.get(), sysCopy.get()), 1);
  // The copy starts without a lookup and makes its own at its first query.
  EXPECT_EQ(sysCopy->lookup, nullptr);
  EXPECT_EQ(sysCopy->lookupKind, 0u);

  PalettePtr cmyk = Make(R_PAL_CMYK, 3);
  RIPSetPaletteEntry(cmyk.get(), 2, CMYKDATA{9, 8, 7, 6});
  PalettePtr cmykCopy = make_upRPALETTE(RIPDuplicatePalette(cmyk.get()));
  ASSERT_NE(cmykCopy, nullptr);
  CMYKDATA c{};
  RIPGetPaletteEntry(cmykCopy.get(), &c, 2);
  // The black ink of the last entry is the last byte of the table, at offset 11. A copy sized at
  // three bytes per entry would move 9 bytes and miss it.
  EXPECT_EQ(c.black, 6);

  PalettePtr values = Make(R_PAL_COLORSPEC, 2);
  RIPSetPaletteEntry(values.get(), 1, CLR_COLORSPEC::MakeGRAY(77));
  PalettePtr valuesCopy = make_upRPALETTE(RIPDuplicatePalette(values.get()));
  ASSERT_NE(valuesCopy, nullptr);
  EXPECT_EQ(RIPArePalettesEquivalent(values.get(), valuesCopy.get()), 1);
  // The colour values are the copy's own.
  RIPSetPaletteEntry(values.get(), 1, CLR_COLORSPEC::MakeGRAY(78));
  CLR_COLORSPEC v;
  RIPGetPaletteEntry(valuesCopy.get(), v, 1);
  // The source now holds 78, so reading 77 shows that a later change to one palette does not reach
  // the other.
  EXPECT_EQ(v.GetGray(), 77);
}

TEST(PaletteObject, DuplicateTableNeedsRoomAndTheSameKind) {
  PalettePtr src = MakeRGBPalette(R_PAL_COLOR, {{1, 2, 3}, {4, 5, 6}});
  // Gray and colour palettes share the three-byte entry layout, which is what has to match here,
  // not the type.
  PalettePtr big = Make(R_PAL_GRAY, 3);
  PalettePtr small = Make(R_PAL_COLOR, 1);
  PalettePtr cmyk = Make(R_PAL_CMYK, 4);
  EXPECT_TRUE(RIPDuplicatePaletteTable(big.get(), src.get()));
  EXPECT_EQ(EntryRGB(big.get(), 1), (std::array<uint8_t, 3>{4, 5, 6}));
  // Two entries go into a table of three; the one beyond the source keeps its old value.
  EXPECT_EQ(EntryRGB(big.get(), 2), (std::array<uint8_t, 3>{0, 0, 0}));
  // Only the table is copied. The type stays gray even though (4, 5, 6) is no gray, so a caller
  // that relies on the type has to determine it again.
  EXPECT_EQ(RIPGetPaletteType(big.get()), R_PAL_GRAY);
  // One entry cannot hold two. The copy is refused as a whole instead of being cut short.
  EXPECT_FALSE(RIPDuplicatePaletteTable(small.get(), src.get()));
  // Four entries would be enough room, so the different entry layout is the reason.
  EXPECT_FALSE(RIPDuplicatePaletteTable(cmyk.get(), src.get()));
  EXPECT_FALSE(RIPDuplicatePaletteTable(nullptr, src.get()));
  EXPECT_FALSE(RIPDuplicatePaletteTable(big.get(), nullptr));
}

TEST(PaletteObject, DuplicateAndOwnReplacesOnlyASharedPalette) {
  PalettePtr shared = Make(R_PAL_16COLOR);
  // The zeroed flags mean that the image owns its palette. False then says that nothing was
  // replaced, and the pointer stays as it was.
  _RIMAGE image{};
  image.palette = shared.get();
  EXPECT_FALSE(RIPDuplicateAndOwnPalette(&image));  // owned already
  EXPECT_EQ(image.palette, shared.get());

  image.flags = RIMAGE_FLAG_PALETTE_NOT_OWNED;
  // This has to stop the test on failure: the image would still point to the shared palette, and
  // taking it into a second owner below would free it twice.
  ASSERT_TRUE(RIPDuplicateAndOwnPalette(&image));
  // The image holds a plain pointer, so the test takes over the new palette to free it.
  PalettePtr owned(image.palette);
  EXPECT_NE(owned.get(), shared.get());
  // The flag must be cleared with the replacement, or the image would still treat its own copy as
  // someone else's and nobody would free it.
  EXPECT_EQ(image.flags & RIMAGE_FLAG_PALETTE_NOT_OWNED, 0u);
  EXPECT_EQ(RIPArePalettesEquivalent(owned.get(), shared.get()), 1);

  _RIMAGE noPalette{};
  // The flag alone is not enough; without a palette there is nothing to copy.
  noPalette.flags = RIMAGE_FLAG_PALETTE_NOT_OWNED;
  EXPECT_FALSE(RIPDuplicateAndOwnPalette(&noPalette));
  EXPECT_FALSE(RIPDuplicateAndOwnPalette(nullptr));
}

TEST(PaletteObject, EquivalenceComparesEntriesOfOneKind) {
  PalettePtr gray = MakeRGBPalette(R_PAL_GRAY, {{0, 0, 0}, {1, 1, 1}});
  PalettePtr ramp = MakeRGBPalette(R_PAL_GRAY, {{0, 0, 0}, {1, 1, 1}});
  // The type is set by hand afterwards because creating a ramp palette directly gives the fixed
  // 256 entries whatever the list holds.
  ramp->palType = R_PAL_GRAYRAMP;
  PalettePtr other = MakeRGBPalette(R_PAL_GRAY, {{0, 0, 0}, {1, 1, 2}});
  // The first two entries equal those of the shorter palette, so only the size tells them apart.
  PalettePtr longer = MakeRGBPalette(R_PAL_GRAY, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  EXPECT_EQ(RIPArePalettesEquivalent(gray.get(), gray.get()), 1);
  EXPECT_EQ(RIPArePalettesEquivalent(gray.get(), ramp.get()), 1);  // types are not compared
  EXPECT_EQ(RIPArePalettesEquivalent(gray.get(), other.get()), 0);
  EXPECT_EQ(RIPArePalettesEquivalent(gray.get(), longer.get()), 0);
  EXPECT_EQ(RIPArePalettesEquivalent(gray.get(), nullptr), 0);
  EXPECT_EQ(RIPArePalettesEquivalent(nullptr, gray.get()), 0);
  // Two missing palettes count as equal, while one missing palette differs from any present one.
  EXPECT_EQ(RIPArePalettesEquivalent(nullptr, nullptr), 1);

  // CMYK palettes compare all four bytes.
  PalettePtr c1 = Make(R_PAL_CMYK, 2), c2 = Make(R_PAL_CMYK, 2);
  RIPSetPaletteEntry(c1.get(), 1, CMYKDATA{1, 2, 3, 4});
  RIPSetPaletteEntry(c2.get(), 1, CMYKDATA{1, 2, 3, 4});
  EXPECT_EQ(RIPArePalettesEquivalent(c1.get(), c2.get()), 1);
  // Only the fourth byte differs, so a comparison of three bytes per entry would miss it.
  RIPSetPaletteEntry(c2.get(), 1, CMYKDATA{1, 2, 3, 5});
  EXPECT_EQ(RIPArePalettesEquivalent(c1.get(), c2.get()), 0);

  // Colour-value palettes compare the values.
  PalettePtr v1 = Make(R_PAL_COLORSPEC, 2), v2 = Make(R_PAL_COLORSPEC, 2);
  RIPSetPaletteEntry(v1.get(), 0, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  RIPSetPaletteEntry(v2.get(), 0, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  EXPECT_EQ(RIPArePalettesEquivalent(v1.get(), v2.get()), 1);
  // Red, green and blue agree with the other palette; the RGBA form with its alpha is enough to
  // make the values differ.
  RIPSetPaletteEntry(v2.get(), 0, CLR_COLORSPEC::MakeRGBA(1, 2, 3, 0));
  EXPECT_EQ(RIPArePalettesEquivalent(v1.get(), v2.get()), 0);

  // Palettes of different entry kinds are never equivalent, even when their
  // leading bytes agree.
  PalettePtr zeroRGB = Make(R_PAL_COLOR, 2), zeroCMYK = Make(R_PAL_CMYK, 2);
  PalettePtr zeroValues = Make(R_PAL_COLORSPEC, 2);
  // The three calls cover each pair of entry layouts once.
  EXPECT_EQ(RIPArePalettesEquivalent(zeroRGB.get(), zeroCMYK.get()), 0);
  EXPECT_EQ(RIPArePalettesEquivalent(zeroCMYK.get(), zeroValues.get()), 0);
  EXPECT_EQ(RIPArePalettesEquivalent(zeroValues.get(), zeroRGB.get()), 0);
}

TEST(PaletteObject, ConvertToColorValuesBySourceType) {
  // The palette's type, not its entries, decides which kind of colour value comes out; the number
  // of entries stays the same.
  PalettePtr bw = Make(R_PAL_BW);
  PalettePtr bwValues = make_upRPALETTE(RIPConvertPaletteToCS(bw.get()));
  ASSERT_NE(bwValues, nullptr);
  EXPECT_EQ(RIPGetPaletteType(bwValues.get()), R_PAL_COLORSPEC);
  ASSERT_EQ(RIPGetPaletteSize(bwValues.get()), 2);
  CLR_COLORSPEC v;
  RIPGetPaletteEntry(bwValues.get(), v, 0);
  EXPECT_EQ(v.GetType(), CLR_COLORSPEC::kTypeBW);
  EXPECT_EQ(v.GetBW(), 0);  // entry 0 is black
  RIPGetPaletteEntry(bwValues.get(), v, 1);
  // White is checked as nonzero, not as one exact value.
  EXPECT_NE(v.GetBW(), 0);

  // Nothing stops a gray palette from holding a coloured entry, and this one makes it visible
  // which byte the conversion takes.
  PalettePtr gray = MakeRGBPalette(R_PAL_GRAY, {{10, 20, 30}});
  PalettePtr grayValues = make_upRPALETTE(RIPConvertPaletteToCS(gray.get()));
  RIPGetPaletteEntry(grayValues.get(), v, 0);
  EXPECT_EQ(v.GetType(), CLR_COLORSPEC::kTypeGray);
  EXPECT_EQ(v.GetGray(), 10);  // the red byte

  PalettePtr ramp = Make(R_PAL_GRAYRAMP);
  PalettePtr rampValues = make_upRPALETTE(RIPConvertPaletteToCS(ramp.get()));
  ASSERT_EQ(RIPGetPaletteSize(rampValues.get()), 256);
  RIPGetPaletteEntry(rampValues.get(), v, 200);
  EXPECT_EQ(v.GetGray(), 200);

  PalettePtr cmyk = Make(R_PAL_CMYK, 1);
  RIPSetPaletteEntry(cmyk.get(), 0, CMYKDATA{1, 2, 3, 4});
  PalettePtr cmykValues = make_upRPALETTE(RIPConvertPaletteToCS(cmyk.get()));
  RIPGetPaletteEntry(cmykValues.get(), v, 0);
  EXPECT_EQ(v.GetType(), CLR_COLORSPEC::kTypeCMYK255);
  // The ink bytes go over unchanged, with no step through RGB that would alter them.
  EXPECT_EQ((std::array<uint8_t, 4>{v.GetCyan255(), v.GetMagenta255(), v.GetYellow255(),
                                    v.GetBlack255()}),
            (std::array<uint8_t, 4>{1, 2, 3, 4}));

  // Entry 0 is left unset, so the comparison also covers values that never received a colour.
  PalettePtr values = Make(R_PAL_COLORSPEC, 2);
  RIPSetPaletteEntry(values.get(), 1, CLR_COLORSPEC::MakeLAB255(9, 8, 7));
  PalettePtr valuesCopy = make_upRPALETTE(RIPConvertPaletteToCS(values.get()));
  EXPECT_EQ(RIPArePalettesEquivalent(values.get(), valuesCopy.get()), 1);

  for (uint16_t type : {R_PAL_COLOR, R_PAL_SYSTEM, R_PAL_16COLOR}) {
    // Only the colour palette uses the count of 5; the others have 236 and 16 entries, so index 3
    // exists in all three.
    PalettePtr pal = Make(type, 5);
    // Entries of fixed palettes can be overwritten too. The type does not change with them, and
    // the conversion reads the current entries, not the fixed table.
    RIPSetPaletteEntry(pal.get(), 3, 200, 100, 50);
    PalettePtr out = make_upRPALETTE(RIPConvertPaletteToCS(pal.get()));
    ASSERT_EQ(RIPGetPaletteSize(out.get()), RIPGetPaletteSize(pal.get())) << type;
    RIPGetPaletteEntry(out.get(), v, 3);
    EXPECT_EQ(v.GetType(), CLR_COLORSPEC::kTypeRGB) << type;
    EXPECT_EQ((std::array<uint8_t, 3>{v.GetRed(), v.GetGreen(), v.GetBlue()}),
              (std::array<uint8_t, 3>{200, 100, 50}))
        << type;
  }
}

TEST(PaletteObject, OwningWrappers) {
  __RPALETTE* raw = RIPCreatePalette(R_PAL_COLORSPEC, 4);
  // The wrapper takes over the raw pointer, so raw may be compared below but must not be destroyed
  // separately.
  std::shared_ptr<__RPALETTE> shared = make_spRPALETTE(raw);
  EXPECT_EQ(shared.get(), raw);
  std::shared_ptr<__RPALETTE> second = shared;
  // Both pointers share one count, and the palette is freed once, when the last of them goes.
  EXPECT_EQ(second.use_count(), 2);
  // Wrapping null gives an empty pointer, so the result of a refused creation can be wrapped first
  // and tested afterwards.
  EXPECT_EQ(make_upRPALETTE(nullptr), nullptr);
  EXPECT_EQ(make_spRPALETTE(nullptr), nullptr);
  // The deleter holds no state and can be copied and assigned.
  CleanupRPalette a, b(a);
  a = b;
  // An empty class has size 1; adding a pointer or an int to the deleter would stop the build
  // here.
  static_assert(sizeof(CleanupRPalette) == 1);
}

}  // namespace
