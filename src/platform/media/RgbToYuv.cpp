/*
 * Converts packed RGB to I420 or NV12 with a plain, an SSSE3 or an AVX2 kernel, and runs jobs in
 * slices over a small thread pool. convertRows gathers the rows each pair needs, repeating edge
 * rows, and convertPair lets the chosen vector kernel do as many whole blocks as fit. The vector
 * functions return where they stopped and the plain loops finish the row from there, so both must
 * compute identical bytes or a seam would show. The pool keeps its job pointer, generation and
 * pending count under one mutex, and run must return before it is called again.
 */
#include "platform/media/RgbToYuv.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <pthread.h>

namespace RgbToYuv {

namespace {

// Limited-range coefficients in 1/256, each row summing to 220 (luma) or 0 (chroma),
// so white gives 235 and grey gives 128 exactly.
struct Coefficients
{
    int yR, yG, yB;
    int uR, uG, uB;
    int vR, vG, vB;
};
// The two sets give visibly different bytes, so the choice has to match what the player assumes:
// pure green has luma 144 with BT.601 and 172 with BT.709.
constexpr Coefficients kBT601{66, 129, 25, -38, -74, 112, 112, -94, -18};
constexpr Coefficients kBT709{47, 157, 16, -26, -86, 112, 112, -102, -10};

// The four source rows a row pair needs and where its output goes.
struct RowPair
{
    // At the picture's edges these pointers repeat a row instead of being null, so the chroma
    // filters need no edge cases.
    const uint8_t *above;
    const uint8_t *top;
    const uint8_t *bottom;
    const uint8_t *below;
    uint8_t *y0;
    uint8_t *y1; // null for the odd last row
    uint8_t *u;
    // Null for NV12, where both chroma values go through u.
    uint8_t *v;
};

// ---- The plain kernel: the reference --------------------------------------------

template <int R, int B>
void lumaScalar(const uint8_t *__restrict source, uint8_t *__restrict target, int from, int width, const Coefficients &k)
{
    // Starts at the pixel where the vector kernel stopped, or at 0 when none ran.
    for (int x = from; x < width; ++x) {
        const uint8_t *p = source + 4 * x;
        target[x] = uint8_t(((k.yR * p[R] + k.yG * p[1] + k.yB * p[B] + 128) >> 8) + 16);
    }
}

template <int R, int B>
void chromaScalar(const RowPair &rows, Layout layout, int width, int from, const Coefficients &k)
{
    // Rounded up so that an odd last column gets a chroma sample too. With width 5 there are 3
    // samples, and for c = 2 both i and j are 16, so pixel 4 is counted twice.
    const int chromaWidth = (width + 1) / 2;
    for (int c = from; c < chromaWidth; ++c) {
        const int i = 8 * c;
        const int j = 4 * std::min(2 * c + 1, width - 1); // an odd last pixel stands for its missing neighbour
        const auto sum = [&](int ch) {
            return rows.above[i + ch] + rows.above[j + ch] +
                   3 * (rows.top[i + ch] + rows.top[j + ch] + rows.bottom[i + ch] + rows.bottom[j + ch]) +
                   rows.below[i + ch] + rows.below[j + ch];
        };
        // The weights of the eight pixels add up to 16, hence the rounding by 8 and the shift by
        // 4.
        const int r = (sum(R) + 8) >> 4;
        const int g = (sum(1) + 8) >> 4;
        const int b = (sum(B) + 8) >> 4;
        // The sum can be negative and the shift rounds it down. Pure red with BT.601 gives -9690 +
        // 128 = -9562, which shifts to -38 and ends as 90.
        const auto u = uint8_t(((k.uR * r + k.uG * g + k.uB * b + 128) >> 8) + 128);
        const auto v = uint8_t(((k.vR * r + k.vG * g + k.vB * b + 128) >> 8) + 128);
        if (layout == Layout::NV12) {
            rows.u[2 * c] = u;
            rows.u[2 * c + 1] = v;
        } else {
            rows.u[c] = u;
            rows.v[c] = v;
        }
    }
}

// ---- Vector kernels ----------------------------------------------------------------
// Pixels are widened to 16 bits and multiplied with pmaddwd, so every product and sum is
// exact in 32 bits; the shifts are the plain kernel's (arithmetic, rounding down).

// A pixel's coefficients in its memory order (B, G, R, A or R, G, B, A), alpha zero.
struct PixelWeights
{
    short first, second, third;
};

// Puts the red and blue coefficients where those bytes lie in memory, so one vector kernel serves
// both byte orders without shuffling pixels.
PixelWeights weights(bool redFirst, int r, int g, int b)
{
    return redFirst ? PixelWeights{short(r), short(g), short(b)} : PixelWeights{short(b), short(g), short(r)};
}

__attribute__((target("ssse3"))) __m128i vector128(PixelWeights w)
{
    // Two copies, because a register holds two pixels once their bytes are widened to 16 bits.
    return _mm_setr_epi16(w.first, w.second, w.third, 0, w.first, w.second, w.third, 0);
}

// Converts whole blocks of 16 pixels and returns the first pixel left over, so it never reads or
// writes past width. A width of 37 returns 32, and the plain loop does the last 5.
__attribute__((target("ssse3"))) int lumaSsse3(const uint8_t *source, uint8_t *target, int width, __m128i weights)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(128);
    const __m128i offset = _mm_set1_epi16(16);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i sums[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 4 * (x + 4 * q)));
            // Each pixel yields two partial sums, first plus second channel and third channel plus
            // nothing for alpha; the horizontal add below joins them and leaves four pixels in
            // order.
            const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
            const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
            sums[q] = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(a, b), round), 8);
        }
        // The shifted sums lie between 0 and 219, so neither the signed packing nor the unsigned
        // one after the offset ever clips.
        const __m128i low = _mm_add_epi16(_mm_packs_epi32(sums[0], sums[1]), offset);
        const __m128i high = _mm_add_epi16(_mm_packs_epi32(sums[2], sums[3]), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + x), _mm_packus_epi16(low, high));
    }
    return x;
}

// The filtered colour of two chroma samples (four pixels from `offset` in every row), as
// 16-bit B, G, R, A (or R, G, B, A) of the first sample and then of the second.
// The filtered colour of two chroma samples (four pixels from `offset` in every row), as
// 16-bit B, G, R, A (or R, G, B, A) of the first sample and then of the second.
__attribute__((target("ssse3"))) __m128i chromaColours128(const RowPair &rows, int offset)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.above + offset));
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.top + offset));
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.bottom + offset));
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.below + offset));
    // Pixels 0, 1 and pixels 2, 3, weighted 1, 3, 3, 1 over the rows.
    const __m128i middleLow = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
    const __m128i middleHigh = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
    // Three times the middle rows is made as m + 2m by additions. The largest value, 8 * 255 =
    // 2040 per pixel, fits 16 bits easily.
    const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(above, zero), _mm_unpacklo_epi8(below, zero)),
                                      _mm_add_epi16(middleLow, _mm_add_epi16(middleLow, middleLow)));
    const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(above, zero), _mm_unpackhi_epi8(below, zero)),
                                       _mm_add_epi16(middleHigh, _mm_add_epi16(middleHigh, middleHigh)));
    // Low holds pixels 0 and 1, high holds 2 and 3. Regrouping by 64-bit halves gives (0, 2) and
    // (1, 3), whose sum is the pairs 0 + 1 and 2 + 3.
    const __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
    // A logical shift will do here, as the sums are never negative and reach at most 4088.
    return _mm_srli_epi16(_mm_add_epi16(pairs, _mm_set1_epi16(8)), 4);
}

// Four pmaddwd results (two samples each) to eight rounded, offset 16-bit samples.
__attribute__((target("ssse3"))) __m128i finishChroma128(const __m128i *m)
{
    const __m128i round = _mm_set1_epi32(128);
    // Every input holds two partial sums for each of its two samples, so one horizontal add turns
    // two inputs into four finished sums.
    const __m128i first = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(m[0], m[1]), round), 8);
    const __m128i second = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(m[2], m[3]), round), 8);
    // Before the offset the samples run from -112 to 112, so the packing to 16 bits has to be
    // signed; afterwards they lie in 16 to 240.
    return _mm_add_epi16(_mm_packs_epi32(first, second), _mm_set1_epi16(128));
}

// Works on blocks of 8 samples, which is 16 pixels of each row, and returns the first sample left
// over. `pairs` must count only samples with both pixels present, since the loads take whole
// pairs.
__attribute__((target("ssse3"))) int chromaSsse3(const RowPair &rows, Layout layout, int pairs, __m128i uWeights,
                                                 __m128i vWeights)
{
    int c = 0;
    for (; c + 8 <= pairs; c += 8) {
        __m128i u[4], v[4];
        for (int q = 0; q < 4; ++q) {
            // The offset is in bytes: sample c begins at pixel 2c, and each load covers four
            // pixels, or two samples.
            const __m128i colours = chromaColours128(rows, 4 * (2 * c + 4 * q));
            u[q] = _mm_madd_epi16(colours, uWeights);
            v[q] = _mm_madd_epi16(colours, vWeights);
        }
        const __m128i u16 = finishChroma128(u), v16 = finishChroma128(v);
        if (layout == Layout::NV12) {
            // Interleaving the 16-bit values first makes the packed bytes come out as U, V, U, V,
            // 16 bytes for 8 samples.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.u + 2 * c),
                             _mm_packus_epi16(_mm_unpacklo_epi16(u16, v16), _mm_unpackhi_epi16(u16, v16)));
        } else {
            // Packing a register with itself repeats the 8 bytes, and only the lower half is
            // stored, so nothing is written beyond this block.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.u + c), _mm_packus_epi16(u16, u16));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.v + c), _mm_packus_epi16(v16, v16));
        }
    }
    return c;
}

// AVX2: the same steps on eight pixels per load. Packing works within 128-bit lanes;
// one permutation puts the results back in order.

__attribute__((target("avx2"))) __m256i vector256(PixelWeights w)
{
    return _mm256_setr_epi16(w.first, w.second, w.third, 0, w.first, w.second, w.third, 0, w.first, w.second, w.third, 0,
                             w.first, w.second, w.third, 0);
}

// After lane-wise packing the eight 32-bit groups stand as 0, 2, 4, 6 in the lower lane and 1, 3,
// 5, 7 in the upper. Taking positions 0, 4, 1, 5 and so on restores 0 to 7. It fits both packed
// luma (four bytes a group) and packed chroma (two 16-bit samples a group).
__attribute__((target("avx2"))) __m256i inOrder(__m256i packed)
{
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Takes blocks of 32 pixels and returns the first pixel left over. The order is wrong across lanes
// until the single permutation at the store.
__attribute__((target("avx2"))) int lumaAvx2(const uint8_t *source, uint8_t *target, int width, __m256i weights)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i offset = _mm256_set1_epi16(16);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i sums[4];
        for (int q = 0; q < 4; ++q) {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + 4 * (x + 8 * q)));
            const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);
            const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);
            sums[q] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), round), 8);
        }
        const __m256i low = _mm256_add_epi16(_mm256_packs_epi32(sums[0], sums[1]), offset);
        const __m256i high = _mm256_add_epi16(_mm256_packs_epi32(sums[2], sums[3]), offset);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + x), inOrder(_mm256_packus_epi16(low, high)));
    }
    return x;
}

// Gives four samples per call, already in order: the lower lane holds samples 0 and 1, the upper
// lane 2 and 3.
__attribute__((target("avx2"))) __m256i chromaColours256(const RowPair &rows, int offset)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.above + offset));
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.top + offset));
    const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.bottom + offset));
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows.below + offset));
    const __m256i middleLow = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i middleHigh = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    const __m256i low =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(above, zero), _mm256_unpacklo_epi8(below, zero)),
                         _mm256_add_epi16(middleLow, _mm256_add_epi16(middleLow, middleLow)));
    const __m256i high =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(above, zero), _mm256_unpackhi_epi8(below, zero)),
                         _mm256_add_epi16(middleHigh, _mm256_add_epi16(middleHigh, middleHigh)));
    const __m256i pairs = _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    return _mm256_srli_epi16(_mm256_add_epi16(pairs, _mm256_set1_epi16(8)), 4);
}

__attribute__((target("avx2"))) __m256i finishChroma256(const __m256i *m)
{
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i first = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[0], m[1]), round), 8);
    const __m256i second = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m[2], m[3]), round), 8);
    // Ordering the samples here, not at the stores, lets both layouts in chromaAvx2 rely on
    // samples 0 to 7 being in the lower lane and 8 to 15 in the upper.
    return inOrder(_mm256_add_epi16(_mm256_packs_epi32(first, second), _mm256_set1_epi16(128)));
}

// Same contract as chromaSsse3, but with blocks of 16 samples, or 32 pixels of each row.
__attribute__((target("avx2"))) int chromaAvx2(const RowPair &rows, Layout layout, int pairs, __m256i uWeights,
                                               __m256i vWeights)
{
    int c = 0;
    for (; c + 16 <= pairs; c += 16) {
        __m256i u[4], v[4];
        for (int q = 0; q < 4; ++q) {
            const __m256i colours = chromaColours256(rows, 4 * (2 * c + 8 * q));
            u[q] = _mm256_madd_epi16(colours, uWeights);
            v[q] = _mm256_madd_epi16(colours, vWeights);
        }
        const __m256i u16 = finishChroma256(u), v16 = finishChroma256(v);
        if (layout == Layout::NV12) {
            // No permutation is needed: unpacking splits each lane's samples into halves and
            // packing joins them again in the same lane, so the pairs stay in order.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows.u + 2 * c),
                                _mm256_packus_epi16(_mm256_unpacklo_epi16(u16, v16), _mm256_unpackhi_epi16(u16, v16)));
        } else {
            // Packing the two lanes as separate 128-bit registers avoids the lane shuffle and
            // yields 16 bytes in order.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.u + c),
                             _mm_packus_epi16(_mm256_castsi256_si128(u16), _mm256_extracti128_si256(u16, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.v + c),
                             _mm_packus_epi16(_mm256_castsi256_si128(v16), _mm256_extracti128_si256(v16, 1)));
        }
    }
    return c;
}

// ---- Rows ------------------------------------------------------------------------

// How far a vector kernel got along a row pair; the plain kernel does the rest.
struct Done
{
    // All zero by default, which makes the plain kernel convert the whole row pair.
    int luma0 = 0;
    int luma1 = 0;
    int chroma = 0;
};

// The target attribute permits these instructions in this function alone, so it may run only on a
// processor that has them; convertRows checks that before any kernel is called.
__attribute__((target("ssse3"))) Done pairSsse3(const RowPair &rows, Layout layout, int width, const Coefficients &k,
                                                bool redFirst)
{
    Done done;
    const __m128i y = vector128(weights(redFirst, k.yR, k.yG, k.yB));
    done.luma0 = lumaSsse3(rows.top, rows.y0, width, y);
    if (rows.y1)
        done.luma1 = lumaSsse3(rows.bottom, rows.y1, width, y);
    // width / 2 rounds down and so leaves out the sample of an odd last column, which chromaScalar
    // makes.
    done.chroma = chromaSsse3(rows, layout, width / 2, vector128(weights(redFirst, k.uR, k.uG, k.uB)),
                              vector128(weights(redFirst, k.vR, k.vG, k.vB)));
    return done;
}

__attribute__((target("avx2"))) Done pairAvx2(const RowPair &rows, Layout layout, int width, const Coefficients &k,
                                              bool redFirst)
{
    Done done;
    const __m256i y = vector256(weights(redFirst, k.yR, k.yG, k.yB));
    done.luma0 = lumaAvx2(rows.top, rows.y0, width, y);
    if (rows.y1)
        done.luma1 = lumaAvx2(rows.bottom, rows.y1, width, y);
    done.chroma = chromaAvx2(rows, layout, width / 2, vector256(weights(redFirst, k.uR, k.uG, k.uB)),
                             vector256(weights(redFirst, k.vR, k.vG, k.vB)));
    return done;
}

template <int R, int B>
void convertPair(const RowPair &rows, Layout layout, int width, const Coefficients &k, Kernel kernel, bool redFirst)
{
    // Chroma samples with both pixels present go to the vector kernels (width / 2 of them).
    Done done;
    // The template arguments and redFirst must describe the same byte order, as the plain loops
    // use the former and the vector kernels the latter.
    if (kernel == Kernel::AVX2)
        done = pairAvx2(rows, layout, width, k, redFirst);
    else if (kernel == Kernel::SSSE3)
        done = pairSsse3(rows, layout, width, k, redFirst);
    lumaScalar<R, B>(rows.top, rows.y0, done.luma0, width, k);
    if (rows.y1)
        lumaScalar<R, B>(rows.bottom, rows.y1, done.luma1, width, k);
    chromaScalar<R, B>(rows, layout, width, done.chroma, k);
}

// Asks the processor at run time, so one build can carry all the kernels.
bool supported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return true;
    case Kernel::SSSE3:
        return __builtin_cpu_supports("ssse3");
    case Kernel::AVX2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

} // namespace

Matrix matrixForHeight(int height)
{
    return height >= 720 ? Matrix::BT709 : Matrix::BT601;
}

const char *kernelName(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return "scalar";
    case Kernel::SSSE3:
        return "ssse3";
    case Kernel::AVX2:
        return "avx2";
    }
    return "?";
}

// The order from slowest to fastest matters, because bestKernel takes the last entry. The plain
// kernel is always supported, so the list is never empty.
std::vector<Kernel> availableKernels()
{
    std::vector<Kernel> kernels;
    for (const Kernel kernel : {Kernel::Scalar, Kernel::SSSE3, Kernel::AVX2}) {
        if (supported(kernel))
            kernels.push_back(kernel);
    }
    return kernels;
}

Kernel bestKernel()
{
    // A local static is initialised once even if several threads make the first call together.
    static const Kernel best = availableKernels().back();
    return best;
}

void convertRows(const Source &source, Layout layout, Matrix matrix, const Planes &target, int firstRow, int endRow,
                 Kernel kernel)
{
    const Coefficients &k = matrix == Matrix::BT709 ? kBT709 : kBT601;
    // An explicitly requested kernel may be missing on this processor; falling back avoids an
    // illegal instruction and gives the same bytes.
    if (!supported(kernel))
        kernel = Kernel::Scalar;
    // Lets the last slice pass a rounded-up end: with height 5 and endRow 6 the loop takes rows 0,
    // 2 and 4.
    endRow = std::min(endRow, source.height);
    const std::ptrdiff_t stride = source.stride;
    for (int row = firstRow; row < endRow; row += 2) {
        RowPair rows{};
        rows.top = source.pixels + row * stride;
        // Tested against the picture's height, not endRow, so neighbouring rows outside the slice
        // are still used. For row 4 of 5 there is no bottom row: top stands in for bottom and
        // below, and weighs 7 of 8 against row 3.
        const bool hasBottom = row + 1 < source.height;
        rows.bottom = hasBottom ? rows.top + stride : rows.top;
        rows.above = row > 0 ? rows.top - stride : rows.top;
        rows.below = row + 2 < source.height ? rows.bottom + stride : rows.bottom;
        rows.y0 = target.y + std::ptrdiff_t(row) * target.yStride;
        rows.y1 = hasBottom ? rows.y0 + target.yStride : nullptr;
        // One chroma row serves two luma rows. An odd firstRow would pair the wrong rows and break
        // this mapping.
        rows.u = target.u + std::ptrdiff_t(row / 2) * target.uStride;
        rows.v = layout == Layout::I420 ? target.v + std::ptrdiff_t(row / 2) * target.vStride : nullptr;
        if (source.redFirst)
            convertPair<0, 2>(rows, layout, source.width, k, kernel, true);
        else
            convertPair<2, 0>(rows, layout, source.width, k, kernel, false);
    }
}

} // namespace RgbToYuv

SliceRunner::SliceRunner(int threads)
{
    // Numbering starts at 1 because the caller of run takes slice 0. With one thread or fewer no
    // worker is made.
    for (int slice = 1; slice < threads; ++slice)
        m_workers.emplace_back([this, slice] {
            // Named apart from the thread that made the runner, whose name it would inherit.
            char name[16];
            // Linux limits thread names to 16 bytes including the terminating null, and snprintf
            // cuts a longer one to fit.
            std::snprintf(name, sizeof name, "yuv.slice.%d", slice);
            pthread_setname_np(pthread_self(), name);
            work(slice);
        });
}

SliceRunner::~SliceRunner()
{
    {
        // Set under the mutex so that a worker between its check and its sleep cannot miss the
        // change; joining then keeps the members alive until the last worker has left.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_start.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void SliceRunner::run(const std::function<void(int, int)> &job)
{
    const int count = threads();
    // Without workers the job runs directly, with no locking.
    if (count == 1) {
        job(0, 1);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The job is borrowed, not copied. That holds because run waits for every worker before it
        // returns.
        m_job = &job;
        m_pending = count - 1;
        ++m_generation;
    }
    m_start.notify_all();
    job(0, count);
    std::unique_lock lock(m_mutex);
    // Taking the mutex again also makes everything the workers wrote visible to the caller.
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_job = nullptr;
}

void SliceRunner::work(int slice)
{
    std::uint64_t seen = 0;
    while (true) {
        const std::function<void(int, int)> *job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            // The generation, not the wake-up itself, tells a worker there is work. One that
            // starts late sees 1 against its 0 and still joins in, while one that has finished
            // sleeps until the next run.
            m_start.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
            job = m_job;
        }
        (*job)(slice, threads());
        // The count falls only after the job has returned, and the last worker to finish wakes the
        // caller.
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0)
            m_done.notify_one();
    }
}
