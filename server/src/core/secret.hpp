#pragma once
// Buffers that hold a password or a key. They are overwritten with zeros when
// they go away, whichever way the function holding them returns, so no exit
// path can leave a key behind in freed memory.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace velmora {

// A password as the administrator typed it (bytes, never trimmed).
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text)
        : m_text(std::move(text))
    {
    }
    SecretText(SecretText&& other) noexcept
        : m_text(std::move(other.m_text))
    {
        other.wipe();
    }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_text = std::move(other.m_text);
            other.wipe();
        }
        return *this;
    }
    SecretText(SecretText const&) = delete;
    SecretText& operator=(SecretText const&) = delete;
    ~SecretText() { wipe(); }

    std::string const& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    // Replaces the content, wiping the old one first.
    void assign(std::string text)
    {
        wipe();
        m_text = std::move(text);
    }
    void wipe()
    {
        if (!m_text.empty())
            OPENSSL_cleanse(m_text.data(), m_text.size());
        m_text.clear();
    }

private:
    std::string m_text;
};

// Overwrites `text`'s characters before it is dropped (the request buffers a
// password passed through).
inline void wipe_string(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The 256-bit backup key.
class BackupKey {
public:
    static constexpr std::size_t size = 32;
    BackupKey() = default;
    BackupKey(BackupKey const&) = delete;
    BackupKey& operator=(BackupKey const&) = delete;
    ~BackupKey() { wipe(); }
    unsigned char* data() { return m_bytes.data(); }
    unsigned char const* data() const { return m_bytes.data(); }
    void wipe() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

private:
    std::array<unsigned char, size> m_bytes {};
};

} // namespace velmora
