/*
 * Starts the client on the GTK backend; the run's result becomes the exit status.
 */
#include "app/run.hpp"
#include "backend/gtk/gtk_platform.hpp"

int main()
{
    velmora::platform::gtk::GtkBackend backend;
    return velmora::run({ .backend = backend, .packed = velmora::shell::packed_interface() });
}
