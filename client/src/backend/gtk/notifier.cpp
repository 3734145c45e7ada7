/*
 * Posts a desktop notice without blocking the caller. One heap-allocated Call travels from
 * notify() through on_bus to on_notified, and whichever callback ends the chain answers with
 * success or the error text, then frees it.
 */
#include "backend/gtk/notifier.hpp"

#include <gio/gio.h>

#include <memory>

namespace velmora::platform::gtk {

namespace {

// How long the service may take to answer before the notice counts as failed.
constexpr int notify_timeout_ms = 5000;

struct Call {
    std::string application_name;
    std::string title;
    std::string body;
    NotifyAnswer answer;
};

// Takes ownership of the error: the message is copied out before the error is freed.
std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply)
        return call->answer(error_text(error));
    g_variant_unref(reply);
    call->answer({});
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus)
        return call->answer(error_text(error));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The variant copies the strings and consumes both builders, so neither needs clearing.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", call->application_name.c_str(), 0u, "", call->title.c_str(), call->body.c_str(), &actions, &hints, -1);
    // Ownership passes to on_notified, which GIO also runs on failure or timeout.
    auto* raw = call.release();
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
        parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, notify_timeout_ms, nullptr, on_notified, raw);
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

} // namespace

void DbusNotifier::notify(std::string const& title, std::string const& body, NotifyAnswer answer)
{
    // The Call holds copies, so the notifier may go before the answer, which arrives through the
    // caller's main context after this returns.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Call { m_application_name, title, body, std::move(answer) });
}

} // namespace velmora::platform::gtk
