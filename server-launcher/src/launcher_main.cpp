#include "launcher_main.hpp"

#include "embedded_assets.hpp"
#include "launcher_config.hpp"

#include <stb_image.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <future>
#include <thread>

namespace velmora::launcher {

namespace fs = std::filesystem;

std::vector<std::string> server_exe_candidates()
{
    std::string name = server_program_name();
    std::vector<std::string> candidates { name };
#ifndef NDEBUG
    for (char const* folder : { "../", "../release/", "../../release/", "../../target/release/" })
        candidates.push_back(folder + name);
#endif
    return candidates;
}

std::optional<fs::path> find_server_exe_in(fs::path const& folder, std::vector<std::string> const& candidates)
{
    for (auto const& candidate : candidates) {
#ifdef _WIN32
        // Joined as written, ".." steps and forward slashes kept.
        fs::path path = folder.native() + L"\\" + platform::path_from_utf8(candidate).native();
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return path;
#else
        fs::path path = folder.native() + "/" + candidate;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return path;
#endif
    }
    return std::nullopt;
}

std::optional<fs::path> find_server_exe()
{
    auto exe = platform::current_exe();
    if (!exe || !exe->has_parent_path())
        return std::nullopt;
    return find_server_exe_in(exe->parent_path(), server_exe_candidates());
}

platform::Result<platform::RgbaImage> decode_png(std::span<std::uint8_t const> png)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (pixels == nullptr)
        return std::string(stbi_failure_reason());
    platform::RgbaImage image { std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4), width, height };
    stbi_image_free(pixels);
    return image;
}

platform::Result<BuiltTray> build_tray()
{
    auto pixels = decode_png(embedded_icon_png());
    if (!pixels)
        return "decode tray icon: " + pixels.error();
    auto image = platform::TrayIconImage::from_rgba(std::move(*pixels));
    if (!image)
        return "build tray icon: " + image.error();

    auto show = platform::MenuItem::text("Show window");
    auto start = platform::MenuItem::text("Start server");
    auto stop = platform::MenuItem::text("Stop server");
    auto restart = platform::MenuItem::text("Restart server");
    auto quit = platform::MenuItem::text("Quit (stops server)");
    TrayMenuIds ids { show.id(), start.id(), stop.id(), restart.id(), quit.id() };

    platform::Menu menu;
    for (auto& item : { show, platform::MenuItem::separator(), start, stop, restart, platform::MenuItem::separator(), quit })
        TRY(menu.append(item));

    auto icon = platform::TrayIcon::create(std::move(menu), window_title, std::move(*image));
    if (!icon)
        return "build tray: " + icon.error();
    return BuiltTray { std::move(*icon), std::move(ids) };
}

namespace {

int fatal(char const* step, std::string const& description)
{
    std::fprintf(stderr, "%s: %s\n", step, description.c_str());
    return exit_status_fatal;
}

} // namespace

char const* already_running_text(std::optional<std::string> const& answer)
{
    if (answer == "shown tray")
        return already_running_tray_text;
    if (answer == "shown")
        return already_running_window_text;
    return already_running_unanswered_text;
}

int launcher_main()
{
#ifndef _WIN32
    // The window thread and the tray thread each talk to the X server.
    XInitThreads();
#endif

    auto guard = platform::SingleInstanceGuard::acquire(single_instance_name);
    if (!guard)
        return fatal("single instance init", guard.error());
#ifdef _WIN32
    // The running copy is not asked anything: its icon is where to look.
    if (!*guard) {
        platform::show_information_box(window_title, already_running_windows_text);
        return exit_status_normal;
    }
#else
    if (!*guard) {
        auto answer = platform::ask_running_copy_to_show(single_instance_name, show_request_limit);
        platform::show_information_box(window_title, already_running_text(answer));
        return exit_status_normal;
    }
#endif
    // Before any thread: a logout's SIGTERM (or Ctrl+C, a closed terminal)
    // takes the same way out as "Quit", which stops the server first.
    platform::EndSignals end_signals;

    LauncherConfig config = load_launcher_config();
    std::optional<fs::path> server_exe = find_server_exe();

    auto tray = build_tray();
    if (!tray)
        return fatal("build tray", tray.error());

    std::string show_id = tray->ids.show;
    std::string quit_id = tray->ids.quit;
    auto& menu_events = platform::MenuEventQueue::instance();
    (*guard)->serve_show_requests([show_id, &menu_events] {
        // Answered once the window has been shown, so that the asking copy's
        // information box comes up above it, not beneath.
        auto shown = std::make_shared<std::promise<void>>();
        auto done = shown->get_future();
        menu_events.push(platform::MenuEvent { show_id, [shown] { shown->set_value(); } });
        (void)done.wait_for(show_answer_limit);
        return std::string(platform::tray_host_present() ? "shown tray" : "shown");
    });
    end_signals.watch([quit_id, &menu_events](int) {
        menu_events.push(platform::MenuEvent { quit_id });
#ifdef _WIN32
        // A closed console, a logoff or a shutdown: Windows ends the process
        // as soon as this handler returns, and the server with it, without
        // its Ctrl+C. The quit ends the process itself once the server has
        // stopped; until then, within the quit's own bound, this waits.
        std::this_thread::sleep_for(quit_wait_limit);
#endif
    });

    auto window_icon = decode_png(embedded_icon_png());
    if (!window_icon)
        return fatal("decode window icon", window_icon.error());

    WindowOptions options { .title = window_title, .width = 560, .height = 540, .min_width = 460, .min_height = 380, .icon = std::move(*window_icon) };
    // The creator takes the hand-over values by move, once.
    auto loop = run_window_loop(options, [&](GuiContext const& gui) {
        return std::make_unique<LauncherApp>(std::move(config), std::move(tray->icon), std::move(tray->ids), std::move(server_exe), gui);
    });
    if (!loop) {
        std::fprintf(stderr, "Error: %s\n", loop.error().c_str());
        return exit_status_loop_error;
    }
    return exit_status_normal;
}

} // namespace velmora::launcher
