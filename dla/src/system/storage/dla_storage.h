/*
** The lattice storage library: the occupancy of a square lattice, one byte per site, and one
** nearest-neighbour lattice step, behind a plain C interface.
**
** This header is the library's whole published interface. The four functions and two types
** declared here are the API; anything not in this file (the C++ types inside the library, its
** internal headers, its symbols) is not, and may change without notice. The header is plain C
** and can be included from C or C++; the functions have unmangled names and the platform's C
** calling convention. None of them throws or unwinds: a failure ends the process.
**
** Lattice. A storage of grid size g holds the sites (x, y) with both coordinates within
** -h ... g - h - 1, where h = g / 2 (so -800 ... 799 for g = 1600). The site (x, y) is cell
** (y + h) * g + (x + h): one row of cells holds the sites of one y, ordered by x.
**
** Position checks. storage_at and storage_deposit check the position before they touch a cell,
** in this order, and end the process on the first check that fails:
**   1. -g <= x <= g, else a report beginning "assertion failed: " on the first coordinate;
**   2. -g <= y <= g, else the same on the second coordinate;
**   3. the position lies on the lattice and its cell index is below the cell count, else an
**      "assertion failed: " report of an index out of range, naming the index and the count.
** A position between the lattice edge and the bound of checks 1 and 2 is refused by check 3:
** it never reads or writes the cell of another site.
**
** Ending the process. Each failure writes one line to the standard error stream, naming what
** failed and the source location of the check, and then calls abort(). A failed allocation
** reports the number of bytes requested and aborts the same way.
**
** Threads. The library has no global state and takes no locks. A storage may be used by one
** thread at a time; distinct storages are independent.
*/
#ifndef DLA_STORAGE_H
#define DLA_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
** The occupancy store of one lattice. Opaque: callers hold only pointers that storage_new
** returned, and never look inside.
*/
typedef struct CStorage CStorage;

/*
** A lattice position, returned by value by walk (small enough for one 64-bit register).
*/
typedef struct CPosition {
  int32_t x; /* first coordinate */
  int32_t y; /* second coordinate */
} CPosition;

/*
** CONSTRUCTOR: make a storage for a lattice of grid_size x grid_size sites, every cell empty.
**
** The cell count is grid_size * grid_size in unsigned 32-bit arithmetic, wrapping on
** overflow. A count of 0 (grid_size 0, or 65536, whose square wraps to 0) makes a storage
** without cells, on which every storage_at and storage_deposit ends the process. Otherwise
** that many zero bytes are allocated, then the record that the result points to.
**
** Result: a pointer to the new storage; never NULL.
** Ownership: the library owns the storage. Nothing releases it: it lives until the process
** ends, and the caller must not free it.
** Ends the process: when the cells or the record cannot be allocated (the report names the
** number of bytes requested).
*/
CStorage* storage_new(uint32_t grid_size /* edge length of the lattice in sites */);

/*
** METHOD: read the cell of the site (x, y).
**
** Result: the cell's byte, 0 when the site is empty and 1 when it is occupied (or whatever
** value was last stored there).
** Valid positions: both coordinates within -h ... grid_size - h - 1 (see the top of this
** file). The storage is not changed.
** Ends the process: when a position check fails (see the top of this file). The storage must
** be one that storage_new returned; NULL or any other pointer is not checked and is undefined.
*/
uint8_t storage_at(const CStorage* storage, /* a storage from storage_new */
                   int32_t x,               /* first coordinate of the site */
                   int32_t y                /* second coordinate of the site */
);

/*
** METHOD: mark the site (x, y) occupied or empty.
**
** The cell becomes 1 when value is exactly 1, and 0 for every other value (0, 2, 255, ...).
** No other cell changes.
** Valid positions: both coordinates within -h ... grid_size - h - 1 (see the top of this
** file).
** Ends the process: when a position check fails (see the top of this file); nothing is
** written then. The storage must be one that storage_new returned; NULL or any other pointer
** is not checked and is undefined.
*/
void storage_deposit(CStorage* storage, /* a storage from storage_new */
                     int32_t x,         /* first coordinate of the site */
                     int32_t y,         /* second coordinate of the site */
                     uint8_t value      /* 1 to occupy the site; anything else empties it */
);

/*
** FUNCTION: the neighbour of (x, y) one lattice step in the given direction.
**
** Directions 0, 1, 2 and 3 give (x + 1, y), (x - 1, y), (x, y + 1) and (x, y - 1). In
** general the step is -1 for an odd direction and +1 for an even one, along x when the
** direction is below 2 and along y otherwise: so 4 gives (x, y + 1) and 5 gives (x, y - 1).
**
** Result: the neighbour, by value. The coordinates wrap in 32-bit two's complement
** (direction 0 from (2147483647, 0) gives (-2147483648, 0)); any position is valid.
** Ends the process: never. It touches no storage and no memory.
*/
CPosition walk(uint32_t direction, /* step code; 0 ... 3 are the four neighbours */
               int32_t x,          /* first coordinate of the start */
               int32_t y           /* second coordinate of the start */
);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DLA_STORAGE_H */
