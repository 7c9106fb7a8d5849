#!/bin/sh
# The table of invisible code points is the one the installed Unicode
# Character Database gives (skipped, 77, where unicode-data is missing).
#
#   sh invisible_table_test.sh SOURCES
set -eu
if [ ! -f /usr/share/unicode/DerivedCoreProperties.txt ]; then
  echo "unicode-data is not installed: the table was not checked"
  exit 77
fi
sh "$1/tools/invisible-table" | cmp - "$1/src/formats/invisible.inc"
