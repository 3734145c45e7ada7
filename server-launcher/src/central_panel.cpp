// The launcher panel, drawn anew every frame. The state's mutex is taken in
// short steps (the snapshot, Copy all, Clear, the copy of the lines) and
// released before anything is drawn.
#include "fonts.hpp"
#include "launcher_app.hpp"
#include "panel_text.hpp"

#include <imgui.h>

#include <vector>

namespace velmora::launcher {

namespace {

struct FrameSnapshot {
    bool running = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::int32_t> exit_code;
    std::optional<Clock::time_point> started_at;
    std::size_t line_count = 0;
};

FrameSnapshot take_snapshot(ServerProcessState& state)
{
    std::lock_guard lock(state.mutex);
    return { state.running(), state.pid, state.exit_code, state.started_at, state.log.size() };
}

ImVec4 colour(Rgb rgb)
{
    return { rgb.r / 255.0f, rgb.g / 255.0f, rgb.b / 255.0f, 1.0f };
}

// Emphasised text: brighter than the body text.
ImVec4 const strong_colour { 1.0f, 1.0f, 1.0f, 1.0f };

void status_row(FrameSnapshot const& snapshot)
{
    auto const& fonts = launcher_fonts();
    auto view = status_view(snapshot.running, snapshot.exit_code);
    float row_top = ImGui::GetCursorPosY();
    ImGui::PushFont(fonts.status_dot);
    ImGui::TextColored(colour(view.colour), "%s", view.dot.c_str());
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::PushFont(fonts.status_word);
    // Lines the word up with the larger dot.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1.5f);
    ImGui::TextColored(strong_colour, "%s", view.word.c_str());
    ImGui::PopFont();
    if (snapshot.running && snapshot.pid) {
        ImGui::SameLine(0, 8 + ImGui::GetStyle().ItemSpacing.x);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1.5f);
        ImGui::Text("PID %u", *snapshot.pid);
    }
    if (snapshot.running && snapshot.started_at) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *snapshot.started_at);
        ImGui::SameLine(0, 8 + ImGui::GetStyle().ItemSpacing.x);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1.5f);
        ImGui::Text("Uptime %s", uptime_text(elapsed).c_str());
    }
    // One row height whatever the labels, so the buttons below never jump.
    ImGui::SetCursorPosY(row_top + fonts.status_dot->FontSize + ImGui::GetStyle().ItemSpacing.y);
}

void control_buttons(bool running, LauncherApp& app, GuiContext const& gui)
{
    ImVec2 const button_size { 80, 28 };
    ImGui::PushStyleColor(ImGuiCol_Text, strong_colour);
    bool clicked = ImGui::Button(running ? "Stop" : "Start", button_size);
    ImGui::PopStyleColor();
    if (clicked) {
        if (running)
            app.server().stop_server();
        else
            app.server().start_server(gui);
    }
    ImGui::SameLine();
    if (ImGui::Button("Restart", button_size))
        app.server().restart_server(gui);
    ImGui::SameLine();
    if (ImGui::Button("Show data folder", { 140, 28 }))
        (void)platform::open_folder(app.data_dir()); // a failure shows nothing, by design
}

float button_width(char const* label)
{
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Right to left: "Copy all" at the right edge, then "Clear", then the count.
void log_toolbar(LauncherApp& app, std::size_t line_count)
{
    auto& state = *app.server().state();
    auto const& style = ImGui::GetStyle();
    float right = ImGui::GetWindowContentRegionMax().x;

    float x = right - button_width("Copy all");
    ImGui::SameLine(x);
    if (ImGui::Button("Copy all")) {
        std::string text;
        {
            std::lock_guard lock(state.mutex);
            text = join_log(state.log);
        }
        ImGui::SetClipboardText(text.c_str());
        app.set_flash("Logs copied to clipboard.");
    }

    x -= style.ItemSpacing.x + button_width("Clear");
    ImGui::SameLine(x);
    if (ImGui::Button("Clear")) {
        std::lock_guard lock(state.mutex);
        state.clear_log();
    }

    std::string count = std::to_string(line_count) + " lines";
    ImGui::PushFont(launcher_fonts().small);
    x -= style.ItemSpacing.x + ImGui::CalcTextSize(count.c_str()).x;
    ImGui::SameLine(x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(muted_colour), "%s", count.c_str());
    ImGui::PopFont();
}

void log_header(LauncherApp& app, std::size_t line_count)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(strong_colour, "Logs");
    log_toolbar(app, line_count);
}

// The log view's copy of the lines and their wrapped heights, redone only
// when the log or the view's width changed: with 5,000 lines, laying every
// line out five times a second is most of the launcher's idle CPU.
struct LogViewCache {
    ServerProcessState const* state = nullptr;
    std::uint64_t version = 0;
    float wrap_width = -1;
    std::vector<std::string> lines;
    std::vector<float> heights;
};

void log_lines(ServerProcessState& state)
{
    static LogViewCache cache;
    bool changed = false;
    {
        std::lock_guard lock(state.mutex);
        if (&state != cache.state || state.log_version != cache.version) {
            cache.lines.assign(state.log.begin(), state.log.end());
            cache.state = &state;
            cache.version = state.log_version;
            changed = true;
        }
    }
    ImGui::PushFont(launcher_fonts().mono);
    float wrap_width = ImGui::GetContentRegionAvail().x;
    if (changed || wrap_width != cache.wrap_width) {
        cache.wrap_width = wrap_width;
        cache.heights.clear();
        for (auto const& line : cache.lines)
            cache.heights.push_back(ImGui::CalcTextSize(line.data(), line.data() + line.size(), false, wrap_width).y);
    }

    // Lines outside the visible part take their place as empty space.
    float spacing = ImGui::GetStyle().ItemSpacing.y;
    float visible_top = ImGui::GetScrollY();
    float visible_bottom = visible_top + ImGui::GetWindowHeight();
    float y = 0;
    float skipped = 0;
    ImGui::PushTextWrapPos(0.0f);
    for (std::size_t line_idx = 0; line_idx < cache.lines.size(); ++line_idx) {
        float height = cache.heights[line_idx];
        if (y + height < visible_top || y > visible_bottom) {
            skipped += height + spacing;
        } else {
            if (skipped > 0) {
                ImGui::Dummy({ 0, skipped - spacing });
                skipped = 0;
            }
            auto const& line = cache.lines[line_idx];
            ImGui::TextUnformatted(line.data(), line.data() + line.size());
        }
        y += height + spacing;
    }
    if (skipped > 0)
        ImGui::Dummy({ 0, skipped - spacing });
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    // Follows new lines only while the view is at its end.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
        ImGui::SetScrollHereY(1.0f);
}

float version_label_height()
{
    return launcher_fonts().small->FontSize + 4;
}

void version_label()
{
    ImGui::PushFont(launcher_fonts().small);
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - version_label_height());
    ImGui::TextColored(colour(muted_colour), "%s", launcher_version_text);
    ImGui::PopFont();
}

} // namespace

void central_panel(LauncherApp& app, GuiContext const& gui)
{
    auto const* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Kept behind the shortcut offer, also when clicked.
    ImGui::Begin("##central_panel", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);

    auto snapshot = take_snapshot(*app.server().state());
    status_row(snapshot);
    ImGui::Dummy({ 0, 8 });
    control_buttons(snapshot.running, app, gui);
    if (auto const& flash = app.flash(); flash && flash_visible(Clock::now() - flash->set_at)) {
        ImGui::Dummy({ 0, 4 });
        ImGui::PushFont(launcher_fonts().small);
        ImGui::TextColored(colour(flash_colour), "%s", flash->text.c_str());
        ImGui::PopFont();
    }
    ImGui::Dummy({ 0, 10 });
    ImGui::Separator();
    log_header(app, snapshot.line_count);
    ImGui::Dummy({ 0, 4 });

    // The view leaves room for the version line below it.
    float reserve = version_label_height() + ImGui::GetStyle().ItemSpacing.y;
    ImGui::BeginChild("log", { 0, -reserve }, false, ImGuiWindowFlags_None);
    log_lines(*app.server().state());
    ImGui::EndChild();

    version_label();
    ImGui::End();
}

} // namespace velmora::launcher
