// Reading a stored file whole: the read is sized from the file, so the sizes
// around the first read's request and the growth step are where bytes could
// be lost or left over.

#include "blob/stored_files.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

using test::TempDir;

TEST(ReadWholeFile, ReturnsEveryByteWhateverTheSizeAndRefusesWhatIsNoFile)
{
    TempDir dir;
    for (std::size_t size : { 0u, 1u, 4095u, 65535u, 65536u, 65537u, 300001u }) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + i % 23);
        auto path = dir.path() / ("file-" + std::to_string(size));
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        auto read = blob::read_whole_file(path);
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(*read, bytes) << size;
    }

    auto folder = blob::read_whole_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::error_code(EISDIR, std::system_category()));
    auto missing = blob::read_whole_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
}

} // namespace
} // namespace velmora
