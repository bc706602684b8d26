/*
 * Checks the byte queue, the aligned allocation functions and small value and rectangle helpers.
 * The queue keeps pushed blocks in order and hands them out as one stream of bytes, so a read may
 * end inside a block and the next one continues there. Aligned blocks are released with
 * aligned_free, and a successful aligned_realloc replaces the old pointer.
 */
#include "shell/base/ByteQueue.h"
#include "shell/base/MemoryFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

using namespace corvel;

TEST(CByteQueue, ReadsAcrossBlocksInOrder)
{
    CByteQueue queue;
    const char first[] = {1, 2, 3};
    const char second[] = {4, 5};
    queue.PushBack(first, 3);
    queue.PushBack(second, 2);
    EXPECT_EQ(queue.GetSize(), 5u);
    char out[10] = {};
    // Takes the whole first block and one byte of the second, leaving one byte. The next read asks
    // for 10 and gets just that one, and an empty queue returns 0 instead of waiting.
    EXPECT_EQ(queue.Read(out, 4), 4u);
    EXPECT_EQ(std::vector<char>(out, out + 4), (std::vector<char>{1, 2, 3, 4}));
    EXPECT_EQ(queue.GetSize(), 1u);
    EXPECT_EQ(queue.Read(out, 10), 1u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(queue.Read(out, 10), 0u);
}

TEST(CByteQueue, FrontBlockComesOutFirst)
{
    CByteQueue queue;
    queue.PushBack("world", 5);
    queue.PushFront("hello ", 6);
    char out[16] = {};
    // The 11 bytes carry no terminator. The zero-filled buffer supplies it for the string
    // comparison.
    EXPECT_EQ(queue.Read(out, sizeof out), 11u);
    EXPECT_STREQ(out, "hello world");
}

TEST(CByteQueue, NullDestinationDropsAndEmptyPushesChangeNothing)
{
    CByteQueue queue;
    queue.PushBack("abcd", 0);
    queue.PushBack(nullptr, 4);
    EXPECT_EQ(queue.GetSize(), 0u);
    queue.PushBack("abcd", 4);
    // A null destination still consumes: "ab" is dropped and counted, so the next read starts at
    // "cd".
    EXPECT_EQ(queue.Read(nullptr, 2), 2u);
    char out[4] = {};
    EXPECT_EQ(queue.Read(out, 4), 2u);
    EXPECT_EQ(std::string(out, 2), "cd");
    queue.PushBack("xy", 2);
    queue.Clear();
    EXPECT_EQ(queue.GetSize(), 0u);
    EXPECT_EQ(queue.Read(out, 4), 0u);
}

TEST(CByteQueue, ThreadSafeQueueLosesNothing)
{
    // The flag asks for a queue that several threads may use at once. Four writers push 2000
    // blocks of 3 bytes, 24000 bytes in all, while this thread reads.
    CByteQueue queue(true);
    constexpr int kPerWriter = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < kPerWriter; ++i)
                queue.PushBack("abc", 3);
        });
    size_t read = 0;
    // Seven is not a multiple of the block size 3, so reads regularly stop in the middle of a
    // block.
    char buffer[7];
    while (read < 4u * kPerWriter * 3) {
        read += queue.Read(buffer, sizeof buffer);
        // Read returns 0 when the writers are behind, so the loop gives them a turn before it
        // tries again.
        std::this_thread::yield();
    }
    for (auto &writer : writers)
        writer.join();
    EXPECT_EQ(read, 4u * kPerWriter * 3);
    EXPECT_EQ(queue.GetSize(), 0u);
}

TEST(AlignedMemory, AlignmentAndRealloc)
{
    for (size_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
        void *block = aligned_malloc(100, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        // Writes the full 100 bytes, since the requested size must be usable after the start has
        // been moved to an aligned address.
        std::memset(block, 0xAB, 100);
        aligned_free(block);
    }
    // Alignment 0 is accepted and still gives a block.
    void *any = aligned_malloc(10, 0);
    ASSERT_NE(any, nullptr);
    aligned_free(any);

    auto *bytes = static_cast<unsigned char *>(aligned_malloc(64, 32));
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // The arguments are the block, the new size, then the new alignment. Shrinking from 64 to 16
    // bytes keeps the first 16, and the alignment may change from 32 to 64 in the same call.
    auto *smaller = static_cast<unsigned char *>(aligned_realloc(bytes, 16, 64));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(smaller) % 64, 0u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(smaller[i], i);
    auto *larger = static_cast<unsigned char *>(aligned_realloc(smaller, 256, 16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(larger[i], i);
    aligned_free(larger);
    // With no old block the call acts as a plain allocation.
    void *fresh = aligned_realloc(nullptr, 8, 8);
    EXPECT_NE(fresh, nullptr);
    aligned_free(fresh);
}

TEST(AlignedMemory, FailedAllocationsKeepTheOldBlock)
{
    const size_t huge = std::numeric_limits<size_t>::max() - 8;
    EXPECT_EQ(aligned_malloc(huge, 64), nullptr); // the size sum would overflow
    auto *bytes = static_cast<char *>(aligned_malloc(4, 8));
    std::memcpy(bytes, "keep", 4);
    // Adding the alignment of 64 to a size 8 below the maximum would wrap round to a small number,
    // so the call must refuse. On failure the caller still owns the old block, contents intact,
    // and has to free it.
    EXPECT_EQ(aligned_realloc(bytes, huge, 64), nullptr);
    EXPECT_EQ(std::string(bytes, 4), "keep");
    aligned_free(bytes);
}

TEST(ValueFunctions, PackingTable)
{
    // The low part comes first: 0x34 and 0x12 make 0x1234.
    EXPECT_EQ(make_word(0x34, 0x12), 0x1234u);
    EXPECT_EQ(make_long(0x5678, 0x1234), 0x12345678u);
    EXPECT_EQ(hi_word(0x12345678), 0x1234u);
    EXPECT_EQ(lo_word(0x12345678), 0x5678u);
    // Only the lowest 8 bits are shifted out and the rest is kept, so 0x12345 gives 0x123 rather
    // than 0x23.
    EXPECT_EQ(hi_byte(0x12345), 0x123u);
    EXPECT_EQ(lo_byte(0x12345), 0x45u);
    EXPECT_DOUBLE_EQ(deg_to_rad(180), 3.141592653589793);
    const int32_t values[] = {3, -1, 7};
    EXPECT_TRUE(int_in_array(-1, values, 3));
    EXPECT_FALSE(int_in_array(8, values, 3));
    EXPECT_FALSE(int_in_array(3, values, 0));
    EXPECT_FALSE(int_in_array(3, nullptr, 3));
    const CRectF rect = make_rect_f(1, -2, 3, 4);
    EXPECT_EQ(rect.left, 1.0f);
    EXPECT_EQ(rect.top, -2.0f);
    EXPECT_EQ(rect.right, 3.0f);
    EXPECT_EQ(rect.bottom, 4.0f);
}

TEST(FitAspectRect, BarsAboveAndBelowOrBeside)
{
    auto same = [](const CRectF &r, float l, float t, float rr, float b) {
        return r.left == l && r.top == t && r.right == rr && r.bottom == b;
    };
    const CRectF square = make_rect_f(0, 0, 100, 100);
    CRectF first{}, second{};
    // At width 100 a 16:9 picture is 56.25 high, which leaves 21.875 above it. The edges 21.875
    // and 78.125 are expected as whole numbers, 21 and 78, and the two bars fill exactly what is
    // left.
    EXPECT_TRUE(same(fit_aspect_rect(16, 9, square, &first, &second), 0, 21, 100, 78));
    EXPECT_TRUE(same(first, 0, 0, 100, 21));
    EXPECT_TRUE(same(second, 0, 78, 100, 100));

    EXPECT_TRUE(same(fit_aspect_rect(9, 16, square, &first, &second), 21, 0, 78, 100));
    EXPECT_TRUE(same(first, 0, 0, 21, 100));
    EXPECT_TRUE(same(second, 78, 0, 100, 100));

    const CRectF marker{1, 2, 3, 4};
    first = marker;
    // A zero side has no ratio, so the whole area comes back and the bar rectangle keeps its old
    // contents. Null bar pointers are allowed.
    EXPECT_TRUE(same(fit_aspect_rect(0, 9, square, &first, nullptr), 0, 0, 100, 100));
    EXPECT_TRUE(same(first, 1, 2, 3, 4));
    EXPECT_TRUE(same(fit_aspect_rect(1, 1, square, nullptr, nullptr), 0, 0, 100, 100));
}
