// Growable byte array for socket input, framed output and device screen dumps.
// Growth is exact on append (capacity becomes size + count, no headroom). The
// device connection takes a screen dump as complete by its size (12,000
// bytes), never by its capacity. Single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <wx/string.h>

class ByteBuffer {
public:
    ByteBuffer();
    explicit ByteBuffer(uint64_t capacity);
    ByteBuffer(const void* data, uint64_t size);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ~ByteBuffer();

    // Null while empty, even with capacity reserved.
    uint8_t* GetData() const { return m_size ? m_start : nullptr; }
    uint64_t GetSize() const { return m_size; }
    uint64_t GetCapacity() const { return m_capacity; }

    void Reserve(uint64_t n);
    void Resize(uint64_t n);
    void Clear() { m_size = 0; }
    void Erase(uint64_t position, uint64_t count);
    void AppendBytes(const void* data, uint64_t count);
    void Append(const void* data, uint64_t count);
    void AppendUTF8(const wxString& text);
    void PushBack(uint8_t byte);

private:
    uint8_t* m_start = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
};
