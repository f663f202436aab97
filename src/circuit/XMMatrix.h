#ifndef VKR_CIRCUIT_XMMATRIX_H
#define VKR_CIRCUIT_XMMATRIX_H

#include <cstddef>
#include <memory>

namespace vkr {

// A dense m x n matrix packed for a fast matrix-vector product: column block b holds the
// columns 4b ... 4b+3, stored per row as one aligned group of four floats (zeros past the
// last column); the groups lie block after block, row after row within a block (group
// b*m + j). The product runs as four-lane multiply-adds over these groups.
// Owns its arrays: not copyable.
class XMMatrix {
public:
    // M is column-major with m rows.
    XMMatrix(const float* M, size_t m, size_t n);
    ~XMMatrix();
    XMMatrix(const XMMatrix&) = delete;
    XMMatrix& operator=(const XMMatrix&) = delete;

    // Repacks in place; the dimensions must be the stored ones.
    void updateMatrix(const float* M, size_t m, size_t n);
    // y(0 ... m-1) = M * x. x and y may be the same array.
    void vectorMultiply(const float* x, float* y, size_t xLength, size_t yLength);
    size_t getM() const { return m; }
    size_t getN() const { return n; }

private:
    struct AlignedFree {
        void operator()(float* p) const;
    };
    using AlignedArray = std::unique_ptr<float[], AlignedFree>;
    static AlignedArray allocate(size_t groups);
    void pack(const float* M);

    AlignedArray packed;
    AlignedArray scratch;
    size_t m;
    size_t n;
    size_t nb;
};

} // namespace vkr

#endif
