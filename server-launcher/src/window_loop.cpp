#include "window_loop.hpp"

#include "fonts.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>

namespace velmora::launcher {

using namespace std::chrono_literals;

namespace {

// GLFW reports errors through a callback; the last one explains a failed call.
std::string g_last_glfw_error;

void remember_glfw_error(int code, char const* description)
{
    g_last_glfw_error = description != nullptr ? description : ("GLFW error " + std::to_string(code));
}

// Set by GLFW when the window's pixels were lost (shown again, uncovered).
bool g_window_needs_refresh = true;

class GlfwWindowCommands final : public WindowCommands {
public:
    explicit GlfwWindowCommands(GLFWwindow* window)
        : m_window(window)
    {
    }
    bool close_requested() override { return glfwWindowShouldClose(m_window) == GLFW_TRUE; }
    void cancel_close() override { glfwSetWindowShouldClose(m_window, GLFW_FALSE); }
    void set_visible(bool visible) override
    {
        g_window_needs_refresh = true;
        if (visible) {
            // A minimised window is mapped again through the window manager's
            // restore; showing it as well would race that with a second map.
            if (glfwGetWindowAttrib(m_window, GLFW_ICONIFIED) == GLFW_TRUE)
                glfwRestoreWindow(m_window);
            else
                glfwShowWindow(m_window);
        } else {
            glfwHideWindow(m_window);
        }
    }
    void minimize() override { glfwIconifyWindow(m_window); }
    void focus() override { glfwFocusWindow(m_window); }
    // Leaving the loop directly: setting GLFW's close flag would be undone by
    // the application's own close-to-hide handling.
    void close() override { m_leave = true; }
    bool leave() const { return m_leave; }

private:
    GLFWwindow* m_window;
    bool m_leave = false;
};

struct GlfwSession {
    bool initialised = false;
    GLFWwindow* window = nullptr;
    bool imgui = false;
    ~GlfwSession()
    {
        if (imgui) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
        }
        if (window != nullptr)
            glfwDestroyWindow(window);
        if (initialised)
            glfwTerminate();
    }
};

// FNV-1a over what the GPU would be given; equal sums mean an identical picture.
std::uint64_t draw_data_digest(ImDrawData const& data, int width, int height)
{
    std::uint64_t digest = 14695981039346656037ull;
    auto mix = [&](void const* bytes, std::size_t size) {
        auto const* at = static_cast<unsigned char const*>(bytes);
        for (std::size_t i = 0; i < size; ++i)
            digest = (digest ^ at[i]) * 1099511628211ull;
    };
    mix(&width, sizeof width);
    mix(&height, sizeof height);
    for (int list_idx = 0; list_idx < data.CmdListsCount; ++list_idx) {
        ImDrawList const* list = data.CmdLists[list_idx];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (auto const& command : list->CmdBuffer) {
            mix(&command.ClipRect, sizeof command.ClipRect);
            mix(&command.TextureId, sizeof command.TextureId);
            mix(&command.ElemCount, sizeof command.ElemCount);
        }
    }
    return digest;
}

void draw_frame(GLFWwindow* window, WindowApp& app, GuiContext const& gui, GlfwWindowCommands& commands, std::uint64_t& last_digest)
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update(gui, commands);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    // Most frames (five a second, for the uptime) look exactly like the one
    // before; drawing them again would only cost CPU.
    std::uint64_t digest = draw_data_digest(*ImGui::GetDrawData(), width, height);
    if (digest == last_digest && !g_window_needs_refresh)
        return;
    last_digest = digest;
    g_window_needs_refresh = false;
    glViewport(0, 0, width, height);
    auto background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

} // namespace

platform::Result<void> run_window_loop(WindowOptions const& options, AppCreator const& create_app)
{
    glfwSetErrorCallback(remember_glfw_error);
    GlfwSession session;
    if (glfwInit() != GLFW_TRUE)
        return "window system: " + g_last_glfw_error;
    session.initialised = true;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    session.window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (session.window == nullptr)
        return "create window: " + g_last_glfw_error;
    GLFWwindow* window = session.window;
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (!options.icon.pixels.empty()) {
        GLFWimage icon { options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.pixels.data()) };
        glfwSetWindowIcon(window, 1, &icon);
    }
    glfwMakeContextCurrent(window);
    // Frames are paced by events and repaint requests, never by the display.
    glfwSwapInterval(0);

    start_launcher_imgui();
    session.imgui = true;
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 130"))
        return std::string("drawing context: OpenGL 3 is not available");

    GuiContext gui([] { glfwPostEmptyEvent(); });
    std::unique_ptr<WindowApp> app = create_app(gui);
    GlfwWindowCommands commands(window);
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { g_window_needs_refresh = true; });
    std::uint64_t last_digest = 0;

    while (!commands.leave()) {
        draw_frame(window, *app, gui, commands, last_digest);
        if (commands.leave())
            break;
        // The toolkit's own close: only when the application did not cancel it.
        if (glfwWindowShouldClose(window) == GLFW_TRUE)
            break;
        if (auto next = gui.take_next_frame()) {
            auto wait = std::chrono::duration<double>(*next - GuiContext::Clock::now()).count();
            if (wait > 0)
                glfwWaitEventsTimeout(wait);
            else
                glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
    }
    // The application (and the tray icon it holds) goes before the window.
    app.reset();
    return {};
}

} // namespace velmora::launcher
