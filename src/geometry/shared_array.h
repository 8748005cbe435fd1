// A read-only array whose elements are shared by every copy: a mesh's
// vertices and triangles, built once and then held by the scene on screen
// and the next scene read alike. Reading an element costs what it costs in
// a std::vector.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

template <class T>
class SharedArray {
  public:
    SharedArray() = default;
    explicit SharedArray(std::vector<T>&& items)
        : owner(std::make_shared<const std::vector<T>>(std::move(items))), first(owner->data()),
          count(owner->size()) {}

    const T& operator[](size_t i) const { return first[i]; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
    // A copy of the elements, to build a changed array from.
    std::vector<T> copy() const { return std::vector<T>(begin(), end()); }
    void clear() { *this = SharedArray(); }

  private:
    std::shared_ptr<const std::vector<T>> owner;
    const T* first = nullptr;
    size_t count = 0;
};
