#pragma once
// Whether the web view should draw with the GPU. Without a GPU render node
// the graphics stack falls back to a software renderer (llvmpipe), and the
// web view's GPU drawing then costs more than its own CPU drawing: every
// start compiles shaders on the processor (seconds with a fresh profile) and
// every frame goes through an emulated GPU.

#include <array>
#include <filesystem>

namespace velmora::shell {

// Where the kernel lists the GPUs' device nodes.
inline constexpr char const* gpu_device_folder = "/dev/dri";

// True when `device_folder` holds a render node ("renderD128" and on): a GPU
// any process may draw with. A missing or unreadable folder holds none.
bool gpu_render_node_present(std::filesystem::path const& device_folder);

// Read once by GTK and WebKitGTK as they start. Without them both set up GPU
// drawing the view never uses when it draws on the processor: GDK picks GL
// visuals while GTK starts, and WebKit checks its DMA-BUF renderer before it
// starts the web process. Each loads the GL driver, and without a GPU the
// software renderer behind it (100-250 ms of the dynamic loader relocating
// LLVM on the test machine), on the road to the first card. WebKit still
// loads it later, while the web process starts beside it.
struct EnvironmentSetting {
    char const* name;
    char const* value;
};
inline constexpr std::array<EnvironmentSetting, 2> processor_drawing_environment { {
    { "GDK_GL", "disable" },
    { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
} };

} // namespace velmora::shell
