/*
 * Both public functions go through showChooser(), which builds a native GTK chooser, adds the
 * filters and returns while the dialog is still open. The dialog and the caller's callback travel
 * together as the data of the "response" signal. onResponse() takes them back, reports the path
 * and lets them go.
 */
#include "shell/FileDialog.h"

#include "shell/GObjectPtr.h"

namespace kestrel::shell {

namespace {

// One shown dialog and what to do with its answer; the "response" handler
// owns it.
struct ShownDialog {
    // Keeps the dialog alive while it is open, since showChooser() has returned by then.
    GObjectPtr<GtkFileChooserNative> dialog;
    std::function<void(std::string)> done;
};

void addFilter(GtkFileChooser* chooser, engine::FileFilter const& f)
{
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    std::string_view rest = f.pattern;
    // Splits the pattern at semicolons and trims spaces: "*.png; *.jpg" adds "*.[pP][nN][gG]" and
    // then "*.[jJ][pP][gG]". Empty pieces, as in "*.png;;", are skipped.
    while (!rest.empty()) {
        auto cut = rest.find(';');
        auto one = rest.substr(0, cut);
        while (!one.empty() && one.front() == ' ')
            one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ')
            one.remove_suffix(1);
        if (!one.empty())
            gtk_file_filter_add_pattern(filter, caseInsensitiveGlob(one).c_str());
        // Without a further semicolon `rest` becomes empty, which ends the loop; computing cut + 1
        // from npos would wrap to 0 and start over.
        rest = cut == std::string_view::npos ? std::string_view {} : rest.substr(cut + 1);
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // A native dialog answers once per showing, and it is shown once; the
    // dialog's last reference goes with `shown`, after this emission.
    auto shown = takeFromCallback<ShownDialog>(data);
    std::string path;
    // Any other response leaves `path` empty, and so does an accepted choice for which GTK has no
    // local file name.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GCharPtr name { gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) })
            path = name.get();
    }
    shown.done(std::move(path));
}

} // namespace

std::string caseInsensitiveGlob(std::string_view pattern)
{
    std::string out;
    for (char c : pattern) {
        // Only ASCII letters have two cases here; digits, punctuation and the bytes of multi-byte
        // UTF-8 characters come out equal in both and are copied unchanged.
        char lower = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        char upper = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
        if (lower != upper) {
            out += '[';
            out += lower;
            out += upper;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

void showChooser(GtkWindow* parent, GtkFileChooserAction action, std::string const& title,
    std::string const& defaultDirectory, std::string const& defaultName, std::vector<engine::FileFilter> const& filters,
    std::function<void(std::string path)> done)
{
    auto dialog = adoptGObject(gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr));
    // This plain pointer stays usable after `dialog` is moved below, because the handler's data
    // then holds the reference.
    auto* native = GTK_NATIVE_DIALOG(dialog.get());
    gtk_native_dialog_set_modal(native, TRUE);
    if (!defaultDirectory.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), defaultDirectory.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
        if (!defaultName.empty())
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), defaultName.c_str());
    }
    for (auto const& f : filters)
        addFilter(GTK_FILE_CHOOSER(native), f);
    // The dialog now owns a handler whose data owns the dialog. onResponse() breaks this cycle by
    // taking the data out, so the handler must not run a second time.
    g_signal_connect(native, "response", G_CALLBACK(onResponse),
        giveToCallback(ShownDialog { std::move(dialog), std::move(done) }));
    // Shown last, so the filters, the folder and the handler are in place before the user can
    // answer.
    gtk_native_dialog_show(native);
}

} // namespace

void showFileDialog(GtkWindow* parent, std::string const& title, std::string const& defaultDirectory,
    std::vector<engine::FileFilter> const& filters, std::function<void(std::string path)> done)
{
    showChooser(parent, GTK_FILE_CHOOSER_ACTION_OPEN, title, defaultDirectory, {}, filters, std::move(done));
}

void showSaveDialog(GtkWindow* parent, std::string const& title, std::string const& defaultDirectory,
    std::string const& defaultName, std::vector<engine::FileFilter> const& filters,
    std::function<void(std::string path)> done)
{
    showChooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, title, defaultDirectory, defaultName, filters, std::move(done));
}

} // namespace kestrel::shell
