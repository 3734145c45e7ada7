#pragma once
// Where the ENEX readers pull their bytes from: an open file, or bytes in
// memory (tests, fuzzing).

#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace velmora::enex {

// A read gives the number of bytes placed in the buffer (0 only at the end of
// the input) or the text of a read failure.
using ReadOutcome = std::variant<std::size_t, std::string>;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills at most buffer.size() bytes; blocks until at least one byte, the
    // end of input or a failure.
    virtual ReadOutcome read(std::span<char> buffer) = 0;
};

// Views bytes owned by the caller, who keeps them alive while reading.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes);
    ReadOutcome read(std::span<char> buffer) override;

private:
    std::string_view m_remaining;
};

// Owns a file opened for reading; the file is closed when the source goes.
class FileSource final : public ByteSource {
public:
    // The error carries the system's reason (message() is the text to show).
    static boost::system::result<FileSource, std::error_code> open(std::filesystem::path const& path);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(FileSource const&) = delete;
    FileSource& operator=(FileSource const&) = delete;
    ~FileSource() override;

    ReadOutcome read(std::span<char> buffer) override;

private:
    explicit FileSource(std::FILE* file);
    std::FILE* m_file = nullptr;
};

} // namespace velmora::enex
