/*
 * Tells whether a device folder has an entry whose name begins with "renderD"; a folder that
 * cannot be opened counts as having none.
 */
#include "shell/drawing_policy.hpp"

namespace velmora::shell {

bool gpu_render_node_present(std::filesystem::path const& device_folder)
{
    std::error_code failure;
    std::filesystem::directory_iterator entries(device_folder, failure);
    if (failure)
        return false;
    for (auto const& entry : entries) {
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

} // namespace velmora::shell
