/*
 * Writes a record as labelled lines of text through an Out set over the caller's string, with the
 * name and the map number worked out by two helpers that other code can call too.
 */
#include "formats/listing.h"

#include "formats/out.h"
#include "formats/text.h"

#include <cstring>
#include <string_view>

namespace wendrake {

std::string_view nameBeforeZero(const saveData &Data) {
  const char *name = Data.saveName;
  // The search stops at kNameSize, so a name with no zero byte is not read on into the fields
  // after it.
  const void *end = std::memchr(name, '\0', kNameSize);
  // The view points into Data itself and holds only while that record lives; "Al" and a zero byte
  // give length 2.
  return {name,
          end ? static_cast<std::size_t>(static_cast<const char *>(end) - name)
              : kNameSize};
}

std::int64_t shownMap(const saveData &Data) {
  // The cast comes before the addition, so the sum is made in 64 bits: a stored 0 gives 1.
  return static_cast<std::int64_t>(Data.curLevel) + 1;
}

void list(saveData Data, std::string &into, bool terminal) {
  Out out(into);
  std::int64_t map = shownMap(Data);
  // An aligned copy: the packed record's fields cannot be pointed at.
  Attributes stat;
  // The size is that of stat, so Attributes must match playerStats in length and order.
  std::memcpy(stat, Data.playerStats, sizeof stat);

  std::string_view shown = nameBeforeZero(Data);
  out << "Savename: " << (terminal ? visible(shown) : std::string(shown))
      << '\n'
      << "x: " << Data.posX << "\ny: " << Data.posY << "\nMAP = " << map << '\n'
      << "HP: " << stat[HP] << "\nMAX_HP: " << stat[MAX_HP] << '\n'
      << "MP: " << stat[MP] << "\nMAX_MP: " << stat[MAX_MP] << '\n'
      << "STR: " << stat[STR] << "\nDEF: " << stat[DEF]
      << "\nAGI: " << stat[AGI] << "\nVIT: " << stat[VIT]
      << "\nINT: " << stat[INT] << "\nDEX: " << stat[DEX] << '\n'
      << "EXP: " << stat[EXP] << "\nEXP to next level: " << stat[EXP_TO_NEXT]
      << "\nLEVEL: " << stat[LEVEL] << '\n'
      << "Gold: " << stat[GOLD] << '\n'
      << "EventIndex: " << Data.curEvent << '\n'
      << "Time played: " << Data.timePlayed << '\n';
}

} // namespace wendrake
