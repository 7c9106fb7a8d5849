/* The least each measured job needs, in C:
 *
 *   baseline replace FILE [ARGUMENT]...
 *                           read the save, replace it once durably (a
 *                           temporary file, fsync, rename, fsync of the
 *                           folder), print one line; the arguments after
 *                           FILE are taken and not looked at, so that a
 *                           run of many edits has a baseline that starts
 *                           with as many
 *   baseline list FILE      read the save, print a 20-line report
 *   baseline none ...       nothing: what starting a program with these
 *                           arguments costs
 *
 * Wendrake's runs are measured against these. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { RECORD = 598 };

static int32_t word(const unsigned char *record, int offset) {
  int32_t value;
  memcpy(&value, record + offset, sizeof value);
  return value;
}

int main(int argc, char **argv) {
  unsigned char record[RECORD] = {0};
  if (argc >= 2 && strcmp(argv[1], "none") == 0)
    return 0;
  if (argc < 3 || (argc > 3 && strcmp(argv[1], "replace") != 0))
    return 2;
  int fd = open(argv[2], O_RDONLY);
  if (fd >= 0) {
    if (read(fd, record, RECORD) < 0)
      return 1;
    close(fd);
  }
  if (strcmp(argv[1], "replace") == 0) {
    record[268] = 5;
    record[597] = 1;
    char temp[] = ".baseline-XXXXXX";
    fd = mkstemp(temp);
    if (fd < 0 || write(fd, record, RECORD) != RECORD || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temp, argv[2]) != 0)
      return 1;
    int folder = open(".", O_RDONLY | O_DIRECTORY);
    if (folder < 0 || fsync(folder) != 0)
      return 1;
    close(folder);
    printf("HP: %d\n", word(record, 268));
    return 0;
  }
  static const char *const names[] = {
      "HP", "MAX_HP", "MP", "MAX_MP", "STR", "DEF", "AGI", "VIT",
      "INT", "DEX", "EXP", "EXP to next level", "LEVEL", "Gold"};
  static const int stats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12};
  printf("Savename: %.*s\n", (int)strnlen((const char *)record, 256),
         (const char *)record);
  printf("x: %d\ny: %d\nMAP = %d\n", word(record, 256), word(record, 260),
         word(record, 264) + 1);
  for (int k = 0; k < 14; ++k)
    printf("%s: %d\n", names[k], word(record, 268 + 4 * stats[k]));
  printf("EventIndex: %d\n", word(record, 324));
  printf("Time played: %u\n", (uint32_t)word(record, 593));
  return 0;
}
