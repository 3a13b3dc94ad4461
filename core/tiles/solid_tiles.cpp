// Solid-colour tiles: pre-made light and dark blocks per type, rings of
// recent solid blocks, tile colours and the expansion of solid blocks.
#include <cstring>

#include "core/color/color_convert.h"
#include "core/tiles/image_memory.h"
#include "core/tiles/solid_fill.h"
#include "core/tiles/tile_manager.h"
#include "qmkrip/colormap.h"

namespace {

// One pre-made pair: the colours and which shared slot holds their pixels.
struct PremadePair {
  uint32_t imageType;
  uint32_t bitsPerPixel;
  CLR_COLORSPEC light;
  CLR_COLORSPEC dark;
  bool lightFull;     // the light block reads the 0xFF slot (else the 0x00 slot)
  bool lightHasSlot;  // false: no slot, and the light block is not permanent
};

// Indexed by TileTypeIndex; type 13 (index 6) has no pre-made blocks.
PremadePair Premade(int index) {
  using C = CLR_COLORSPEC;
  switch (index) {
    case 0: return {R_IMG_RGB24, 24, C::MakeRGB(255, 255, 255), C::MakeRGB(0, 0, 0), true, true};
    case 1:
      // Light is zero ink, so the flags are swapped against RGB: the light block reads the 0x00
      // slot and the dark one the 0xFF slot.
      return {R_IMG_CMYK32, 32,  C::MakeCMYK255(0, 0, 0, 0), C::MakeCMYK255(255, 255, 255, 255),
              false,        true};
    case 2: return {R_IMG_GRAY8, 8, C::MakeGRAY(255), C::MakeGRAY(0), true, true};
    case 3: return {R_IMG_BW1, 1, C::MakeBW(1), C::MakeBW(0), true, true};
    // Light Lab is 255, 0, 0. Its bytes differ, so neither the all-0xFF nor the all-0x00 slot can
    // stand for its pixels.
    case 4: return {R_IMG_LAB24, 24, C::MakeLAB255(255, 0, 0), C::MakeLAB255(0, 0, 0), true, false};
    case 5:
      return {R_IMG_RGB48,           48,   C::MakeRGB48(65535, 65535, 65535),
              C::MakeRGB48(0, 0, 0), true, true};
    case 7: return {R_IMG_GRAY16, 16, C::MakeGRAY16(65535), C::MakeGRAY16(0), true, true};
    case 8: return {R_IMG_SOFTMASK, 8, C::MakeGRAY(0), C::MakeGRAY(255), false, true};
    case 9:
      return {R_IMG_RGBA32, 32,  C::MakeRGBA(255, 255, 255, 255), C::MakeRGBA(0, 0, 0, 0),
              true,         true};
    default:
      return {R_IMG_BGRA32, 32,  C::MakeBGRA(255, 255, 255, 255), C::MakeBGRA(0, 0, 0, 0),
              true,         true};
  }
}

// The colour an empty block of the type takes when it is made solid
// without being read; false for types that have none.
bool DefaultColour(uint32_t imageType, CLR_COLORSPEC* colour) {
  using C = CLR_COLORSPEC;
  switch (imageType) {
    case R_IMG_RGB24: *colour = C::MakeRGB(255, 255, 255); return true;
    case R_IMG_CMYK32: *colour = C::MakeCMYK255(0, 0, 0, 0); return true;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8: *colour = C::MakeGRAY(255); return true;
    case R_IMG_BW1: *colour = C::MakeBW(1); return true;
    case R_IMG_PALETTED: *colour = C::MakeINDEX(0); return true;
    case R_IMG_LAB24: *colour = C::MakeLAB255(255, 0, 0); return true;
    case R_IMG_RGB48: *colour = C::MakeRGB48(65535, 65535, 65535); return true;
    case R_IMG_GRAY16: *colour = C::MakeGRAY16(65535); return true;
    case R_IMG_RGBA32: *colour = C::MakeRGBA(255, 255, 255, 255); return true;
    case R_IMG_BGRA32: *colour = C::MakeBGRA(255, 255, 255, 255); return true;
    case R_IMG_SOFTMASK: *colour = C::MakeGRAY(0); return true;
    // Leaves *colour untouched, which matters because SetDefaultBlockColor passes the block's own
    // colour.
    default: return false;
  }
}

// Bytes of the stored components that decide equality, per colour type.
int ComparedBytes(uint16_t type) {
  switch (type) {
    case CLR_COLORSPEC::kTypeCMYK:
    case CLR_COLORSPEC::kTypeCMYK255:
    case CLR_COLORSPEC::kTypeRGBA:
    case CLR_COLORSPEC::kTypeBGRA: return 4;
    case CLR_COLORSPEC::kTypeRGB:
    case CLR_COLORSPEC::kTypeLab:
    case CLR_COLORSPEC::kTypeLab255: return 3;
    case CLR_COLORSPEC::kTypeGray: return 1;
    case CLR_COLORSPEC::kTypeIndex:
    case CLR_COLORSPEC::kTypeGray16: return 2;
    case CLR_COLORSPEC::kTypeRGB48: return 6;
    case CLR_COLORSPEC::kTypeCMYK64: return 8;
    // Zero makes ColorSpecEqual answer false, so colours of these types are never shared.
    default: return 0;
  }
}

// Equal colours of the same colour type; colours of other types never are.
bool ColorSpecEqual(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  if (a.GetType() != b.GetType()) return false;
  // Any two non-zero values count as the same colour, which a byte compare would miss.
  if (a.GetType() == CLR_COLORSPEC::kTypeBW) return (a.GetBW() != 0) == (b.GetBW() != 0);
  const int bytes = ComparedBytes(a.GetType());
  // The test for zero comes first because memcmp over no bytes reports equality.
  return bytes > 0 && std::memcmp(a.GetRAWColor(), b.GetRAWColor(), bytes) == 0;
}

// Looks at the pre-made pair first, then at the ring from the newest entry to the older one. It
// takes no busy or share count, so a caller that keeps the result must raise both while it still
// holds the manager lock. The index must not be negative.
WVMBlock* FindSolidBlock(WVMSolidTables& solid, int index, const CLR_COLORSPEC& colour) {
  for (WVMBlock* block : {solid.premade[index][0], solid.premade[index][1]}) {
    if (block != nullptr && ColorSpecEqual(block->colour, colour)) return block;
  }
  const int cursor = solid.cursor[index];
  for (WVMBlock* block : {solid.ring[index][cursor], solid.ring[index][1 - cursor]}) {
    if (block != nullptr && ColorSpecEqual(block->colour, colour)) return block;
  }
  return nullptr;
}

// Frees the next ring entry of the type for a new block: its address, or
// null when the entry's block is busy (the cursor then stays).
WVMBlock** InsertRecentSolidBlock(WVMManager* manager, int index, WVMBlock* exclude) {
  WVMSolidTables& solid = manager->solid;
  // The ring has two entries and the cursor marks the newest, so the other one is replaced: cursor
  // 0 gives 1, cursor 1 gives 0.
  const int next = (solid.cursor[index] + 1) % 2;
  WVMBlock* old = solid.ring[index][next];
  if (old != nullptr) {
    if (old == exclude) {
      // The caller is still working with this block and releases it itself, so only the ring's
      // share is dropped here, even if the block is busy.
      --old->shareCount;
    } else if (old->busy.busyCount > 0) {
      return nullptr;
    } else if (old->shareCount < 1) {
      // shareCount counts the holders beyond the first. Below 1 the ring was the last holder, so
      // nobody else would free the block.
      DestroyBlock(manager, old);
    } else {
      --old->shareCount;
    }
  }
  solid.ring[index][next] = nullptr;
  // The cursor moves to an entry that is still null; the caller has to store its block there
  // before the lock is released.
  solid.cursor[index] = next;
  return &solid.ring[index][next];
}

// Fills the block's memory with its colour or `colour` with the manager
// lock released (the block is busy). True on success.
bool FillBlock(WVMManager* manager, WVMBlock* block, const CLR_COLORSPEC& colour) {
  unsigned char* data = block->slot->data;
  const uint32_t type = block->imageType;
  const int bytesPerLine = static_cast<int>(block->bytesPerLine);
  const int length = static_cast<int>(manager->blockSize);
  const uint32_t bits = block->bitsPerPixel;
  // The colour may be a reference to the block's own field, as ExpandSolidBlock passes it. The
  // copy, like the values read above, is taken before the lock is released, so the fill reads
  // nothing that another thread could change.
  const CLR_COLORSPEC fill = colour;
  WVMUnlockedScope unlocked(manager);
  return FillSolidColor(type, data, bytesPerLine, length, &fill, bits) == 0;
}

// Puts the slot back in the free tree and clears the caller's pointer, so a second call does
// nothing.
void ReleaseSharedSlot(WVMManager* manager, WVMSlot*& slot) {
  if (slot == nullptr) return;
  slot->state = WVMSLOT_FREE;
  slot->owner = nullptr;
  manager->memory->freeTree.Insert(&slot->node);
  slot = nullptr;
}

}  // namespace

// Gives the row of an image type in the solid tables. Gray 8 and spot 8 share row 2. Types that
// give -1 have no row, so their solid blocks are never looked up or put in a ring.
int TileTypeIndex(uint32_t imageType) {
  switch (imageType) {
    case R_IMG_RGB24: return 0;
    case R_IMG_CMYK32: return 1;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8: return 2;
    case R_IMG_BW1: return 3;
    case R_IMG_LAB24: return 4;
    case R_IMG_RGB48: return 5;
    case R_IMG_CMYK64: return 6;
    case R_IMG_GRAY16: return 7;
    case R_IMG_SOFTMASK: return 8;
    case R_IMG_RGBA32: return 9;
    case R_IMG_BGRA32: return 10;
    default: return -1;
  }
}

bool SolidColourForType(uint32_t imageType, const CLR_COLORSPEC& colour, CLR_COLORSPEC* out) {
  const uint16_t given = colour.GetType();
  switch (imageType) {
    case R_IMG_FLOAT32: return false;  // a shared colour cannot carry the image's float range
    case R_IMG_PALETTED:
      // Only an index fits: no palette is at hand here to turn another colour into one.
      if (given != CLR_COLORSPEC::kTypeIndex) return false;
      *out = colour;
      return true;
    case R_IMG_GRAY8:
    case R_IMG_GRAYPAL8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      if (given == CLR_COLORSPEC::kTypeGray || given == CLR_COLORSPEC::kTypeIndex) {
        *out = colour;
        return true;
      }
      return ConvertColorSpecToType(out, CLR_COLORSPEC::kTypeGray, &colour, nullptr) != 0;
    default: break;
  }
  const uint32_t target = RIPGetColorTypeForImageType(imageType);
  if (target == 0) return false;
  // These pairs differ in type but not in component layout, so the colour is passed on with the
  // type it came with. ColorSpecEqual compares that type too, so a CMYK colour does not match a
  // block stored as CMYK255.
  const bool sameLayout =
      given == target ||
      (target == CLR_COLORSPEC::kTypeCMYK255 && given == CLR_COLORSPEC::kTypeCMYK) ||
      (target == CLR_COLORSPEC::kTypeLab255 && given == CLR_COLORSPEC::kTypeLab);
  if (sameLayout) {
    *out = colour;
    return true;
  }
  return ConvertColorSpecToType(out, target, &colour, nullptr) != 0;
}

// Returns a block of the colour with one busy count taken for the caller, or null when none can be
// made. It tries an equal block from the tables, then a new block entered in the ring, then a new
// block outside the tables. `exclude` is the block the caller is about to give up; it is never
// returned.
WVMBlock* GetSolidBlock(WVMManager* manager, uint32_t bytesPerLine, uint32_t imageType,
                        uint32_t bitsPerPixel, const CLR_COLORSPEC& colour, WVMBlock* exclude) {
  const int index = TileTypeIndex(imageType);
  if (index >= 0) {
    WVMBlock* match = FindSolidBlock(manager->solid, index, colour);
    if (match != nullptr && match != exclude && match->busy.busyCount <= 0) {
      ++match->busy.busyCount;
      ++match->shareCount;
      return match;
    }
    // A match that is busy or excluded skips this branch, so the ring does not receive a second
    // block of a colour it already has.
    if (match == nullptr) {
      WVMBlock* block = NewSolidBlock(manager, bytesPerLine, imageType, bitsPerPixel, colour);
      if (block != nullptr) {
        if (WVMBlock** entry = InsertRecentSolidBlock(manager, index, exclude)) {
          block->busy.busyCount = 1;
          block->shareCount = 1;  // the ring and the caller
          *entry = block;
          return block;
        }
        // The ring entry due for replacement is busy. This block is dropped and the code below
        // makes one that stays outside the ring.
        DestroyBlock(manager, block);
      }
    }
  }
  WVMBlock* block = NewSolidBlock(manager, bytesPerLine, imageType, bitsPerPixel, colour);
  if (block != nullptr) block->busy.busyCount = 1;
  return block;
}

// Returns the block the tile must use from now on, or null when the colour cannot be set. The
// result can differ from `block`: then the old block has been released and the new one carries the
// busy count from GetSolidBlock, which the caller has to give back. The caller holds the manager
// lock and has `block` marked busy.
WVMBlock* SetBlockColor(WVMManager* manager, WVMBlock* block, const CLR_COLORSPEC& colour,
                        bool firstLock) {
  const bool solid = (block->flags & WVMBLOCK_SOLID) != 0;
  if (solid && ColorSpecEqual(block->colour, colour)) return block;
  if (block->shareCount >= 1) {
    // Other holders would see a change to a shared block, so the tile gets another block instead.
    // That is possible only while nobody has the tile locked, since a lock holder may still use
    // the old block's memory.
    if (!firstLock) return nullptr;
    WVMBlock* own = GetSolidBlock(manager, block->bytesPerLine, block->imageType,
                                  block->bitsPerPixel, colour, block);
    if (own == nullptr) return nullptr;
    // Released only once the replacement exists, so a failure above leaves the tile with its old
    // block.
    ReleaseBlock(manager, block);
    return own;
  }
  // A permanent block reads one of the two slots shared by the pre-made blocks; painting it would
  // change the others too.
  if ((block->flags & WVMBLOCK_PERMANENT) != 0) return nullptr;
  // The whole tile is overwritten: the host's copy is no longer needed, and
  // the tile must not be fetched over its new colour later.
  if ((block->flags & WVMBLOCK_HOSTHELD) != 0) {
    if (ReleaseHostTile(manager, block) == 0) return nullptr;
    block->flags &= ~WVMBLOCK_HOSTHELD;
    block->hostContext = nullptr;
  }
  const bool locked = block->lockCount > 0;
  if (locked && block->slot != nullptr) {
    // Whoever holds the lock may have pointers into this memory, so the pixels are painted in
    // place and the slot is kept.
    if (!FillBlock(manager, block, colour)) return nullptr;
    block->flags |= WVMBLOCK_DIRTY;
    block->flags &= ~WVMBLOCK_EXAMINED;
    if (solid) block->colour = colour;
    return block;  // a locked block that was not solid keeps its pixels, now of the colour
  }
  if (!locked) {
    // With no lock on the block the colour alone describes the tile, so its memory goes back;
    // ExpandSolidBlock can make the pixels again. A locked block without a slot needs only the new
    // colour.
    UnlinkIdleBlock(manager, block);
    ReturnBlockSlot(manager, block);
  }
  block->colour = colour;
  block->flags |= WVMBLOCK_SOLID;
  block->flags &= ~WVMBLOCK_DIRTY;
  return block;
}

// Gives a solid block real pixels. Returns 1 with memory in place, or 0 when memory or the fill
// fails. The manager lock is released during the fill, so the block must be busy.
int ExpandSolidBlock(WVMManager* manager, WVMBlock* block) {
  if (block->slot != nullptr) {
    UnlinkIdleBlock(manager, block);
    // A block that already has a slot, such as a permanent pre-made one, needs no fill, only its
    // data pointer.
    block->data = block->slot->data;
    return 1;
  }
  if (GetBlockMemory(manager, block) == 0) return 0;
  if (!FillBlock(manager, block, block->colour)) {
    // Without this the block would keep a slot with unfinished pixels, and the next call would
    // take them as ready.
    ReturnBlockSlot(manager, block);
    return 0;
  }
  block->flags |= WVMBLOCK_DIRTY;
  block->flags &= ~WVMBLOCK_EXAMINED;
  return 1;
}

// Swaps a solid block for an equal one from the tables, so that tiles of one colour share it. The
// caller must use the returned block: on a swap its hold on `block` is released and the result is
// busy in its place. Without a match, `block` itself enters the ring for later tiles to find.
WVMBlock* ShareEqualSolidBlock(WVMManager* manager, WVMBlock* block) {
  const int index = TileTypeIndex(block->imageType);
  if (index < 0) return block;
  WVMBlock* match = FindSolidBlock(manager->solid, index, block->colour);
  if (match == block) return block;
  if (match != nullptr) {
    // A busy match is not waited for; the tile keeps its own block.
    if (match->busy.busyCount > 0) return block;
    ++match->busy.busyCount;
    ++match->shareCount;
    ReleaseBlock(manager, block);
    return match;
  }
  if (WVMBlock** entry = InsertRecentSolidBlock(manager, index, nullptr)) {
    ++block->shareCount;  // the ring holds it too
    *entry = block;
  }
  return block;
}

// Prepares a block that has no contents yet. When the caller does not read and accepts a solid
// block, a default colour is enough; otherwise the block gets memory. The mode is tested before
// DefaultColour because that call writes straight into the block's colour. Returns 0 only when
// memory cannot be had.
int SetDefaultBlockColor(WVMManager* manager, WVMBlock* block, int mode) {
  // Types without a default colour (float, CMYK 64, gray palette) get
  // memory: a solid block of an unset colour could never be expanded.
  if ((mode & R_TILELOCK_READ) == 0 && (mode & R_TILELOCK_ACCEPTSOLID) != 0 &&
      DefaultColour(block->imageType, &block->colour)) {
    block->flags |= WVMBLOCK_SOLID;
    // A permanent block's slot is shared, so it is not this block's to return.
    if (block->slot != nullptr && (block->flags & WVMBLOCK_PERMANENT) == 0) {
      ReturnBlockSlot(manager, block);
    }
    return 1;
  }
  // Noted before GetBlockMemory, after which an old slot could not be told from a new one.
  const bool hadMemory = block->slot != nullptr;
  if (GetBlockMemory(manager, block) == 0) return 0;
  // A block without contents never shows another block's old pixels.
  if (!hadMemory && (mode & R_TILELOCK_READ) != 0) std::memset(block->data, 0, manager->blockSize);
  return 1;
}

// Makes the light (k = 0) and dark (k = 1) block of one table row. The shared slots must be set
// beforehand, as their pointers are copied here. On a failure it returns 0, and a block already
// stored stays in the table, where ReleaseSolidTables finds it.
int MakePremadeSolidBlocks(WVMManager* manager, int typeIndex) {
  if (typeIndex == TileTypeIndex(R_IMG_CMYK64)) return 1;
  const PremadePair pair = Premade(typeIndex);
  const uint32_t bytesPerLine = GetTileLayout(pair.imageType).bytesPerLine;
  WVMSolidTables& solid = manager->solid;
  for (int k = 0; k < 2; ++k) {
    WVMBlock* block = NewSolidBlock(manager, bytesPerLine, pair.imageType, pair.bitsPerPixel,
                                    k == 0 ? pair.light : pair.dark);
    if (block == nullptr) return 0;
    // For RGB, lightFull is true: light gets the full slot, dark the zero slot. For CMYK it is
    // false: light gives true == false, the zero slot, and dark gives false == false, the full
    // slot.
    const bool full = (k == 0) == pair.lightFull;
    if (k == 0 && !pair.lightHasSlot) {
      solid.premade[typeIndex][k] = block;  // an ordinary block the table holds
      continue;
    }
    block->flags |= WVMBLOCK_PERMANENT;
    block->slot = full ? solid.fullSlot : solid.zeroSlot;
    solid.premade[typeIndex][k] = block;
  }
  return 1;
}

// Empties the pre-made pairs and the rings, then frees the two shared slots. The slots go last,
// when no pre-made block points at them any more.
void ReleaseSolidTables(WVMManager* manager) {
  WVMSolidTables& solid = manager->solid;
  for (int index = 0; index < kSolidTypeCount; ++index) {
    for (WVMBlock** entry : {&solid.premade[index][0], &solid.premade[index][1],
                             &solid.ring[index][0], &solid.ring[index][1]}) {
      WVMBlock* block = *entry;
      if (block == nullptr) continue;
      if ((block->flags & WVMBLOCK_PERMANENT) != 0) {
        // Detached first, so that releasing the block cannot give back a slot other blocks still
        // use.
        block->slot = nullptr;
        block->data = nullptr;
        block->flags &= ~WVMBLOCK_PERMANENT;
      }
      if (TakeBusy(block->busy)) ReleaseBlock(manager, block);
      *entry = nullptr;
    }
  }
  ReleaseSharedSlot(manager, solid.fullSlot);
  ReleaseSharedSlot(manager, solid.zeroSlot);
  solid.manager = nullptr;
}

// Returns null for a tile that is not solid or has no block. The pointer leads into the block, not
// to a copy, and the lock is released on return, so it holds good only while the block keeps this
// colour.
const CLR_COLORSPEC* RIPGetTileColor(const WVMTileRef* tile) {
  if (tile == nullptr || LoadTileBlock(tile) == nullptr) return nullptr;
  WVMManager* manager = TileManager();
  if (manager == nullptr) return nullptr;
  WCriticalSectionGuard guard(manager->lock);
  const WVMBlock* block = tile->block;
  return (block->flags & WVMBLOCK_SOLID) != 0 ? &block->colour : nullptr;
}

// Returns 1 on success and 0 otherwise. The colour is converted to the image type first, so one
// that does not fit is refused before the tile is touched.
int RIPSetTileColor(WVMTileRef* tile, const CLR_COLORSPEC* colour) {
  if (tile == nullptr || colour == nullptr) return 0;
  CLR_COLORSPEC solidColour;
  if (!SolidColourForType(tile->imageType, *colour, &solidColour)) return 0;
  if (LoadTileBlock(tile) == nullptr) {
    // The tile of an untiled image: fill the bottom row, copy it upwards.
    if (tile->data == nullptr || tile->bytesPerLine == 0) return 0;
    const int bytesPerLine = static_cast<int>(tile->bytesPerLine);
    if (FillSolidColor(tile->imageType, tile->data, bytesPerLine, bytesPerLine, &solidColour,
                       tile->bitsPerPixel) != 0) {
      return 0;
    }
    // Top and bottom are both inclusive: bottom 0 and top 255 give 256 rows. The 64-bit type keeps
    // the subtraction from overflowing.
    const int64_t rows = static_cast<int64_t>(tile->rect.top) - tile->rect.bottom + 1;
    for (int64_t y = 1; y < rows; ++y) {
      std::memcpy(tile->data + y * bytesPerLine, tile->data, bytesPerLine);
    }
    return 1;
  }
  WVMManager* manager = TileManager();
  if (manager == nullptr) return 0;
  WCriticalSectionGuard guard(manager->lock);
  if (!AcquireTileForWrite(manager, tile)) return 0;
  int result = 0;
  // SetBlockColor can release the manager lock while it fills, so the block is marked busy for
  // that time.
  if (TakeBusy(tile->block->busy)) {
    WVMBlock* block = SetBlockColor(manager, tile->block, solidColour, tile->lockCount == 0);
    if (block != nullptr) {
      // Must come before the ReleaseBusy below, which reads tile->block again: after a swap the
      // count to give back is the new block's.
      if (block != tile->block) StoreTileBlock(tile, block);
      SetTileData(tile, block->data);
      result = 1;
      if (tile->unlockEvent != nullptr && block->shareCount < 1) tile->unlockEvent->event->set();
    }
    ReleaseBusy(tile->block->busy);
  }
  // Balances the busy mark on the tile itself, apart from the block's, and is needed whether or
  // not the colour was set.
  ReleaseBusy(tile->busy);
  return result;
}
