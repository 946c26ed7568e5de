// A leak of ours made inside GTK's drawing of a list, for leak-check.sh's own
// test (CMakeLists.txt): GTK's file chooser leaks a few strings each time its
// list draws, and those leaks are set aside by the GTK frames they come from.
// The same frames sit under a cell-data callback of ours, so this leak has
// them too, and it must still be reported. Not run by default: it leaks on
// purpose.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

char* volatile g_lost = nullptr;

// Sets the cell's text, as a cell-data callback does, and drops a copy of it.
void leakingCellData(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter, gpointer)
{
    gchar* name = nullptr;
    gtk_tree_model_get(model, iter, 0, &name, -1);
    g_object_set(cell, "text", name, nullptr);
    g_lost = name; // never freed
    g_lost = nullptr;
}

} // namespace

TEST(LeakCheck, DISABLED_LeakOfOursInACellDataCallback)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display (run under scripts/with-test-session.sh)";
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store, &iter, -1, 0, "PHOTO.JPG", -1);
    GtkTreeViewColumn* column = GTK_TREE_VIEW_COLUMN(g_object_ref_sink(gtk_tree_view_column_new()));
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, renderer, TRUE);
    gtk_tree_view_column_set_cell_data_func(column, renderer, leakingCellData, nullptr, nullptr);
    // GtkCellArea applies the attributes and runs the callback, as when the
    // list draws.
    gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(store), &iter, FALSE, FALSE);
    gchar* text = nullptr;
    g_object_get(renderer, "text", &text, nullptr);
    EXPECT_STREQ(text, "PHOTO.JPG");
    g_free(text);
    g_object_unref(column);
    g_object_unref(store);
}
