#pragma once
// Whether the web view should draw with the GPU. Without a GPU render node
// the graphics stack falls back to a software renderer (llvmpipe), and the
// web view's GPU drawing then costs more than its own CPU drawing: every
// start compiles shaders on the processor (seconds with a fresh profile) and
// every frame goes through an emulated GPU.

#include <filesystem>

namespace velmora::shell {

// Where the kernel lists the GPUs' device nodes.
inline constexpr char const* gpu_device_folder = "/dev/dri";

// True when `device_folder` holds a render node ("renderD128" and on): a GPU
// any process may draw with. A missing or unreadable folder holds none.
bool gpu_render_node_present(std::filesystem::path const& device_folder);

} // namespace velmora::shell
