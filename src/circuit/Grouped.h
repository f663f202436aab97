#ifndef VKR_CIRCUIT_GROUPED_H
#define VKR_CIRCUIT_GROUPED_H

#include <cstddef>
#include <type_traits>
#include <vector>

namespace vkr {

// Elements [first, last) of an array, read in place.
template <typename T>
struct Range {
    Range() = default;
    Range(T* begin, T* end) : first(begin), last(end) {}
    // A range of T is also one of const T.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Range(const Range<U>& other) : first(other.first), last(other.last) {}

    T* first = nullptr;
    T* last = nullptr;
    T* begin() const { return first; }
    T* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    bool empty() const { return first == last; }
};

// One flat list cut into consecutive groups, one group per item (per component, say): add
// the item's elements, then close its group. group(i) is item i's range of the list, valid
// until the list changes again.
template <typename T>
class Grouped {
public:
    void clear() {
        elements.clear();
        starts.assign(1, 0);
    }
    void add(const T& element) { elements.push_back(element); }
    void closeGroup() { starts.push_back(elements.size()); }

    std::size_t groups() const { return starts.size() - 1; }
    Range<const T> group(std::size_t i) const {
        return {elements.data() + starts[i], elements.data() + starts[i + 1]};
    }
    Range<T> group(std::size_t i) { return {elements.data() + starts[i], elements.data() + starts[i + 1]}; }
    // Where item i's group begins in the whole list.
    std::size_t start(std::size_t i) const { return starts[i]; }
    const std::vector<T>& all() const { return elements; }
    std::vector<T>& all() { return elements; }

private:
    std::vector<T> elements;
    std::vector<std::size_t> starts = {0};
};

} // namespace vkr

#endif
