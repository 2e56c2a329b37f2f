// Buffers of whole pictures are touched page by page as soon as they are
// made; with large pages the system maps them in a few steps instead of
// thousands.
#ifndef ZARNIMG_LARGE_PAGES_H
#define ZARNIMG_LARGE_PAGES_H

#include <cstddef>

// Asks the system to back the whole large pages inside [start, start +
// bytes) with large pages where it can. Only a hint: nothing changes where
// the system has no large pages.
void prefer_large_pages(void* start, size_t bytes);

#endif
