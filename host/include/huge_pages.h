// Large buffers of the command are written once from end to end; backed by
// huge pages where the system offers them on request, they take one page
// fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <utility>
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
template <class T, class A> void reserve_huge(std::vector<T, A> &v, std::size_t count)
{
    v.reserve(count);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
    if (v.empty())
        touch_pages(v.data(), v.capacity() * sizeof(T));
}

// Runs fill(first, last) over parts of [0, count) at once, as many as a
// buffer of `bytes` repays: for writing a large buffer, whose fresh pages are
// then cleared on the threads that write them.
void fill_in_parts(std::size_t count, std::size_t bytes,
                   const std::function<void(std::size_t first, std::size_t last)> &fill);

// An allocator whose construction without a value does nothing, so that a
// vector can be sized at once and its elements made in parts on several
// threads (fill_huge); any other construction is the usual one.
template <class T> struct UnfilledAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U> UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
    template <class U> void construct(U *) noexcept {}
    template <class U, class... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T> using HugeVector = std::vector<T, UnfilledAllocator<T>>;

// Makes `v` hold `count` copies of `value`, made in parts at once.
template <class T> void fill_huge(HugeVector<T> &v, std::size_t count, const T &value)
{
    HugeVector<T>().swap(v);
    v.reserve(count);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
    v.resize(count); // makes nothing yet
    T *data = v.data();
    fill_in_parts(count, count * sizeof(T), [data, &value](std::size_t first, std::size_t last) {
        std::uninitialized_fill(data + first, data + last, value);
    });
}

} // namespace zanbok
