#ifndef VKR_CIRCUIT_STAMPMATRIX_H
#define VKR_CIRCUIT_STAMPMATRIX_H

#include <cstddef>
#include <vector>

namespace vkr {

// A small dense block handed to the context as an array of row pointers. Allocated once
// (zero-filled), rewritten in place.
class StampMatrix {
public:
    StampMatrix(size_t rows, size_t columns) : data(rows * columns, 0.0f), rowPointers(rows) {
        for (size_t r = 0; r < rows; ++r)
            rowPointers[r] = data.data() + r * columns;
    }
    StampMatrix(const StampMatrix&) = delete;
    StampMatrix& operator=(const StampMatrix&) = delete;

    float** get() { return rowPointers.data(); }
    float* operator[](size_t row) { return rowPointers[row]; }

private:
    std::vector<float> data;
    std::vector<float*> rowPointers;
};

} // namespace vkr

#endif
