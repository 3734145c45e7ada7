#include "patient_master/intake_master.hpp"

#include "core/text_bounds.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "db/database.hpp"
#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <date/date.h>
#include <fmt/format.h>

namespace velmora::patient_master {

namespace {

// A form field that names the docket: a string with something left after trimming.
std::optional<std::string_view> usable_field(nlohmann::json const& form, char const* key)
{
    if (!form.is_object())
        return std::nullopt;
    auto found = form.find(key);
    if (found == form.end() || !found->is_string())
        return std::nullopt;
    auto trimmed = trim(found->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::string escape_markup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string derive_intake_notebook_name(nlohmann::json const& form, std::chrono::system_clock::time_point now)
{
    auto name = usable_field(form, "name");
    if (!name)
        return "Intake " + date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(now));
    if (auto dob = usable_field(form, "dob"))
        return fmt::format("{} ({})", *name, *dob);
    return std::string(*name);
}

std::string intake_master_markdown(nlohmann::json const& form, std::optional<std::string> const& clinician_notes)
{
    std::string markdown = "# Patient master\n\n## Intake form\n\n";
    if (form.is_object()) {
        // nlohmann::json keeps object keys in a std::map: byte order.
        for (auto const& [key, value] : form.items()) {
            auto text = value.is_string() ? value.get_ref<std::string const&>() : to_compact(value);
            markdown += fmt::format("- **{}**: {}\n", escape_markup(key), escape_markup(text));
        }
    } else {
        // A fenced block shows its text as it is, and compact JSON is one line
        // that never starts with a backtick, so nothing can close the fence.
        markdown += "```\n" + to_compact(form) + "\n```\n";
    }
    if (clinician_notes)
        markdown += "\n## Clinician notes at intake\n\n" + *clinician_notes + "\n";
    return markdown;
}

boost::asio::awaitable<Result<store::Intake>> apply_intake(AppState const& state, AuthUser const& user, std::string intake_id,
    ApplyIntake request)
{
    auto reading = state.db->read([&](DbConnection& db) { return store::load_pending_form(db, intake_id); });
    auto form_result = co_await std::move(reading);
    auto form = CO_TRY(std::move(form_result));

    auto const now = std::chrono::system_clock::now();
    std::string name;
    if (request.notebook_name) {
        // The clinician's own name for the docket is held to the bound like any docket name.
        name = std::string(trim(*request.notebook_name));
        CO_TRY(check_bound(TextBound::NotebookName, name));
    } else {
        // A name read from the station's form is cut, as an imported one is.
        name = std::string(trim(cut_to_bound(TextBound::NotebookName, derive_intake_notebook_name(form, now))));
    }
    if (name.empty())
        co_return api_message::IntakeNameUnderivable();

    store::IntakeApplication application;
    application.intake_id = std::move(intake_id);
    application.user_id = user.id;
    application.notebook_name = name;
    application.clinician_notes = std::move(request.clinician_notes);
    auto& master = application.master;
    master.note_id = new_uuid_v4();
    master.title = name + " \u2014 intake";
    master.timestamp = format_rfc3339(now);
    master.user_id = user.id;
    master.markdown = intake_master_markdown(form, application.clinician_notes);

    // The file first, on disk and off the database threads; the transaction
    // names it and a failed one leaves no file behind.
    auto writing = blob::write_note_body(state.config->data_dir, master.note_id, master.markdown);
    auto written = co_await std::move(writing);
    auto file = CO_TRY(std::move(written));
    auto applying = state.db->write([&](DbConnection& db) { return store::apply_intake_rows(db, application, file); });
    co_return co_await std::move(applying);
}

} // namespace velmora::patient_master
