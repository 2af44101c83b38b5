/*
** A client written in C: it includes the library's header with the C compiler, links the
** library and calls all four functions. It exits with 0 when every result is right and with 1
** after naming the first wrong one.
*/
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "dla_storage.h"

_Static_assert(sizeof(CPosition) == 8, "CPosition is two 32-bit coordinates");
_Static_assert(offsetof(CPosition, y) == 4, "CPosition holds x first, then y");

/* The library offers no release; keeping the handle in static storage keeps it live to the end. */
static CStorage* lattice;

static int failures;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    ++failures;
  }
}

int main(void) {
  CPosition to;

  lattice = storage_new(1600);
  expect(lattice != NULL, "storage_new(1600) returned NULL");
  expect(storage_at(lattice, 0, 0) == 0, "a new storage holds an occupied origin");
  expect(storage_at(lattice, -800, 799) == 0, "a new storage holds an occupied corner");

  storage_deposit(lattice, 0, 0, 1);
  expect(storage_at(lattice, 0, 0) == 1, "a deposit of 1 does not read back as 1");
  expect(storage_at(lattice, 1, 0) == 0, "a deposit changed the neighbouring site");
  storage_deposit(lattice, 0, 0, 2);
  expect(storage_at(lattice, 0, 0) == 0, "a deposit of 2 does not empty the site");
  storage_deposit(lattice, -800, 799, 1);
  expect(storage_at(lattice, -800, 799) == 1, "a deposit in the corner does not read back");

  to = walk(0, 5, 7);
  expect(to.x == 6 && to.y == 7, "walk(0, 5, 7) is not (6, 7)");
  to = walk(1, 5, 7);
  expect(to.x == 4 && to.y == 7, "walk(1, 5, 7) is not (4, 7)");
  to = walk(2, 5, 7);
  expect(to.x == 5 && to.y == 8, "walk(2, 5, 7) is not (5, 8)");
  to = walk(3, 5, 7);
  expect(to.x == 5 && to.y == 6, "walk(3, 5, 7) is not (5, 6)");
  to = walk(0, INT32_MAX, 0);
  expect(to.x == INT32_MIN && to.y == 0, "walk(0, INT32_MAX, 0) does not wrap to INT32_MIN");

  return failures == 0 ? 0 : 1;
}
