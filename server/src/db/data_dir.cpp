/*
 * Joins fixed names to the data directory; only data_dir_layout touches the disk, and it takes its
 * folders from the same path functions.
 */
#include "db/data_dir.hpp"

#include <array>
#include <system_error>

namespace velmora {

std::filesystem::path notes_dir(std::filesystem::path const& data_dir)
{
    return data_dir / "notes";
}

std::filesystem::path media_dir(std::filesystem::path const& data_dir)
{
    return data_dir / "media";
}

std::filesystem::path backups_dir(std::filesystem::path const& data_dir)
{
    return data_dir / "backups";
}

std::filesystem::path database_path(std::filesystem::path const& data_dir)
{
    return data_dir / "server.db";
}

Result<void> data_dir_layout(std::filesystem::path const& data_dir)
{
    std::array const folders { data_dir, notes_dir(data_dir), media_dir(data_dir), backups_dir(data_dir) };
    for (auto const& folder : folders) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // create_directories returns false for a folder that already exists, so the error code has
        // to tell a failure, not the return value.
        if (error)
            return ApiError::Io(error.message());
    }
    return {};
}

} // namespace velmora
