// A small window that offers one file for dragging, as a file manager does:
// the window tests drag from it with xdotool onto the client's page.
//
//   velmora-drag-source <file> <x> <y>
//
// The 200 × 200 window is placed at x, y (a bare X server has no window
// manager to move it); it prints "ready" once shown.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    gchar* uris[] = { const_cast<gchar*>(g_uri.c_str()), nullptr };
    gtk_selection_data_set_uris(data, uris);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: velmora-drag-source <file> <x> <y> (with a display)\n");
        return 2;
    }
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    g_uri = uri ? uri : "";
    g_free(uri);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_idle_add([](gpointer) -> gboolean {
        std::puts("ready");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return 0;
}
