/* The least a durable editor can do: read the save once, then replace it
 * ten times with 598 new bytes, each written to a temporary file, synced,
 * renamed over the save, and the folder synced; then print a short report.
 * Wendrake's run of ten edits and a listing is measured against this. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { RECORD = 598, EDITS = 10 };

int main(int argc, char **argv) {
  unsigned char record[RECORD] = {0};
  if (argc != 2)
    return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd >= 0) {
    if (read(fd, record, RECORD) < 0)
      return 1;
    close(fd);
  }
  for (int edit = 0; edit < EDITS; ++edit) {
    record[268] = (unsigned char)edit;
    char temp[] = ".baseline-XXXXXX";
    fd = mkstemp(temp);
    if (fd < 0 || write(fd, record, RECORD) != RECORD || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temp, argv[1]) != 0)
      return 1;
    int folder = open(".", O_RDONLY | O_DIRECTORY);
    if (folder < 0 || fsync(folder) != 0)
      return 1;
    close(folder);
  }
  printf("HP: %d\n", record[268]);
  return 0;
}
