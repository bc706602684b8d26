#include "shell/base/ByteQueue.h"

#include "shell/base/BaseError.h"
#include "shell/base/Threads.h"

#include <cstring>
#include <new>
#include <optional>

namespace corvel {

namespace {
// Holds the queue's lock, when it has one, for the guard's scope.
class QueueLock
{
public:
    explicit QueueLock(CXMutex *mutex)
    {
        if (mutex)
            mutex_lock(mutex);
        m_guard.emplace(mutex);
    }

private:
    std::optional<CXMutexGuard> m_guard;
};
} // namespace

CByteQueue::CByteQueue(bool threadSafe)
{
    if (threadSafe)
        m_lock.reset(mutex_create());
}

CByteQueue::~CByteQueue()
{
    Clear();
}

CByteQueue::Block CByteQueue::makeBlock(const void *bytes, size_t count)
{
    Block block;
    block.data.reset(new (std::nothrow) uint8_t[count]);
    if (!block.data)
        raise_error(kErrorNoMemory, "No enough memory");
    std::memcpy(block.data.get(), bytes, count);
    block.size = count;
    return block;
}

void CByteQueue::PushBack(const void *bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    Block block = makeBlock(bytes, count);
    QueueLock lock(m_lock.get());
    m_blocks.push_back(std::move(block));
    m_total += count;
}

void CByteQueue::PushFront(const void *bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    Block block = makeBlock(bytes, count);
    QueueLock lock(m_lock.get());
    m_blocks.push_front(std::move(block));
    m_total += count;
}

size_t CByteQueue::Read(void *destination, size_t wanted)
{
    QueueLock lock(m_lock.get());
    auto *out = static_cast<uint8_t *>(destination);
    size_t taken = 0;
    while (taken < wanted && !m_blocks.empty()) {
        Block &front = m_blocks.front();
        const size_t unread = front.size - front.readOffset;
        const size_t step = std::min(unread, wanted - taken);
        if (out)
            std::memcpy(out + taken, front.data.get() + front.readOffset, step);
        taken += step;
        if (step == unread)
            m_blocks.pop_front();
        else
            front.readOffset += step;
    }
    m_total -= taken;
    return taken;
}

uint64_t CByteQueue::GetSize() const
{
    QueueLock lock(m_lock.get());
    return m_total;
}

void CByteQueue::Clear()
{
    QueueLock lock(m_lock.get());
    m_blocks.clear();
    m_total = 0;
}

} // namespace corvel
