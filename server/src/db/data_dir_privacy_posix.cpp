/*
 * Clears the group and other permission bits of the data directory and its direct entries,
 * reaching each one relative to a single open descriptor of that directory. The directory itself
 * goes first, then whatever readdir lists, and make_private sorts each outcome into the result.
 */
#include "db/data_dir_privacy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr mode_t shared_bits = S_IRWXG | S_IRWXO;

// `name` relative to the open directory `dir_fd`; records the outcome.
void make_private(int dir_fd, char const* name, std::string const& shown, PrivacyRepair& repair)
{
    struct stat info {};
    // The fchmodat below follows links, so a link let through would change its target's mode. An
    // entry gone since it was listed lands in neither list.
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
        return;
    if ((info.st_mode & shared_bits) == 0)
        return;
    // 07777 drops the file type bits: 0644 becomes 0600, 0755 becomes 0700.
    if (::fchmodat(dir_fd, name, info.st_mode & 07777 & ~shared_bits, 0) == 0)
        repair.repaired.push_back(shown);
    else
        repair.failed.push_back(shown);
}

} // namespace

void make_created_files_private()
{
    ::umask(private_umask);
}

PrivacyRepair repair_data_dir_privacy(std::filesystem::path const& data_dir)
{
    PrivacyRepair repair;
    int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return repair;
    make_private(dir_fd, ".", ".", repair);
    // fdopendir takes the descriptor over; a second one stays ours for fchmodat.
    int list_fd = ::dup(dir_fd);
    if (DIR* listing = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr) {
        while (dirent const* entry = ::readdir(listing)) {
            std::string name = entry->d_name;
            // The directory was handled above, and ".." lies outside it.
            if (name != "." && name != "..")
                make_private(dir_fd, entry->d_name, name, repair);
        }
        ::closedir(listing);
    } else if (list_fd >= 0) {
        ::close(list_fd);
    }
    ::close(dir_fd);
    return repair;
}

} // namespace velmora
