// Byte buffer storage: one malloc'd block resized to exact capacities.
#include "app/ByteBuffer.h"
#include <cstdlib>
#include <cstring>
#include <new>

ByteBuffer::ByteBuffer() { Reserve(1024); }

ByteBuffer::ByteBuffer(uint64_t capacity) { Reserve(capacity); }

ByteBuffer::ByteBuffer(const void* data, uint64_t size)
{
    Reserve(size);
    if (data && size)
        AppendBytes(data, size);
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
{
    // Reserves by size, not by the other buffer's capacity, so spare room is not copied.
    Reserve(other.m_size);
    if (other.m_size)
        AppendBytes(other.m_start, other.m_size);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this != &other) {
        // The copy is made before anything is swapped, so a failed allocation leaves this buffer
        // unchanged; the old block is freed with the temporary.
        ByteBuffer copy(other);
        std::swap(m_start, copy.m_start);
        std::swap(m_size, copy.m_size);
        std::swap(m_capacity, copy.m_capacity);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { std::free(m_start); }

void ByteBuffer::Reserve(uint64_t n)
{
    if (n <= m_capacity)
        return;
    // The result goes into a local first, because a failed realloc leaves the old block valid and
    // still owned by m_start.
    void* p = std::realloc(m_start, size_t(n));
    if (!p)
        throw std::bad_alloc();
    m_start = static_cast<uint8_t*>(p);
    m_capacity = n;
}

void ByteBuffer::Resize(uint64_t n)
{
    // Growth is filled with zeros; shrinking only lowers the size and keeps the block.
    if (n > m_size) {
        Reserve(n);
        std::memset(m_start + m_size, 0, size_t(n - m_size));
    }
    m_size = n;
}

void ByteBuffer::Erase(uint64_t position, uint64_t count)
{
    if (count == 0 || position >= m_size)
        return;
    // Cuts the count to what follows position: with 10 bytes, erasing 5 at 8 removes 2.
    if (count > m_size - position)
        count = m_size - position;
    std::memmove(m_start + position, m_start + position + count, size_t(m_size - position - count));
    m_size -= count;
}

void ByteBuffer::AppendBytes(const void* data, uint64_t count)
{
    if (count == 0)
        return;
    // data must not point into this buffer, as Reserve may move the block.
    Reserve(m_size + count);
    std::memcpy(m_start + m_size, data, size_t(count));
    m_size += count;
}

void ByteBuffer::Append(const void* data, uint64_t count)
{
    if (data && count)
        AppendBytes(data, count);
}

void ByteBuffer::AppendUTF8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length())
        AppendBytes(utf8.data(), utf8.length());
}

void ByteBuffer::PushBack(uint8_t byte)
{
    // Doubling keeps repeated single-byte appends cheap, where Reserve alone would grow to the
    // exact size; a capacity of 0 starts at 1.
    if (m_size == m_capacity)
        Reserve(m_capacity ? m_capacity * 2 : 1);
    m_start[m_size++] = byte;
}
