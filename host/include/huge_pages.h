// Large buffers of the command are written once from end to end; backed by
// huge pages where the system offers them on request, they take one page
// fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <vector>

namespace zanbok {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes);
// does nothing for smaller buffers or where the system does not offer them.
void advise_huge_pages(const void *data, std::size_t bytes);

// Has the system back the pages of [data, data + bytes) now, a part of them
// on each of several threads: a fresh page is cleared by the thread that
// first writes it, and a large buffer that one thread then fills from end to
// end would clear all of them on that one thread. Writes zero bytes, so only
// into room that holds nothing yet.
void touch_pages(void *data, std::size_t bytes);

// Reserves room for `count` elements and advises huge pages over it, before
// any of it is written; large room is touched on several threads.
template <class T> void reserve_huge(std::vector<T> &v, std::size_t count)
{
    v.reserve(count);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
    if (v.empty())
        touch_pages(v.data(), v.capacity() * sizeof(T));
}

} // namespace zanbok
