// The report that -list prints of a record.
#ifndef WENDRAKE_LISTING_H
#define WENDRAKE_LISTING_H

#include "Osl.h"

#include <ostream>

void list(saveData Data, std::ostream &out);

#endif
