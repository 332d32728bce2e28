/*
 * Picks a folder with a modal GTK dialog. chooseFolder first checks that the caller owns the
 * default main context and that GTK can start, and otherwise answers false. Run then builds a
 * select-folder dialog whose custom filter hides every entry that InstallFolderCheck::IsPackage
 * matches. It opens the dialog at `start`, or at the mapped "/Applications", and repeats it until
 * a usable folder is accepted or the user gives up.
 */
#include "ui/FolderChooserDialog.h"

#include <gtk/gtk.h>

#include "app/workflow/InstallFolderCheck.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"

namespace {

// Filter callback: an entry stays listed unless it has a file name that IsPackage matches, so an
// entry without a name is shown.
gboolean NoPackages(const GtkFileFilterInfo* info, gpointer) {
  return info->filename != nullptr && InstallFolderCheck::IsPackage(info->filename) ? FALSE : TRUE;
}

// The dialog itself; main thread.
bool Run(const std::string& start, const std::string& title, std::string& chosen) {
  // An empty title still gives the accept button a label, "_Select", while the window title stays
  // empty.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      title.empty() ? "_Select" : title.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, &NoPackages, nullptr, nullptr);
  gtk_file_chooser_set_filter(chooser, filter);
  bool isFolder = false;
  const std::string from = KIVOUtils::FileUtils::PathExists(start, isFolder) && isFolder
                               ? start
                               : KIVOUtils::RootPath::Map("/Applications");
  gtk_file_chooser_set_current_folder(chooser, from.c_str());
  bool accepted = false;
  // The filter only hides entries from the list, so an accepted empty name or package is turned
  // down here by running the dialog again. Any response other than accept ends the loop with false
  // and leaves `chosen` untouched.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    const std::string picked = name != nullptr ? name : "";
    g_free(name);
    if (picked.empty() || InstallFolderCheck::IsPackage(picked)) continue;
    chosen = picked;
    accepted = true;
    break;
  }
  // Reached on both the accept and the cancel path, so the dialog is destroyed exactly once.
  gtk_widget_destroy(dialog);
  return accepted;
}

}  // namespace

bool FolderChooserDialog::chooseFolder(const std::string& start, const std::string& title,
                                       std::string& chosen) {
  // The page's messages arrive on the main thread; nothing else may open it.
  if (!g_main_context_is_owner(g_main_context_default()) || !gtk_init_check(nullptr, nullptr))
    return false;
  return Run(start, title, chosen);
}
