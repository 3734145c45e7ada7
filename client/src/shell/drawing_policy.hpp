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

// Set before WebKit starts when the view draws on the processor. WebKit
// checks its DMA-BUF renderer as the web context is made, and the check sets
// up EGL with a GL context (without a GPU: llvmpipe, LLVM loaded, shaders
// compiled) that a view drawing on the processor never uses; the web process
// was started only after it. Without the check the web process starts about
// 200 ms sooner, and the window's own EGL set-up runs while it loads (the
// card 66-117 ms sooner over 20 starts each at load 2-3; nothing to see at
// load 8, where both processors are busy either way).
inline constexpr char const* skip_dmabuf_renderer_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";

} // namespace velmora::shell
