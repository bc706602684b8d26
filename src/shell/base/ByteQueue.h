#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// A first-in, first-out queue of bytes kept as separately allocated blocks.
namespace corvel {

class CXMutex;

class CByteQueue
{
public:
    // With `threadSafe`, every operation holds a recursive lock for its whole length.
    explicit CByteQueue(bool threadSafe = false);
    ~CByteQueue();
    CByteQueue(const CByteQueue &) = delete;
    CByteQueue &operator=(const CByteQueue &) = delete;

    // Copy the bytes into a new block; nothing for null bytes or a count of 0.
    // Raise 10021007 "No enough memory" when no block can be had.
    void PushBack(const void *bytes, size_t count);
    // The block is read before everything queued so far.
    void PushFront(const void *bytes, size_t count);
    // Takes up to `wanted` bytes; a null destination drops them.
    size_t Read(void *destination, size_t wanted);
    uint64_t GetSize() const;
    void Clear();

private:
    struct Block
    {
        std::unique_ptr<uint8_t[]> data;
        size_t readOffset = 0;
        size_t size = 0;
    };

    Block makeBlock(const void *bytes, size_t count);

    std::deque<Block> m_blocks;
    uint64_t m_total = 0;
    std::unique_ptr<CXMutex> m_lock;
};

} // namespace corvel
