// The Ostrelune save record: one packed 598-byte block, shared with the game.
//
// The in-memory record is the file form itself, so a save is read and
// written as raw bytes. That holds only on a little-endian host, and only
// with no padding between fields; both are checked at compile time, here
// and, member by member against the table of fields, in fields.h.
#ifndef WENDRAKE_RECORD_OSL_H
#define WENDRAKE_RECORD_OSL_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error                                                                         \
    "Wendrake keeps the save record in its little-endian file form and needs a little-endian host"
#endif

// The maps, counted from 0. A fixed underlying type lets curLevel hold any
// 32-bit value a save file or an edit puts there.
typedef enum _LEVELS_ : std::int32_t {
  LEVEL1,
  LEVEL2,
  LEVEL3,
  LEVEL4,
  LEVEL5,
  LEVEL6,
  LEVEL7,
  LEVEL8,
  LEVEL9,
  LEVEL10,
  LEVEL11,
  LEVEL12,
  LEVEL13,
  LEVEL14,
  LEVEL15,
  LEVEL16,
  LEVEL17,
  LEVEL18,
  LEVEL_SIZE,
  NO_LEVEL
} LEVELS;

// The character statistics, in their order within playerStats.
typedef enum _Attribute_ {
  HP,
  MAX_HP,
  MP,
  MAX_MP,
  STR,
  DEF,
  AGI,
  VIT,
  INT,
  DEX,
  EXP,
  EXP_TO_NEXT,
  GOLD,
  LEVEL,
  ATTR_SIZE
} Attr,
    *pAttr;

typedef std::int32_t Attributes[ATTR_SIZE];

// Kinds of equipment; the game uses them, the editor only carries them.
typedef enum _itemAttribute_ {
  WEAPON_SWORD,
  WEAPON_SPEAR,
  WEAPON_AXE,
  WEAPON_BOW,
  WEAPON_GUN,
  WEAPON_CLUB,
  WEAPON_STAFF,
  WEAPON_DAGGER,
  POTION,
  WEAPON,
  HEAD_GEAR,
  ARMOR,
  SHIELD,
  ACCESSORY,
  ORB,
  ITEM_ATTR_SIZE
} itemAttr,
    *pItemAttr;

constexpr std::size_t kNameSize = 256;
constexpr std::size_t kItemCount = 45;
constexpr std::size_t kChestCount = 25;
constexpr std::size_t kRecordSize = 598;

// Booleans are single bytes that read as true when nonzero. They are kept
// as bytes: a C++ bool holding anything but 0 or 1 is undefined behaviour.
typedef std::uint8_t Flag;

#pragma pack(push, 1)
typedef struct _saveData_ {
  char saveName[kNameSize];
  std::int32_t posX;
  std::int32_t posY;
  LEVELS curLevel;
  Attributes playerStats;
  std::int32_t curEvent;
  std::int32_t playerItems[kItemCount];
  std::int32_t equipedItems[ITEM_ATTR_SIZE];
  Flag workingChests[kChestCount];
  std::uint32_t timePlayed;
  Flag isLoaded;
} saveData, *pSaveData;
#pragma pack(pop)

static_assert(std::is_trivially_copyable<saveData>::value &&
                  std::is_standard_layout<saveData>::value,
              "the record is copied as raw bytes");
static_assert(sizeof(saveData) == kRecordSize, "the record is 598 bytes");
static_assert(LEVEL_SIZE == 18 && NO_LEVEL == 19, "maps");
static_assert(ATTR_SIZE == 14 && LEVEL == 13, "statistics");
static_assert(ITEM_ATTR_SIZE == 15, "equipment");

#endif
